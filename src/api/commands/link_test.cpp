#include "api/commands/link.hpp"

#include <regex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "api/commands/link_test_support.hpp"
#include "base/testing/bytes.hpp"
#include "base/testing/error.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/run.hpp"
#include "sim/native/simulator.hpp"
#include "vantorel/serial/listing.hpp"
#include "vantorel/serial/manager.hpp"
#include "vantorel/transport/api.hpp"
#include "vantorel/transport/manager.hpp"
#include "vantorel/vantorel.hpp"

namespace app_lib::api {
namespace {

using namespace std::chrono_literals;
using sim::native::DeviceSimulator;
using Json = base::Json;
using base::Error;
using base::ErrorCode;
using base::testing::run_to_completion;
using base::testing::bytes;
using base::testing::FakeAppHandle;
using Event = FakeAppHandle::Event;
using vantorel::transport::SerialConfig;
using vantorel::transport::TransportPtr;

SerialConfig serial_of(const std::string& port, std::uint32_t baud = 115200) { return {port, baud, 8, 1, 0}; }
TransportConfig serial_request(const std::string& port, std::uint32_t baud = 115200) {
  return {DataSource::Serial, serial_of(port, baud), std::nullopt};
}

// The bodies with the test's arguments first.
boost::asio::awaitable<Unit> transport_connect_(std::shared_ptr<LinkState> links, std::shared_ptr<FakeAppHandle> app,
                                                RovalineSerialStartup& s, TransportConfig c) {
  return transport_connect(std::move(c), std::move(app), s, std::move(links));
}
boost::asio::awaitable<Unit> transport_send_(LinkState& links, FakeAppHandle& app, RovalineSerialStartup& s,
                                             std::string data, bool hex, std::optional<DataSource> source) {
  return transport_send(std::move(data), hex, source, app, s, links);
}
boost::asio::awaitable<Unit> transport_disconnect_(LinkState& links, RovalineSerialStartup& s,
                                                   std::optional<DataSource> source) {
  return transport_disconnect(source, s, links);
}

std::vector<Event> data_events(const FakeAppHandle& app, const char* direction) {
  std::vector<Event> out;
  for (auto& e : app.events_named("transport_data"))
    if (e.payload["direction"] == direction) out.push_back(e);
  return out;
}

std::size_t statuses_in(const std::vector<Event>& events, bool connected, int source) {
  std::size_t n = 0;
  for (auto& e : events)
    if (e.name == "transport_status" && e.payload == Json{{"connected", connected}, {"source", source}}) ++n;
  return n;
}
std::size_t statuses(const FakeAppHandle& app, bool connected, int source) {
  return statuses_in(app.events(), connected, source);
}
bool wait_statuses(const FakeAppHandle& app, bool connected, int source, std::size_t count) {
  return app.wait_for([&](const std::vector<Event>& ev) { return statuses_in(ev, connected, source) >= count; });
}

// Every read loop, loss clean-up and held-text wait keeps the app handle it reports on: once the
// handle has no more than `holders` owners, the work that held the rest has ended and can report
// nothing more.
bool wait_app_holders(const std::shared_ptr<FakeAppHandle>& app, long holders) {
  return DeviceSimulator::wait_until([&] { return app.use_count() <= holders; });
}

// A link that records what the read loop hands it, and its closes in `closed` (a close that
// hangs never ends).
class FakeLink final : public vantorel::transport::Transport {
 public:
  FakeLink() = default;
  FakeLink(std::shared_ptr<std::vector<std::string>> closed, std::string name, bool hangs = false)
      : closed_(std::move(closed)), name_(std::move(name)), hangs_(hangs) {}
  std::atomic<int> starts{0};
  vantorel::transport::StatusCallback on_status;
  vantorel::transport::DataCallback on_data;
  std::vector<std::vector<std::uint8_t>> writes;
  boost::asio::awaitable<void> start_read_loop(vantorel::transport::DataCallback d,
                                               vantorel::transport::StatusCallback s) override {
    on_data = std::move(d);
    on_status = std::move(s);
    ++starts;
    co_return;
  }
  boost::asio::awaitable<vantorel::transport::TransportResult<>> write_data(std::vector<std::uint8_t> b) override {
    writes.push_back(std::move(b));
    co_return vantorel::transport::TransportResult<>{};
  }
  boost::asio::awaitable<void> close() override {
    if (hangs_) {
      boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, 24h);
      co_await never.async_wait(boost::asio::use_awaitable);
    }
    if (closed_) closed_->push_back(name_);
  }
  bool is_open() const override { return true; }

