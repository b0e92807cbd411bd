/*
 * Runs auto-detect sessions, their cancellation and the serial tool lease against simulated
 * devices on pseudo-terminals. The port enumeration is replaced, so the search sees just the
 * simulators' ports. A test starts a scan, waits for events recorded by the fake app handle or for
 * bytes reaching a simulator, and then checks the order and payload of the events. The permit's
 * counters and the use count of the app handle show when a session has really ended, which is a
 * little after its completion event.
 */
#include "api/commands/serial_auto_detect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/commands/link.hpp"
#include "api/commands/link_test_support.hpp"
#include "base/testing/error.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/log_capture.hpp"
#include "base/testing/run.hpp"
#include "sim/native/simulator.hpp"
#include "vantorel/serial/auto_detect.hpp"
#include "vantorel/serial/listing.hpp"

namespace app_lib::api {
namespace {

using namespace std::chrono_literals;
using sim::native::ConfigReadResponder;
using sim::native::DeviceSimulator;
using Json = base::Json;
using vantorel::serial::PortInfo;
using base::testing::run_to_completion;
using base::log::testing::LogCapture;
using base::testing::FakeAppHandle;
using Event = FakeAppHandle::Event;

// The device listens at the one baud given, with 8 data bits, 1 stop bit and no parity, and
// carries the identity that the candidate event is expected to show.
std::unique_ptr<DeviceSimulator> device(std::uint32_t baud, std::array<std::uint8_t, 8> eui, std::uint8_t type,
                                        std::string model) {
  ConfigReadResponder::Options o;
  o.listen = {baud, 8, 1, 'N'};
  o.identity = {eui, type, std::move(model)};
  return std::make_unique<DeviceSimulator>(std::make_unique<ConfigReadResponder>(o));
}

// Takes in bytes and answers none. A search on it keeps running until it has tried everything, and
// the byte count shows how far it got.
std::unique_ptr<DeviceSimulator> silent() {
  return std::make_unique<DeviceSimulator>(std::make_unique<sim::native::SilentProfile>());
}

// The enumeration reports exactly these ports (each its own device), so no port of the machine
// running the tests is ever probed.
// While it is in scope.
struct Ports {
  Ports(vantorel::serial::PortListing& of, std::vector<std::string> names) : listing(of) {
    // The lambda keeps its own copy of the names, because the listing calls it long after the
    // constructor has returned, from the session.
    listing.set_port_enumerator([names] {
      std::vector<PortInfo> out;
      for (const auto& n : names) out.push_back({n, PortInfo::Kind::Extra, 0, 0, {}, {}});
      return std::expected<std::vector<PortInfo>, std::string>(out);
    });
  }
  ~Ports() { listing.set_port_enumerator(nullptr); }
  // A reference, so the listing has to outlive this object. Where two of these overlap in a test,
  // the later one replaces the enumerator of the earlier one.
  vantorel::serial::PortListing& listing;
};

// No baud list and an empty one are different requests. The tests pass an empty list to leave
// nothing but the main baud: 115200 then gives a short session, and 300, which is not an allowed
// baud, gives one with no bauds at all.
AutoDetectRequest request(std::uint32_t baud = 115200, std::optional<std::vector<std::uint32_t>> bauds = std::nullopt,
                          std::optional<std::uint64_t> concurrency = std::nullopt) {
  return {{"", baud, 8, 1, 0}, std::nullopt, std::move(bauds), concurrency};
}


// Filters by event prefix and session id, since several sessions may report to the same app
// handle.
std::vector<Event> session_events(const FakeAppHandle& app, std::uint64_t id) {
  std::vector<Event> out;
  for (auto& e : app.events())
    if (e.name.starts_with("serial_auto_detect_") && e.payload["sessionId"] == id) out.push_back(e);
  return out;
}

// Waits up to 30 seconds, because a session may first have to queue for the permit and then work
// through its ports. The completion is a session's last event, so the others are recorded by then.
bool completed(const FakeAppHandle& app, std::uint64_t id) {
  return app.wait_for(
      [&](const std::vector<Event>& ev) {
        return std::any_of(ev.begin(), ev.end(), [&](const Event& e) {
          return e.name == "serial_auto_detect_complete" && e.payload["sessionId"] == id;
        });
      },
      30s);
}

// Writes `mark` on the port's line from outside the program: the simulator reads it after every
// byte the program wrote before, and before every byte it writes later.
void mark_line(const DeviceSimulator& sim, std::string_view mark) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int fd = ::open(sim.slave_path().c_str(), O_WRONLY | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
  ::close(fd);
}

// What the simulator read between two marks, once the second is in.
std::optional<std::string> between_marks(const DeviceSimulator& sim, std::string_view first, std::string_view second) {
  auto text = [&] {
    const auto got = sim.received();
    return std::string(got.begin(), got.end());
  };
  // The second mark must be the last thing read so far. Without this wait, the text could be cut
  // before the simulator had caught up with the line.
  if (!DeviceSimulator::wait_until([&] { return text().ends_with(second); })) return std::nullopt;
  const std::string all = text();
  const auto at = all.find(first);
  // No first mark gives nullopt, which does not compare equal to the empty string a test expects,
  // so a lost mark cannot look like a quiet line.
  if (at == std::string::npos) return std::nullopt;
  // For "xx<complete><ended>", 19 characters, the first mark is at 2 and is 10 long, and the
  // second is 7 long. The slice starts at 12 and has 19 - 7 - 2 - 10 = 0 characters, so nothing
  // came between.
  return all.substr(at + first.size(), all.size() - second.size() - at - first.size());
}

class AutoDetectTest : public testing::LinkTest {
 protected:
  vantorel::serial::SerialServices& serial() { return services->serial; }
  // Shares ownership of the whole services object while pointing at its serial member, so a
  // background session keeps all of it alive.
  std::shared_ptr<vantorel::serial::SerialServices> serial_ptr() { return {services, &services->serial}; }
  // Spreads a request over the separate parameters of the real entry point, so the tests go
  // through the same gate and session numbering as the page.
  std::uint64_t scan(std::shared_ptr<FakeAppHandle> app, const RovalineSerialStartup& startup, AutoDetectRequest r) {
    return scan_serial_auto_detect_stream(std::move(r.config), std::move(r.preferred_ports),
                                          std::move(r.preferred_bauds), r.max_concurrency, std::move(app), startup,
                                          serial_ptr());
  }
};
class SerialAutoDetect : public AutoDetectTest {};
// Inside this unnamed namespace the name hides the lease struct of the header, which is why the
// test below takes its lease with auto.
class SerialToolLease : public AutoDetectTest {};

TEST_F(SerialAutoDetect, FindsDevicesAt115200AndAt76800) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  auto& gate = *startup;
  auto fast = device(115200, {0x00, 0x95, 0x69, 0x06, 0x00, 0x01, 0x23, 0x45}, 0x21, "RT-200");
  auto odd = device(76800, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}, 0x05, "DTU-7");
  Ports ports(serial().ports, {fast->port(), odd->port()});
  // The preferred baud of 9600 fits neither device, so both have to be found through the other
  // bauds of the list.
  const auto id = scan(app_ptr, gate, request(9600));
  ASSERT_TRUE(completed(app, id));

  auto ev = session_events(app, id);
  // One ports event, one candidate for each of the two devices, and one completion.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev.front().name, "serial_auto_detect_ports");
  // Listed in the port order, which for two ptys depends on the numbers the kernel gave them.
  std::vector<std::string> listed{fast->port(), odd->port()};
  std::ranges::stable_sort(listed, vantorel::serial::port_order_less);
  EXPECT_EQ(ev.front().payload["ports"], Json(listed));
  EXPECT_EQ(ev.back().name, "serial_auto_detect_complete");
  EXPECT_EQ(ev.back().payload, (Json{{"sessionId", id}, {"canceled", false}}));
  // The two ports may be probed side by side, so the candidates can arrive in either order. Keying
  // them by port makes the checks below independent of that.
  std::map<std::string, Json> found;
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(ev[i].name, "serial_auto_detect_candidate");
    found[ev[i].payload["port"]] = ev[i].payload;
  }
  EXPECT_EQ(found[fast->port()], (Json{{"sessionId", id}, {"port", fast->port()}, {"baud", 115200},
                                            {"dataBits", 8}, {"stopBits", 1}, {"parityBits", 0},
                                            {"devEui", "0095690600012345"}, {"deviceType", 0x21},
                                            {"deviceModel", "RT-200"}}));
  EXPECT_EQ(found[odd->port()], (Json{{"sessionId", id}, {"port", odd->port()}, {"baud", 76800},
                                           {"dataBits", 8}, {"stopBits", 1}, {"parityBits", 0},
                                           {"devEui", "A0B1C2D3E4F50617"}, {"deviceType", 5},
                                           {"deviceModel", "DTU-7"}}));
  // Waited for rather than checked at once: the session still holds the permit while it sends its
  // completion and gives it back when the coroutine ends.
  EXPECT_TRUE(DeviceSimulator::wait_until([&] { return serial().SERIAL_AUTO_DETECT_IO.available() == 1; }))
      << "the permit goes back";
}