 private:
  std::shared_ptr<std::vector<std::string>> closed_;
  std::string name_;
  bool hangs_ = false;
};

void register_link(LinkState& links, DataSource source, TransportPtr link) {
  auto& reg = links.TRANSPORT_MANAGER;
  run_to_completion([&]() -> boost::asio::awaitable<void> {
    auto g = co_await reg.lock.write();
    reg.manager.set_transport(source, link);
  }());
}

TransportPtr registered(LinkState& links, DataSource source) {
  auto& reg = links.TRANSPORT_MANAGER;
  return run_to_completion([&]() -> boost::asio::awaitable<TransportPtr> {
    auto g = co_await reg.lock.read();
    co_return reg.manager.get_transport(source);
  }());
}


// A fake link of `source` whose read loop has started.
std::shared_ptr<FakeLink> looping_link(const std::shared_ptr<LinkState>& links, const std::shared_ptr<FakeAppHandle>& app,
                                       DataSource source) {
  auto link = std::make_shared<FakeLink>();
  register_link(*links, source, link);
  start_transport_read_loop(links, app, source);
  EXPECT_TRUE(DeviceSimulator::wait_until([&] { return link->starts == 1; }));
  return link;
}

class TransportCommands : public testing::LinkTest {};

TEST_F(TransportCommands, ConnectReceiveSendAndDisconnectASerialLink) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  auto& gate = *startup;
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  ASSERT_TRUE(run_to_completion(transport_connect_(links, app_ptr, gate, serial_request(sim.port()))));
  EXPECT_TRUE(run_to_completion(transport_status(DataSource::Serial, *links)));
  EXPECT_EQ(Json(run_to_completion(get_serial_connection_info(*links))),
            (Json{{"connected", true}, {"port", nullptr}, {"baud", nullptr}}));

  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return transport_read_loops_running(*links).contains(DataSource::Serial); }));
  // Received serial records are numbered across the owner's serial links, echoes for their links,
  // each from 1.
  std::uint32_t next_rx;
  {
    std::lock_guard lock(links->serial.GLOBAL_SERIAL_INDEX.mutex);
    next_rx = links->serial.GLOBAL_SERIAL_INDEX.value + 1;
  }
  EXPECT_EQ(next_rx, 1u);
  const std::uint32_t next_tx = links->TRANSPORT_TX_EVENT_ID.load();
  EXPECT_EQ(next_tx, 1u);
  sim.send(bytes("\x1b[32mhello\r\n"));
  ASSERT_TRUE(app.wait_for_count("transport_data", 1));
  auto rx = data_events(app, "rx");
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0].payload["source"], 0);
  EXPECT_EQ(rx[0].payload["id"], next_rx);
  EXPECT_EQ(rx[0].payload["hex"], "1B5B33326D68656C6C6F0D0A");
  EXPECT_EQ(rx[0].payload["time_diff"], "") << "the first record of these links";
  EXPECT_EQ(rx[0].payload["segments"],
            (Json::parse(R"([{"text":"hello","hex":"68656C6C6F0D0A","fg":32,"bg":0,"bold":false,"dim":false,"underline":false}])")));
  EXPECT_TRUE(vantorel::parse_timestamp_to_ms(rx[0].payload["datatime"].get<std::string>()));

  ASSERT_TRUE(run_to_completion(transport_send_(*links, app, gate, "41 42 0d", true, std::nullopt)));
  ASSERT_TRUE(run_to_completion(transport_send_(*links, app, gate, "AB", false, DataSource::Serial)));
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sim.bytes_received() == 5; }));
  EXPECT_EQ(sim.received(), bytes("AB\rAB"));
  auto tx = data_events(app, "tx");
  ASSERT_EQ(tx.size(), 2u);
  const std::regex signed_seconds(R"([+-]\d+\.\d{3})");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tx[i].payload["source"], 0);
    EXPECT_EQ(tx[i].payload["id"], next_tx + i) << "echoes count on their own";
    EXPECT_TRUE(std::regex_match(tx[i].payload["time_diff"].get<std::string>(), signed_seconds));
  }
  EXPECT_EQ(tx[0].payload["hex"], "41420D");
  EXPECT_EQ(tx[0].payload["segments"][0]["text"], "AB") << "a fresh style and the line end stripped";
  // A busy link's records may wait for a frame to reach the page together; an echo answers the
  // user's send and goes at once.
  EXPECT_EQ(app.streamed("transport_data"), rx.size());

  ASSERT_TRUE(run_to_completion(transport_disconnect_(*links, gate, DataSource::Serial)));
  EXPECT_FALSE(run_to_completion(transport_status(DataSource::Serial, *links)));
  EXPECT_EQ(run_to_completion(transport_send_(*links, app, gate, "x", false, std::nullopt)).error(),
            (Error{ErrorCode::NotConnected, "传输层未初始化", ""}));
  EXPECT_EQ(data_events(app, "tx").size(), 2u) << "a failed send is not echoed";
  EXPECT_EQ(statuses(app, false, 0), 0u) << "a disconnect is not a loss";
}