TEST_F(SerialAutoDetect, ASilentPortCompletesWithoutACandidate) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  auto& gate = *startup;
  auto quiet = silent();
  Ports ports(serial().ports, {quiet->port()});
  // The list adds 9600 to the main baud of 115200, which keeps the session short and its traffic
  // countable.
  const auto id = scan(app_ptr, gate, request(115200, std::vector<std::uint32_t>{9600}));
  ASSERT_TRUE(completed(app, id));
  auto ev = session_events(app, id);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "serial_auto_detect_ports");
  EXPECT_EQ(ev[1].payload, (Json{{"sessionId", id}, {"canceled", false}}));
  // Two bauds, three attempts and 13 bytes per attempt make 78 bytes. An exact count fails both
  // when an attempt is dropped and when a baud is tried twice.
  EXPECT_EQ(quiet->bytes_received(), 2u * 3u * 13u) << "115200 and 9600, three attempts each";
}

TEST_F(SerialAutoDetect, CancelStopsTheRunningSession) {
  auto quiet = silent();
  // The session's end is marked on its line as it is reported.
  struct MarkingApp : FakeAppHandle {
    const DeviceSimulator& sim;
    explicit MarkingApp(const DeviceSimulator& s) : sim(s) {}
    void emit(std::string_view event, const Json& payload) override {
      // The mark goes on the line before the event is recorded, so once completed() sees the event
      // the mark has already been written.
      if (event == "serial_auto_detect_complete") mark_line(sim, "<complete>");
      FakeAppHandle::emit(event, payload);
    }
  };
  auto app_ptr = std::make_shared<MarkingApp>(*quiet);
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  auto& gate = *startup;
  LogCapture logs;
  Ports ports(serial().ports, {quiet->port()});
  const auto id = scan(app_ptr, gate, request(1200));  // a full pass takes seconds
  // The first bytes prove that the session is probing. A cancel before that might hit a session
  // still waiting to start, which ends by another path.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return quiet->bytes_received() > 0; }));
  cancel_serial_auto_detect(serial());
  // The cancel takes the next number, so its log line names id + 1 and not the session it ends.
  EXPECT_TRUE(logs.contains("serial auto-detect canceled: session=" + std::to_string(id + 1)));
  ASSERT_TRUE(completed(app, id));
  auto ev = session_events(app, id);
  EXPECT_EQ(ev.back().payload, (Json{{"sessionId", id}, {"canceled", true}}));
  EXPECT_EQ(app.events_named("serial_auto_detect_candidate").size(), 0u);
  // The session holds the app handle until it has ended.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return app_ptr.use_count() == 1; }));
  // Written after the session has let go of the app handle. A probe sent between the completion
  // event and the real end of the session would therefore lie between the two marks.
  mark_line(*quiet, "<ended>");
  EXPECT_EQ(between_marks(*quiet, "<complete>", "<ended>"), "") << "no probing after the end";
}

TEST_F(SerialAutoDetect, ANewSessionEndsThePreviousOneBeforeItStarts) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  auto& gate = *startup;
  auto quiet = silent();
  Ports ports(serial().ports, {quiet->port()});
  const auto first = scan(app_ptr, gate, request(1200));
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return quiet->bytes_received() > 0; }));
  // Started while the first session is still probing. The empty list leaves 115200 alone, so the
  // second session finishes quickly once it has the permit.
  const auto second = scan(app_ptr, gate, request(115200, std::vector<std::uint32_t>{}));
  // A scan raises the counter once, so two scans in a row have neighbouring numbers.
  EXPECT_EQ(second, first + 1);
  ASSERT_TRUE(completed(app, second));
  std::vector<std::string> order;
  for (auto& e : app.events()) order.push_back(e.name + " " + std::to_string(e.payload["sessionId"].get<std::uint64_t>()));
  const auto s1 = std::to_string(first), s2 = std::to_string(second);
  // The first session's completion comes before the second one's ports event because the permit is
  // held until the first has ended. Without it the two sessions' events could mix.
  EXPECT_EQ(order, (std::vector<std::string>{"serial_auto_detect_ports " + s1, "serial_auto_detect_complete " + s1,
                                             "serial_auto_detect_ports " + s2, "serial_auto_detect_complete " + s2}));
  // Entries 1 and 3 of the order checked above are the two completions: the overtaken session
  // reports canceled, the later one does not.
  EXPECT_EQ(app.events()[1].payload["canceled"], true);
  EXPECT_EQ(app.events()[3].payload["canceled"], false);
}

TEST_F(SerialAutoDetect, OutsideProductionOnlyACancelledCompletionIsSent) {
  // Covers both modes in which discovery is refused, bound to one port and invalid; the expected
  // outcome is the same for the two.
  for (bool safe_bound : {true, false}) {
    auto app_ptr = std::make_shared<FakeAppHandle>();
      FakeAppHandle& app = *app_ptr;
    auto startup = safe_bound ? testing::bound_to({"/dev/ttyUSB0", 9600, 8, 1, 0}, true) : testing::invalid_mode();
    auto& gate = *startup;
    auto quiet = silent();
    Ports ports(serial().ports, {quiet->port()});
    const auto id = scan(app_ptr, gate, request());
    // A session that ran would hold the app handle until its end, after its ports event.
    ASSERT_TRUE(DeviceSimulator::wait_until([&] { return app_ptr.use_count() == 1; }));
    auto ev = app.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "serial_auto_detect_complete");
    EXPECT_EQ(ev[0].payload, (Json{{"sessionId", id}, {"canceled", true}}));
    // Neither the refused scan nor the listing may put a byte on the line, even though the
    // enumerator offers this port.
    EXPECT_EQ(quiet->bytes_received(), 0u);
    EXPECT_EQ(get_serial_ports(gate, serial()), std::vector<std::string>{}) << "listing is for production mode only";
  }
  // The counterpart in production mode: the same kind of enumerator now yields its port, so the
  // empty lists above come from the mode and not from the setup.
  auto prod = testing::production();
  auto quiet = silent();
  Ports ports(serial().ports, {quiet->port()});
  EXPECT_EQ(get_serial_ports(*prod, serial()), std::vector<std::string>{quiet->port()});
}