TEST_F(TransportCommands, SendRefusesBadHexAndNothingGoesOut) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  auto& gate = *startup;
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  ASSERT_TRUE(run_to_completion(transport_connect_(links, app_ptr, gate, serial_request(sim.port()))));
  struct Case {
    const char* data;
    const char* error;
  } cases[] = {
      {"4", "Invalid hex: Odd number of digits"},
      {"zz", "Invalid hex: Invalid character 'z' at position 0"},
      {"41 4G", "Invalid hex: Invalid character 'G' at position 3"},
      {"41\t2", "Invalid hex: Invalid character '\\t' at position 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_to_completion(transport_send_(*links, app, gate, c.data, true, std::nullopt)).error(),
              (Error{ErrorCode::InvalidArgument, c.error, ""}));
  EXPECT_TRUE(data_events(app, "tx").empty());
  // Writes reach the port in order: once a valid send's bytes are in, nothing refused went before.
  ASSERT_TRUE(run_to_completion(transport_send_(*links, app, gate, "6F6B", true, std::nullopt)));
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sim.bytes_received() >= 2; }));
  EXPECT_EQ(sim.received(), bytes("ok"));
  EXPECT_EQ(data_events(app, "tx").size(), 1u);
}

// A connect the registry refuses, or a port that does not open, answers the link error's display
// text with its code, names the link in the log detail and starts no read loop.
TEST_F(TransportCommands, AFailedConnectStartsNoReadLoop) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  auto startup = testing::production();
  auto& gate = *startup;
  struct Case {
    TransportConfig config;
    Error error;
  } cases[] = {
      {serial_request("/nonexistent/ttyUSB3"),
       {ErrorCode::NotFound, "连接失败: 打开串口失败: No such file or directory",
        "Serial /nonexistent/ttyUSB3: 连接失败: 打开串口失败: No such file or directory"}},
      {serial_request(" "), {ErrorCode::InvalidArgument, "连接失败: 串口端口不能为空", "Serial  : 连接失败: 串口端口不能为空"}},
      {{DataSource::Serial, std::nullopt, std::nullopt},
       {ErrorCode::InvalidArgument, "连接失败: Missing serial config", "Serial: 连接失败: Missing serial config"}},
      {{DataSource::WiFi, std::nullopt, std::nullopt},
       {ErrorCode::Unsupported, "其他错误: 暂不支持此数据源类型", "WiFi: 其他错误: 暂不支持此数据源类型"}},
  };
  for (const auto& c : cases) {
    auto r = run_to_completion(transport_connect_(links, app_ptr, gate, c.config));
    ASSERT_FALSE(r) << c.error.text;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(registered(*links, c.config.source), nullptr) << c.error.text;
  }
  // A read loop holds the app handle until it ends: with the test the only owner, none runs.
  ASSERT_TRUE(wait_app_holders(app_ptr, 1));
  EXPECT_TRUE(transport_read_loops_running(*links).empty());
  EXPECT_TRUE(app_ptr->events().empty());
}