TEST_F(SerialAutoDetect, SessionsWithNothingToProbeStillComplete) {
  LogCapture logs;
  auto startup = testing::production();
  auto& gate = *startup;
  auto quiet = silent();
  // The two cases end at different points. Without ports the session stops before it starts a
  // task; without bauds it does start one, which has nothing to try.
  struct Case {
    const char* what;
    std::vector<std::string> ports;
    AutoDetectRequest req;
    const char* log;
  } cases[] = {
      {"no ports", {}, request(), "serial auto-detect no target ports"},
      {"no allowed baud", {quiet->port()}, request(300, std::vector<std::uint32_t>{}), "bauds=[]"},
  };
  for (auto& c : cases) {
    auto app_ptr = std::make_shared<FakeAppHandle>();
    FakeAppHandle& app = *app_ptr;
    Ports ports(serial().ports, c.ports);
    const auto id = scan(app_ptr, gate, c.req);
    ASSERT_TRUE(completed(app, id)) << c.what;
    // Having nothing to probe is a normal end, so the page must not be told that the session was
    // canceled.
    EXPECT_EQ(session_events(app, id).back().payload["canceled"], false) << c.what;
    EXPECT_TRUE(app.events_named("serial_auto_detect_candidate").empty()) << c.what;
    EXPECT_TRUE(logs.contains(c.log)) << c.what;
  }
  // Checked after both cases: the port was listed in the second one but must not have been written
  // to.
  EXPECT_EQ(quiet->bytes_received(), 0u);

  // A system that cannot be asked for its ports: the session completes, and says why it found none.
  serial().ports.set_port_enumerator([] {
    return std::expected<std::vector<PortInfo>, std::string>(std::unexpected("Too many open files"));
  });
  auto app_ptr = std::make_shared<FakeAppHandle>();
  const auto id = scan(app_ptr, gate, request());
  ASSERT_TRUE(completed(*app_ptr, id));
  // Put back by hand, because this part sets the enumerator directly and has no Ports object to do
  // it.
  serial().ports.set_port_enumerator(nullptr);
  EXPECT_TRUE(logs.contains(fmt::format("serial auto-detect cannot list the ports: session={} err=Too many open files", id)));
}

TEST_F(SerialAutoDetect, ConcurrencyIsClampedAndEachPortProbedOnce) {
  LogCapture logs;
  auto startup = testing::production();
  auto& gate = *startup;
  auto quiet = silent();
  // A port reported twice has to appear once in the groups, which the log line checked below
  // shows.
  Ports ports(serial().ports, {quiet->port(), quiet->port()});  // reported twice
  struct Case {
    std::optional<std::uint64_t> asked;
    int used;
  } cases[] = {{0, 1}, {9, 4}, {std::nullopt, 4}, {2, 2}};
  // 0 is raised to 1, 9 is cut to 4, no value means 4, and 2 stays as it is.
  for (const auto& c : cases) {
    auto app_ptr = std::make_shared<FakeAppHandle>();
    FakeAppHandle& app = *app_ptr;
    // With 300 and an empty list there is no baud to try, so the four sessions end at once and
    // still log the concurrency they chose.
    const auto id = scan(app_ptr, gate, request(300, std::vector<std::uint32_t>{}, c.asked));
    ASSERT_TRUE(completed(app, id));
    // The nested brackets show one group with a single port in it, so this one text checks the
    // clamped value and the removed duplicate together.
    EXPECT_TRUE(logs.contains(fmt::format("serial auto-detect start: session={} concurrency={} ports=[[{}]]", id,
                                          c.used, quiet->port())));
  }
}

TEST_F(SerialToolLease, RefusedWhileASerialLinkIsOpenAndHoldsOffSessions) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  auto& gate = *startup;
  auto dev = silent();
  Ports ports(serial().ports, {dev->port()});
  // Opens a real link on the simulator's port, which is what the lease has to find open.
  ASSERT_TRUE(run_to_completion(transport_connect({DataSource::Serial, SerialConfig{dev->port(), 9600, 8, 1, 0}, std::nullopt}, app_ptr, gate, links)));
  auto busy = run_to_completion(acquire_serial_tool_lease(*links));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), (base::Error{base::ErrorCode::Busy, "portBusy", "a serial link is open"}));
  EXPECT_EQ(serial().SERIAL_AUTO_DETECT_IO.available(), 1u) << "a refused lease gives the permit back";
  ASSERT_TRUE(run_to_completion(transport_disconnect(DataSource::Serial, gate, *links)));

  // A running session ends when a tool takes the lease; a new one waits until the tool is done.
  auto quiet = silent();
  // From here the listing reports the second simulator. The first one's port was in use by the
  // link and plays no further part.
  Ports other(serial().ports, {quiet->port()});
  const auto running = scan(app_ptr, gate, request(1200));
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return quiet->bytes_received() > 0; }));
  auto lease = run_to_completion(acquire_serial_tool_lease(*links));
  ASSERT_TRUE(lease);
  // Read without waiting: the lease is granted when the session returns the permit, and the
  // completion event was sent before that.
  EXPECT_EQ(session_events(app, running).back().payload["canceled"], true);
  const auto waiting = scan(app_ptr, gate, request(300, std::vector<std::uint32_t>{}));
  // Queued for the permit, the session sends nothing before it has the permit.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return serial().SERIAL_AUTO_DETECT_IO.waiting() == 1; }));
  // The session is known to be queued at this point, so an empty list means it is held back and
  // not just slow to start.
  EXPECT_TRUE(session_events(app, waiting).empty()) << "no ports event while the tool holds the lease";
  // Giving the permit back is what lets the queued session run; the lease object itself may live
  // on.
  lease->permit.reset();
  ASSERT_TRUE(completed(app, waiting));
  EXPECT_EQ(session_events(app, waiting).front().name, "serial_auto_detect_ports");
}