TEST_F(TransportCommands, SafeStartupGateOnSerialConnectsAndWrites) {
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  const auto bound = serial_of(sim.port(), 9600);
  enum class Mode { SafeBound, Invalid };
  struct Case {
    const char* what;
    Mode mode;
    bool armed;
    std::optional<SerialConfig> serial;
    const char* error;  // null: the connect succeeds
  } cases[] = {
      {"no serial settings", Mode::SafeBound, true, std::nullopt,
       "Rovaline safe serial connection requires an explicit serial configuration"},
      {"other baud", Mode::SafeBound, true, serial_of(sim.port(), 115200),
       "serial I/O binding differs from the authorized Rovaline safe serial binding"},
      {"port with a trailing space", Mode::SafeBound, true, serial_of(sim.port() + " ", 9600),
       "serial I/O binding differs from the authorized Rovaline safe serial binding"},
      {"invalid mode", Mode::Invalid, false, bound,
       "serial I/O binding differs from the authorized Rovaline safe serial binding"},
      {"not armed", Mode::SafeBound, false, bound,
       "serial I/O is blocked until terminal.home.open-config authorizes the exact Rovaline binding"},
      {"exact binding, armed", Mode::SafeBound, true, bound, nullptr},
  };
  for (const auto& c : cases) {
    // Each case on links of its own.
    auto services = std::make_shared<Services>();
    std::shared_ptr<LinkState> links{services, &services->links};
    auto app_ptr = std::make_shared<FakeAppHandle>();
    FakeAppHandle& app = *app_ptr;
    auto startup = c.mode == Mode::Invalid ? testing::invalid_mode() : testing::bound_to(bound, c.armed);
    auto& gate = *startup;
    struct StopAtEnd {
      Services& services;
      ~StopAtEnd() { services.stop(); }
    } stop_at_end{*services};
    auto r = run_to_completion(transport_connect_(links, app_ptr, gate, {DataSource::Serial, c.serial, std::nullopt}));
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), (Error{ErrorCode::Refused, c.error, ""})) << c.what;
      EXPECT_EQ(testing::session_of(gate), c.mode == Mode::Invalid ? "blocked" : "idle")
          << c.what << ": a refusal closes the session";
      EXPECT_EQ(registered(*links, DataSource::Serial), nullptr) << c.what << ": nothing was opened";
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().text;
    EXPECT_EQ(testing::session_of(gate), "connected");
    EXPECT_TRUE(run_to_completion(transport_send_(*links, app, gate, "ok", false, std::nullopt)));
    // The session ends (the harness revokes it): writes are blocked and nothing reaches the port.
    gate.revoke_serial_session();
    EXPECT_EQ(run_to_completion(transport_send_(*links, app, gate, "no", false, DataSource::Serial)).error(),
              (Error{ErrorCode::Refused, "serial write is blocked outside the authorized terminal.home.open-config flow",
                     ""}));
    // Past the gate, a write of the link itself follows in order: once it is in, the refused
    // write cannot come later.
    ASSERT_TRUE(run_to_completion(vantorel::transport::TransportApi::send(links->TRANSPORT_MANAGER, bytes("!"),
                                                                          DataSource::Serial)));
    ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sim.bytes_received() >= 3; }));
    EXPECT_EQ(sim.received(), bytes("ok!"));
    EXPECT_EQ(data_events(app, "tx").size(), 1u);
  }

  // A connect that the gate admitted but that fails to open closes the session again, and so
  // does a disconnect.
  auto startup = testing::bound_to({"/nonexistent/ttyUSB5", 9600, 8, 1, 0}, true);
  auto app_ptr = std::make_shared<FakeAppHandle>();
  EXPECT_FALSE(run_to_completion(transport_connect_(links, app_ptr, *startup, serial_request("/nonexistent/ttyUSB5", 9600))));
  EXPECT_EQ(testing::session_of(*startup), "idle");
  auto again = testing::bound_to(bound, true);
  ASSERT_TRUE(run_to_completion(transport_connect_(links, app_ptr, *again, serial_request(sim.port(), 9600))));
  EXPECT_EQ(testing::session_of(*again), "connected");
  ASSERT_TRUE(run_to_completion(transport_disconnect_(*links, *again, std::nullopt)));
  EXPECT_EQ(testing::session_of(*again), "idle");
}

TEST_F(TransportCommands, BluetoothSourcesPassTheSerialGate) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::invalid_mode();
  auto& gate = *startup;
  links->TRANSPORT_MANAGER.manager.set_bluetooth_connector(
      [](vantorel::transport::BluetoothConnectConfig) -> boost::asio::awaitable<vantorel::transport::TransportResult<TransportPtr>> {
        co_return std::unexpected(vantorel::transport::TransportError::connection("no radio here"));
      });
  auto r = run_to_completion(transport_connect_(links, app_ptr, gate, {DataSource::Bluetooth, std::nullopt,
                                             vantorel::transport::BluetoothConnectConfig{"AA:BB", {}, {}, {}, {}}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (Error{ErrorCode::Io, "连接失败: no radio here", "Bluetooth AA:BB: 连接失败: no radio here"}))
      << "refused by the link, not by the gate";

  // A write to the active Bluetooth link is not gated and is echoed with its source.
  auto bt = std::make_shared<FakeLink>();
  register_link(*links, DataSource::Bluetooth, bt);
  ASSERT_TRUE(run_to_completion(transport_send_(*links, app, gate, "hi", false, std::nullopt)));
  EXPECT_EQ(bt->writes, std::vector<std::vector<std::uint8_t>>{bytes("hi")});
  auto tx = data_events(app, "tx");
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(tx[0].payload["source"], 1);
  EXPECT_EQ(Json(run_to_completion(get_serial_connection_info(*links)))["connected"], false);
}

TEST_F(TransportCommands, AHangUpIsReportedTwiceAndClearsTheLink) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  auto& gate = *startup;
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  ASSERT_TRUE(run_to_completion(transport_connect_(links, app_ptr, gate, serial_request(sim.port()))));
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return transport_read_loops_running(*links).contains(DataSource::Serial); }));
  sim.hang_up();
  ASSERT_TRUE(wait_statuses(app, false, 0, 2));
  EXPECT_EQ(registered(*links, DataSource::Serial), nullptr);
  EXPECT_FALSE(run_to_completion(transport_status(std::nullopt, *links)));
  EXPECT_TRUE(transport_read_loops_running(*links).empty());
  ASSERT_TRUE(wait_app_holders(app_ptr, 1)) << "the lost link's reader and clean-up end";
  EXPECT_EQ(statuses(app, false, 0), 2u) << "one loss, reported once at once and once after the clean-up";
  // The port can be connected again once the device is back.
  DeviceSimulator again(std::make_unique<sim::native::SilentProfile>());
  EXPECT_TRUE(run_to_completion(transport_connect_(links, app_ptr, gate, serial_request(again.port()))));
}