// A port the search is probing is taken by whatever opens it: the search ends first, and the
// opener never meets a port busy with the search.
TEST_F(SerialAutoDetect, WhatOpensAPortEndsTheSearchFirst) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  const ManagedState state = state_of(app_ptr, startup);
  auto quiet = silent();
  Ports ports(serial().ports, {quiet->port()});
  const std::string port = quiet->port();
  // Each way of opening the port is a pair: open gives back the failure text or nullopt, and close
  // frees the port for the next round's search.
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> open;  // the failure, if any
    std::function<void()> close;
  } cases[] = {
      {"RTU server",
       [&]() -> std::optional<std::string> {
         auto r = testing::call_row(state, "start_modbus_rtu_server",
                                    fmt::format(R"({{"port":"{}","baud":9600,"unitId":1}})", port).c_str());
         if (!r) return r.error();
         return std::nullopt;
       },
       [&] { (void)testing::call_row(state, "stop_modbus_rtu_server", "{}"); }},
      {"RTU client",
       [&]() -> std::optional<std::string> {
         auto r = testing::call_row(
             state, "modbus_rtu_client_request",
             fmt::format(R"({{"req":{{"port":"{}","baud":9600,"unit_id":1,"function_code":3,"address":0,"quantity":1}}}})",
                         port)
                 .c_str());
         if (!r) return r.error();
         // A timeout counts as success here, since a request can only time out after the port was
         // opened. A different answer is returned as the failure.
         if ((*r)["error"] != "Response timed out") return r->dump();  // the port opened; nothing answers
         return std::nullopt;
       },
       [] {}},
      {"serial link",
       [&]() -> std::optional<std::string> {
         auto r = run_to_completion(
             transport_connect({DataSource::Serial, SerialConfig{port, 9600, 8, 1, 0}, std::nullopt}, app_ptr, *startup, links));
         if (!r) return r.error().text;
         return std::nullopt;
       },
       [&] { (void)run_to_completion(transport_disconnect(DataSource::Serial, *startup, *links)); }},
  };
  for (const auto& c : cases) {
    const auto id = scan(app_ptr, *startup, request(1200));  // a pass that keeps the port open for seconds
    // The count runs on over the rounds, so the wait compares with the current value and not with
    // zero. New bytes show that this round's search has the port in use.
    const auto before = quiet->bytes_received();
    ASSERT_TRUE(DeviceSimulator::wait_until([&] { return quiet->bytes_received() > before; })) << c.what;
    // The opener itself has to end the search and wait for the port; the test cancels nothing
    // beforehand.
    EXPECT_EQ(c.open(), std::nullopt) << c.what;
    ASSERT_TRUE(completed(app, id)) << c.what;
    // The search was cut short by the opener and did not simply run to its end.
    EXPECT_EQ(session_events(app, id).back().payload["canceled"], true) << c.what;
    c.close();
  }
}

}  // namespace
}  // namespace app_lib::api