TEST_F(TransportCommands, ALossReportOfAReplacedLinkLeavesTheNewerLinkAlone) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto old_link = looping_link(links, app_ptr, DataSource::Serial);
  auto report = old_link->on_status;

  run_to_completion(stop_transport_read_loop(*links, DataSource::Serial));
  auto new_link = looping_link(links, app_ptr, DataSource::Serial);
  old_link.reset();  // the registry let go of it; only its reader still holds the report

  const long holders = app_ptr.use_count();
  (*report)(false);
  ASSERT_TRUE(wait_app_holders(app_ptr, holders)) << "the clean-up the report started ends";
  EXPECT_EQ(registered(*links, DataSource::Serial), new_link);
  EXPECT_TRUE(transport_read_loops_running(*links).contains(DataSource::Serial));
  EXPECT_EQ(statuses(app, false, 0), 1u) << "only the report itself, no clean-up report";

  (*new_link->on_status)(false);  // the current link's own loss is cleaned up
  ASSERT_TRUE(wait_statuses(app, false, 0, 3));
  EXPECT_EQ(registered(*links, DataSource::Serial), nullptr);
}

// Texts of the "rx" records, each record's segments joined.
std::vector<std::string> rx_texts(const FakeAppHandle& app) {
  std::vector<std::string> out;
  for (auto& e : data_events(app, "rx")) {
    std::string text;
    for (auto& seg : e.payload["segments"]) text += seg["text"].get<std::string>();
    out.push_back(text);
  }
  return out;
}

TEST_F(TransportCommands, ACharacterOrColourCutByARecordEndIsReadWithTheNextRecord) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto link = looping_link(links, app_ptr, DataSource::Bluetooth);
  auto receive = [&](std::string_view hex, std::uint32_t id) {
    (*link->on_data)(base::testing::bytes_of(hex), vantorel::datatime_now(), id);
  };

  // "中" and a colour switch, each cut by the end of a notification.
  receive("41 E4 B8", 1);
  receive("AD 1B 5B 33", 2);
  receive("31 6D 42", 3);
  auto rx = data_events(app, "rx");
  ASSERT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx_texts(app), (std::vector<std::string>{"A", "\xE4\xB8\xAD", "B"}));
  EXPECT_EQ(rx[2].payload["segments"][0]["fg"], 31);
  // Hex stays with the record the bytes came in; the engine reads each record's own bytes.
  EXPECT_EQ(rx[0].payload["segments"][1], (Json{{"text", ""}, {"hex", "E4B8"}, {"fg", 0}, {"bg", 0}, {"bold", false}, {"dim", false}, {"underline", false}}));
  EXPECT_EQ(rx[1].payload["segments"][0]["hex"], "AD");
  EXPECT_EQ(rx[0].payload["hex"], "41E4B8");
  EXPECT_EQ(app.events_named("bluetooth_data").size(), 3u);

  // Nothing follows an unfinished character: after a moment it shows as its bytes, in a record
  // of no bytes of its own.
  receive("43 E4", 4);
  ASSERT_TRUE(app.wait_for([](const std::vector<Event>& ev) {
    return std::count_if(ev.begin(), ev.end(), [](const Event& e) { return e.name == "transport_data"; }) >= 5;
  }));
  rx = data_events(app, "rx");
  EXPECT_EQ(rx_texts(app).back(), "\xEF\xBF\xBD");
  EXPECT_EQ(rx.back().payload["hex"], "");
  EXPECT_EQ(rx.back().payload["segments"][0]["hex"], "") << "its record showed the byte";
  EXPECT_EQ(app.events_named("bluetooth_data").size(), 4u) << "a flush carries no received bytes";

  // Closing or replacing the link (both stop its loop first) sends what it holds at once.
  receive("1B 5B", 5);
  run_to_completion(stop_transport_read_loop(*links, DataSource::Bluetooth));
  EXPECT_EQ(rx_texts(app).back(), "\x1b[");

  // A link that is lost sends what it holds before it reports the loss.
  receive("E4 B8", 6);
  (*link->on_status)(false);
  ASSERT_TRUE(wait_statuses(app, false, 1, 1));
  const auto events = app.events();
  const auto lost = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.name == "transport_status"; });
  ASSERT_NE(lost, events.begin());
  const Event& before = *(lost - 1);
  EXPECT_EQ(before.name, "transport_data") << "the held text goes out before the loss report";
  EXPECT_EQ(before.payload["segments"][0]["text"], "\xEF\xBF\xBD");
  // The link lets go of its callbacks, as a reader that ended does; the wait armed for the held
  // bytes keeps the text, and so the app handle, until it has run.
  link->on_data.reset();
  link->on_status.reset();
  ASSERT_TRUE(wait_app_holders(app_ptr, 1));
  EXPECT_EQ(data_events(app, "rx").size(), 9u) << "held bytes go out once";
}

TEST_F(TransportCommands, OneReadLoopPerSourceAndMarksClearedByDisconnect) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto startup = testing::production();
  auto& gate = *startup;
  auto link = std::make_shared<FakeLink>();
  register_link(*links, DataSource::Bluetooth, link);
  start_transport_read_loop(links, app_ptr, DataSource::Bluetooth);
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return link->starts >= 1; }));
  // A second loop, given a handle of its own: it holds that handle until it ends, and a link it
  // started would keep holding it.
  auto second = std::make_shared<FakeAppHandle>();
  start_transport_read_loop(links, second, DataSource::Bluetooth);
  ASSERT_TRUE(wait_app_holders(second, 1));
  EXPECT_EQ(link->starts, 1);

  // Bluetooth records also go out as their hex text.
  (*link->on_data)(bytes("OK"), "2026-01-31 14:05:09.042", 0);
  ASSERT_EQ(app.events_named("bluetooth_data").size(), 1u);
  EXPECT_EQ(app.events_named("bluetooth_data")[0].payload, "4F4B");
  EXPECT_EQ(data_events(app, "rx")[0].payload["id"], 0);

  run_to_completion(stop_transport_read_loop(*links, DataSource::Bluetooth));
  start_transport_read_loop(links, app_ptr, DataSource::Bluetooth);
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return link->starts == 2; }));

  // Without a source and with nothing active a disconnect clears every mark.
  run_to_completion([&]() -> boost::asio::awaitable<void> {
    auto& reg = links->TRANSPORT_MANAGER;
    auto g = co_await reg.lock.write();
    reg.manager.clear_transport_source(DataSource::Bluetooth);
  }());
  ASSERT_TRUE(run_to_completion(transport_disconnect_(*links, gate, std::nullopt)));
  EXPECT_TRUE(transport_read_loops_running(*links).empty());
}

TEST_F(TransportCommands, AReceivedStampThatCannotBeReadLeavesTheTimeChainAlone) {
  auto app_ptr = std::make_shared<FakeAppHandle>();
  FakeAppHandle& app = *app_ptr;
  auto link = looping_link(links, app_ptr, DataSource::Bluetooth);
  (*link->on_data)(bytes("a"), "2026-01-31 14:05:09.042", 0);
  (*link->on_data)(bytes("b"), "not a time", 1);
  (*link->on_data)(bytes("c"), "2026-01-31 14:05:10.542", 2);
  auto rx = data_events(app, "rx");
  ASSERT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx[0].payload["time_diff"], "");
  EXPECT_EQ(rx[1].payload["time_diff"], "");
  EXPECT_EQ(rx[2].payload["time_diff"], "+1.500");
}

// The end of a run closes every link, the Bluetooth one first: a device left connected at the
// adapter stops advertising, and a slow serial close must not keep it from its turn.
TEST_F(TransportCommands, AtExitEveryLinkIsClosedTheBluetoothOneFirst) {
  auto closed = std::make_shared<std::vector<std::string>>();
  register_link(*links, DataSource::Serial, std::make_shared<FakeLink>(closed, "serial"));
  register_link(*links, DataSource::Bluetooth, std::make_shared<FakeLink>(closed, "bluetooth"));
  services->close_links(30s);
  EXPECT_EQ(*closed, (std::vector<std::string>{"bluetooth", "serial"}));
  EXPECT_FALSE(registered(*links, DataSource::Bluetooth));
  EXPECT_FALSE(registered(*links, DataSource::Serial));
  services->close_links(30s);
  EXPECT_EQ(closed->size(), 2u) << "nothing left to close a second time";
}

// A close that never ends (a dead adapter) holds the exit no longer than the limit; the stop
// after it lets go of what is still closing.
TEST(TransportLinks, AtExitACloseThatNeverEndsIsLeftToTheStop) {
  auto services = std::make_shared<Services>();
  const std::weak_ptr<Services> owner = services;
  auto closed = std::make_shared<std::vector<std::string>>();
  register_link(services->links, DataSource::Bluetooth, std::make_shared<FakeLink>(closed, "bluetooth", true));
  services->close_links(50ms);
  services->stop();
  services.reset();
  EXPECT_TRUE(owner.expired()) << "the abandoned close still holds the services";
  EXPECT_TRUE(closed->empty());
}

// A device that hangs up as the program stops reports the loss from the link thread while the
// stop waits for that thread: the clean-up the report starts goes to a stopped runtime and holds
// the links. Once stopped and let go of, the services are gone all the same.
TEST(TransportLinks, ALossReportedWhileTheServicesStopKeepsNothingAlive) {
  auto services = std::make_shared<Services>();
  const std::weak_ptr<Services> owner = services;
  auto app = std::make_shared<FakeAppHandle>();
  {
    std::shared_ptr<LinkState> links{services, &services->links};
    auto link = looping_link(links, app, DataSource::Serial);
    services->runtime.stop();
    (*link->on_status)(false);
    services->stop();
  }
  EXPECT_EQ(statuses(*app, false, 0), 1u) << "the report itself; the stopped runtime runs no clean-up";
  services.reset();
  EXPECT_TRUE(owner.expired()) << "queued work still holds the services";
  EXPECT_EQ(app.use_count(), 1);
}

TEST(SerialPorts, ListedOnlyInProduction) {
  base::Runtime runtime;
  vantorel::serial::SerialServices serial{runtime};
  int listed = 0;
  serial.ports.set_port_enumerator([&] {
    ++listed;
    return std::expected<std::vector<vantorel::serial::PortInfo>, std::string>(
        std::vector<vantorel::serial::PortInfo>{{"/dev/ttyUSB0", vantorel::serial::PortInfo::Kind::Usb, 1, 2, {}, {}}});
  });
  struct Case {
    std::shared_ptr<RovalineSerialStartup> startup;
    std::vector<std::string> want;
  } cases[] = {
      {testing::production(), {"/dev/ttyUSB0"}},
      {testing::bound_to(serial_of("/dev/ttyUSB0"), false), {}},
      {testing::invalid_mode(), {}},
  };
  for (const auto& c : cases) {
    listed = 0;
    EXPECT_EQ(get_serial_ports(*c.startup, serial), c.want);
    EXPECT_EQ(listed, c.startup->is_production() ? 1 : 0);
  }
  // A system that cannot be asked (the process out of descriptors) is no machine without ports.
  serial.ports.set_port_enumerator([] {
    return std::expected<std::vector<vantorel::serial::PortInfo>, std::string>(std::unexpected("Too many open files"));
  });
  EXPECT_EQ(get_serial_ports(*testing::production(), serial),
            base::fail(ErrorCode::Io, "Failed to list serial ports: Too many open files"));
}

}  // namespace
}  // namespace app_lib::api
