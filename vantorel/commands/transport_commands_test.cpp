/*
 * Drives the link commands from connect to loss and checks the events, bytes and error texts that
 * come out. Some tests open a real port served by a DeviceSimulator; others put a FakeLink
 * straight into the process-wide registry and fire its stored callbacks by hand. Commands run to
 * completion through run(), while read loops work on the shared runtime, so tests poll for what a
 * loop does and sleep briefly to show that nothing more happens. The registry, loop marks and time
 * stamp are global, so the fixture resets them before each test; the two helpers that
 * fake_gate.hpp declares for this are defined here.
 */
#include <regex>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/fake_gate.hpp"
#include "commands/transport_commands.hpp"
#include "simulator.hpp"
#include "test_support.hpp"
#include "transport/api.hpp"
#include "transport/manager.hpp"
#include "vantorel.hpp"

namespace ovtools::api {
namespace {

using namespace std::chrono_literals;
using ovtools::sim::DeviceSimulator;
using testing::FakeGate;
using vantorel::testing::bytes;
using vantorel::testing::Event;
using vantorel::testing::RecordingApp;
using vantorel::testing::run;
using vantorel::transport::SerialConfig;
using vantorel::transport::TransportPtr;

SerialConfig serial_of(const std::string& port, std::uint32_t baud = 115200) { return {port, baud, 8, 1, 0}; }
TransportConfig serial_request(const std::string& port, std::uint32_t baud = 115200) {
  return {DataSource::Serial, serial_of(port, baud), std::nullopt};
}

// Keeps the order in which the events were recorded, so callers can index the result by arrival.
std::vector<Event> data_events(const RecordingApp& app, const char* direction) {
  std::vector<Event> out;
  for (auto& e : app.events_named("transport_data"))
    if (e.payload["direction"] == direction) out.push_back(e);
  return out;
}

// Compares the whole payload, so an event with an extra or missing key does not count. It takes a
// list instead of the app so that wait_statuses can apply it to the list its predicate is handed.
std::size_t statuses_in(const std::vector<Event>& events, bool connected, int source) {
  std::size_t n = 0;
  for (auto& e : events)
    if (e.name == "transport_status" && e.payload == app::Json{{"connected", connected}, {"source", source}}) ++n;
  return n;
}
std::size_t statuses(const RecordingApp& app, bool connected, int source) {
  return statuses_in(app.events(), connected, source);
}
// Waits for at least `count`, so one report too many goes unnoticed here. A test that needs the
// exact number sleeps afterwards and compares with statuses().
bool wait_statuses(const RecordingApp& app, bool connected, int source, std::size_t count) {
  return app.wait_for([&](const std::vector<Event>& ev) { return statuses_in(ev, connected, source) >= count; });
}

// A link that records what the read loop hands it.
class FakeLink final : public vantorel::transport::Transport {
 public:
  // Atomic because the read-loop task raises it on the shared runtime while the test thread polls
  // it.
  std::atomic<int> starts{0};
  vantorel::transport::StatusCallback on_status;
  vantorel::transport::DataCallback on_data;
  std::vector<std::vector<std::uint8_t>> writes;
  boost::asio::awaitable<void> start_read_loop(vantorel::transport::DataCallback d,
                                               vantorel::transport::StatusCallback s) override {
    on_data = std::move(d);
    on_status = std::move(s);
    // Raised after both callbacks are stored: a test that has seen the count go up may use on_data
    // and on_status without further locking.
    ++starts;
    // Nothing reads in the background. Data and losses come from this link only when a test calls
    // the stored callbacks.
    co_return;
  }
  boost::asio::awaitable<vantorel::transport::TransportResult<>> write_data(std::vector<std::uint8_t> b) override {
    writes.push_back(std::move(b));
    co_return vantorel::transport::TransportResult<>{};
  }
  boost::asio::awaitable<void> close() override { co_return; }
  bool is_open() const override { return true; }
};

// Bypasses transport_connect, so no gate is asked and no read loop starts; a test that wants the
// loop calls start_transport_read_loop itself.
void register_link(DataSource source, TransportPtr link) {
  auto& reg = vantorel::transport::TRANSPORT_MANAGER();
  // The coroutine reaches its captures through a temporary closure. That works because run()
  // returns only once the coroutine has finished, before the closure is destroyed.
  run([&]() -> boost::asio::awaitable<void> {
    auto g = co_await reg.lock.write();
    reg.manager.set_transport(source, link);
  }());
}

// Null when the source has no link, which is how the tests see that a link was never opened or has
// been cleaned up.
TransportPtr registered(DataSource source) {
  auto& reg = vantorel::transport::TRANSPORT_MANAGER();
  return run([&]() -> boost::asio::awaitable<TransportPtr> {
    auto g = co_await reg.lock.read();
    co_return reg.manager.get_transport(source);
  }());
}

}  // namespace
namespace testing {
// Calls TransportApi directly instead of the disconnect command, so it needs no gate and leaves a
// test's `revokes` count alone. The results are dropped: a source without a link is no error here.
CloseLinksAtEnd::~CloseLinksAtEnd() {
  run(vantorel::transport::TransportApi::disconnect(DataSource::Serial));
  run(vantorel::transport::TransportApi::disconnect(DataSource::Bluetooth));
}

void reset_link_state() {
  // The temporary dies at the end of this statement, so its destructor closes the links right now.
  // The registry is emptied next, because the stop call below drops every mark only when no source
  // is active.
  CloseLinksAtEnd{};
  run([]() -> boost::asio::awaitable<void> {
    auto& reg = vantorel::transport::TRANSPORT_MANAGER();
    auto g = co_await reg.lock.write();
    for (auto s : {DataSource::Serial, DataSource::Bluetooth}) reg.manager.clear_transport_source(s);
  }());
  run(stop_transport_read_loop(std::nullopt));  // nothing active: every mark goes
  // Zero stands for "no earlier record": the next record gets an empty time_diff instead of a
  // distance from the previous test's last one.
  vantorel::LAST_TRANSPORT_TIMESTAMP = 0;
}
}  // namespace testing
namespace {

class TransportCommands : public testing::LinkTest {};
class LinkCommandTable : public testing::LinkTest {};

TEST_F(TransportCommands, ConnectReceiveSendAndDisconnectASerialLink) {
  RecordingApp app;
  FakeGate gate;
  DeviceSimulator sim(std::make_unique<ovtools::sim::SilentProfile>());
  // Last of the locals and so destroyed first, also when an ASSERT leaves the test early: the
  // links close while `sim` and `app` still exist.
  testing::CloseLinksAtEnd close_links;
  ASSERT_TRUE(run(transport_connect(app, gate, serial_request(sim.port()))));
  EXPECT_TRUE(run(transport_status(DataSource::Serial)));
  EXPECT_EQ(app::Json(to_json(run(get_serial_connection_info()))),
            (app::Json{{"connected", true}, {"port", nullptr}, {"baud", nullptr}}));

  // Connecting only spawns the loop task, so the test waits for its mark before the device starts
  // to talk.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return transport_read_loops_running().contains(DataSource::Serial); }));
  sim.send(bytes("\x1b[32mhello\r\n"));
  ASSERT_TRUE(app.wait_for_count("transport_data", 1));
  auto rx = data_events(app, "rx");
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0].payload["source"], 0);
  EXPECT_EQ(rx[0].payload["id"], 1) << "the first serial record of the process";
  // The record's hex covers all 12 bytes, escape sequence and line end included. The segment below
  // loses the five bytes 1B 5B 33 32 6D, which become fg 32, and its text also loses CR LF, while
  // its hex keeps 0D 0A.
  EXPECT_EQ(rx[0].payload["hex"], "1B5B33326D68656C6C6F0D0A");
  EXPECT_EQ(rx[0].payload["time_diff"], "") << "the first record of the process";
  EXPECT_EQ(rx[0].payload["segments"],
            (app::Json::parse(R"([{"text":"hello","hex":"68656C6C6F0D0A","fg":32,"bg":0,"bold":false,"dim":false,"underline":false}])")));
  EXPECT_TRUE(vantorel::parse_timestamp_to_ms(rx[0].payload["datatime"].get<std::string>()));

  ASSERT_TRUE(run(transport_send(app, gate, "41 42 0d", true, std::nullopt)));
  ASSERT_TRUE(run(transport_send(app, gate, "AB", false, DataSource::Serial)));
  // Five bytes in all: "41 42 0d" is decoded to three, and the plain "AB" goes out as its two
  // characters.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sim.bytes_received() == 5; }));
  EXPECT_EQ(sim.received(), bytes("AB\rAB"));
  auto tx = data_events(app, "tx");
  ASSERT_EQ(tx.size(), 2u);
  // The distance depends on the clock, so only its shape is checked: a sign, whole seconds and
  // exactly three decimals, such as "+1.500". It cannot be empty here, because the received record
  // has already started the time chain.
  const std::regex signed_seconds(R"([+-]\d+\.\d{3})");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tx[i].payload["source"], 0);
    // TRANSPORT_TX_EVENT_ID runs on for the whole process and reset_link_state does not set it
    // back, so this expects that no earlier test has echoed a send.
    EXPECT_EQ(tx[i].payload["id"], i + 1) << "echoes count on their own";
    EXPECT_TRUE(std::regex_match(tx[i].payload["time_diff"].get<std::string>(), signed_seconds));
  }
  EXPECT_EQ(tx[0].payload["hex"], "41420D");
  EXPECT_EQ(tx[0].payload["segments"][0]["text"], "AB") << "a fresh style and the line end stripped";

  ASSERT_TRUE(run(transport_disconnect(gate, DataSource::Serial)));
  // The fake counts every revoke call, even in Production mode, where its session stays as it is.
  EXPECT_EQ(gate.revokes, 1);
  EXPECT_FALSE(run(transport_status(DataSource::Serial)));
  EXPECT_EQ(run(transport_send(app, gate, "x", false, std::nullopt)).error(), "传输层未初始化");
  EXPECT_EQ(data_events(app, "tx").size(), 2u) << "a failed send is not echoed";
  EXPECT_EQ(statuses(app, false, 0), 0u) << "a disconnect is not a loss";
}

TEST_F(TransportCommands, SendRefusesBadHexAndNothingGoesOut) {
  RecordingApp app;
  FakeGate gate;
  DeviceSimulator sim(std::make_unique<ovtools::sim::SilentProfile>());
  testing::CloseLinksAtEnd close_links;
  ASSERT_TRUE(run(transport_connect(app, gate, serial_request(sim.port()))));
  // Positions count in the text after the spaces are gone: "41 4G" becomes "414G", so the G is at
  // 3, not 4. Only spaces are removed; the tab in "41\t2" stays, is rejected at position 2 and is
  // written as an escape in the message.
  struct Case {
    const char* data;
    const char* error;
  } cases[] = {
      {"4", "Invalid hex: Odd number of digits"},
      {"zz", "Invalid hex: Invalid character 'z' at position 0"},
      {"41 4G", "Invalid hex: Invalid character 'G' at position 3"},
      {"41\t2", "Invalid hex: Invalid character '\\t' at position 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(transport_send(app, gate, c.data, true, std::nullopt)).error(), c.error);
  // Absence cannot be waited for, so any stray byte gets some time to arrive before the count is
  // read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sim.bytes_received(), 0u);
  EXPECT_TRUE(data_events(app, "tx").empty());
  EXPECT_EQ(decode_hex(" 0a Ff ").value(), (std::vector<std::uint8_t>{0x0A, 0xFF}));
}

TEST_F(TransportCommands, FailedConnectRevokesTheSessionAndStartsNoLoop) {
  RecordingApp app;
  FakeGate gate;
  auto r = run(transport_connect(app, gate, serial_request("/nonexistent/ttyUSB3")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "连接失败: 打开串口失败: No such file or directory");
  EXPECT_EQ(gate.revokes, 1);
  // A loop would be started on the shared runtime, possibly after the command has returned, hence
  // the pause before looking at the marks.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(transport_read_loops_running().empty());
}

TEST_F(TransportCommands, SafeStartupGateOnSerialConnectsAndWrites) {
  DeviceSimulator sim(std::make_unique<ovtools::sim::SilentProfile>());
  // Bound to 9600 so that the row asking for 115200 differs from the binding in nothing but the
  // baud rate.
  const auto bound = serial_of(sim.port(), 9600);
  using Mode = FakeGate::Mode;
  // Each failing row spoils one condition and keeps the others good, so its message shows which
  // check refused. "invalid mode" asks for the bound settings but fails the match, since the fake
  // matches only in SafeBound; "not armed" passes the match and fails when the session should
  // begin. The trailing space shows that ports are compared without trimming.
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
      {"invalid mode", Mode::Invalid, true, bound,
       "serial I/O binding differs from the authorized Rovaline safe serial binding"},
      {"not armed", Mode::SafeBound, false, bound,
       "serial I/O is blocked until terminal.home.open-config authorizes the exact Rovaline binding"},
      {"exact binding, armed", Mode::SafeBound, true, bound, nullptr},
  };
  for (const auto& c : cases) {
    RecordingApp app;
    FakeGate gate(c.mode, bound, c.armed ? FakeGate::Session::Armed : FakeGate::Session::Idle);
    testing::CloseLinksAtEnd close_links;
    auto r = run(transport_connect(app, gate, {DataSource::Serial, c.serial, std::nullopt}));
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
      // Every refusal revokes once, which takes an armed session back to Idle. In the "not armed"
      // row the session was Idle from the start, so there only this count shows the call.
      EXPECT_EQ(gate.revokes, 1) << c.what;
      EXPECT_EQ(gate.session(), FakeGate::Session::Idle) << c.what;
      EXPECT_EQ(registered(DataSource::Serial), nullptr) << c.what << ": nothing was opened";
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(gate.session(), FakeGate::Session::Connected);
    EXPECT_TRUE(run(transport_send(app, gate, "ok", false, std::nullopt)));
    // The session ends (the harness revokes it): writes are blocked and nothing reaches the port.
    gate.revoke_serial_session();
    // The link is still registered at this point; it is the closed session that stops the write,
    // as the message shows.
    EXPECT_EQ(run(transport_send(app, gate, "no", false, DataSource::Serial)).error(),
              "serial write is blocked outside the authorized terminal.home.open-config flow");
    // Exactly two is right although all rows share `sim`: the refused rows never opened the port,
    // so "ok" is all it has received.
    ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sim.bytes_received() == 2; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sim.received(), bytes("ok"));
    EXPECT_EQ(data_events(app, "tx").size(), 1u);
  }
}

TEST_F(TransportCommands, BluetoothSourcesPassTheSerialGate) {
  RecordingApp app;
  // Invalid mode refuses every serial request, so a gate applied to Bluetooth by mistake would
  // show up in the error text.
  FakeGate gate(FakeGate::Mode::Invalid);
  auto r = run(transport_connect(app, gate, {DataSource::Bluetooth, std::nullopt,
                                             vantorel::transport::BluetoothConnectConfig{"AA:BB", {}, {}, {}, {}}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "其他错误: 暂不支持此数据源类型") << "refused by the registry, not by the gate";
  // A failed Bluetooth connect leaves the serial session alone, whereas a failed serial connect
  // revokes it.
  EXPECT_EQ(gate.revokes, 0);

  // A write to the active Bluetooth link is not gated and is echoed with its source.
  auto bt = std::make_shared<FakeLink>();
  register_link(DataSource::Bluetooth, bt);
  ASSERT_TRUE(run(transport_send(app, gate, "hi", false, std::nullopt)));
  EXPECT_EQ(bt->writes, std::vector<std::vector<std::uint8_t>>{bytes("hi")});
  auto tx = data_events(app, "tx");
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(tx[0].payload["source"], 1);
  // A Bluetooth link is active, yet this stays false: the answer is about the serial link alone.
  EXPECT_EQ(app::Json(to_json(run(get_serial_connection_info())))["connected"], false);
}

TEST_F(TransportCommands, AHangUpIsReportedTwiceAndClearsTheLink) {
  RecordingApp app;
  FakeGate gate;
  DeviceSimulator sim(std::make_unique<ovtools::sim::SilentProfile>());
  ASSERT_TRUE(run(transport_connect(app, gate, serial_request(sim.port()))));
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return transport_read_loops_running().contains(DataSource::Serial); }));
  sim.hang_up();
  ASSERT_TRUE(wait_statuses(app, false, 0, 2));
  // Safe to check without another wait, because the second report comes after the clean-up has
  // taken the link out of the registry.
  EXPECT_EQ(registered(DataSource::Serial), nullptr);
  EXPECT_FALSE(run(transport_status(std::nullopt)));
  EXPECT_TRUE(transport_read_loops_running().empty());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(statuses(app, false, 0), 2u) << "one loss, reported once at once and once after the clean-up";
  // The port can be connected again once the device is back.
  DeviceSimulator again(std::make_unique<ovtools::sim::SilentProfile>());
  // Declared after `again`, so the new link is closed before its device goes away. The first link
  // needs no closing, as the loss has already cleared it.
  testing::CloseLinksAtEnd close_links;
  EXPECT_TRUE(run(transport_connect(app, gate, serial_request(again.port()))));
}

TEST_F(TransportCommands, ALossReportOfAReplacedLinkLeavesTheNewerLinkAlone) {
  RecordingApp app;
  auto old_link = std::make_shared<FakeLink>();
  register_link(DataSource::Serial, old_link);
  start_transport_read_loop(app, DataSource::Serial);
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return old_link->starts == 1; }));
  // A copy of the callback as the old link's reader would hold it, so that the loss can be
  // reported after the link has been replaced.
  auto report = old_link->on_status;

  // Without this the mark would still stand and the start for the new link would do nothing, as a
  // source has at most one loop.
  run(stop_transport_read_loop(DataSource::Serial));
  auto new_link = std::make_shared<FakeLink>();
  register_link(DataSource::Serial, new_link);
  start_transport_read_loop(app, DataSource::Serial);
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return new_link->starts == 1; }));
  old_link.reset();  // the registry let go of it; only its reader still holds the report

  (*report)(false);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(registered(DataSource::Serial), new_link);
  EXPECT_TRUE(transport_read_loops_running().contains(DataSource::Serial));
  EXPECT_EQ(statuses(app, false, 0), 1u) << "only the report itself, no clean-up report";

  (*new_link->on_status)(false);  // the current link's own loss is cleaned up
  // Three in all: one from the stale report above and two from this loss, the first at once and
  // the second after the clean-up.
  ASSERT_TRUE(wait_statuses(app, false, 0, 3));
  EXPECT_EQ(registered(DataSource::Serial), nullptr);
}

TEST_F(TransportCommands, OneReadLoopPerSourceAndMarksClearedByDisconnect) {
  RecordingApp app;
  FakeGate gate;
  auto link = std::make_shared<FakeLink>();
  register_link(DataSource::Bluetooth, link);
  start_transport_read_loop(app, DataSource::Bluetooth);
  start_transport_read_loop(app, DataSource::Bluetooth);
  // Accepts more than one start so that a wrong second loop fails the exact check after the pause
  // instead of timing out here.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return link->starts >= 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(link->starts, 1);

  // Bluetooth records also go out as their hex text.
  (*link->on_data)(bytes("OK"), "2026-01-31 14:05:09.042", 0);
  // No wait is needed: the callback ran on this thread, and its events are recorded by the time it
  // returns. The payload is a bare string, "OK" being 4F 4B.
  ASSERT_EQ(app.events_named("bluetooth_data").size(), 1u);
  EXPECT_EQ(app.events_named("bluetooth_data")[0].payload, "4F4B");
  // The id is the number handed to on_data, passed through unchanged; received records do not draw
  // from the counter for echoes.
  EXPECT_EQ(data_events(app, "rx")[0].payload["id"], 0);

  // Stopping removes the mark but leaves the link registered, so the next start reaches the same
  // link and its count becomes 2.
  run(stop_transport_read_loop(DataSource::Bluetooth));
  start_transport_read_loop(app, DataSource::Bluetooth);
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return link->starts == 2; }));

  // Without a source and with nothing active a disconnect clears every mark.
  run([&]() -> boost::asio::awaitable<void> {
    auto& reg = vantorel::transport::TRANSPORT_MANAGER();
    auto g = co_await reg.lock.write();
    reg.manager.clear_transport_source(DataSource::Bluetooth);
  }());
  ASSERT_TRUE(run(transport_disconnect(gate, std::nullopt)));
  EXPECT_TRUE(transport_read_loops_running().empty());
  // The serial session is revoked even though no source was named and no link was active.
  EXPECT_EQ(gate.revokes, 1);
}

TEST_F(TransportCommands, AReceivedStampThatCannotBeReadLeavesTheTimeChainAlone) {
  RecordingApp app;
  auto link = std::make_shared<FakeLink>();
  register_link(DataSource::Bluetooth, link);
  start_transport_read_loop(app, DataSource::Bluetooth);
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return link->starts == 1; }));
  vantorel::LAST_TRANSPORT_TIMESTAMP = 0;
  (*link->on_data)(bytes("a"), "2026-01-31 14:05:09.042", 0);
  (*link->on_data)(bytes("b"), "not a time", 1);
  (*link->on_data)(bytes("c"), "2026-01-31 14:05:10.542", 2);
  auto rx = data_events(app, "rx");
  ASSERT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx[0].payload["time_diff"], "");
  EXPECT_EQ(rx[1].payload["time_diff"], "");
  // Measured from "a", not from "b": 10.542 - 9.042 = 1.500. Had the unreadable stamp reset the
  // chain, this would be empty as well.
  EXPECT_EQ(rx[2].payload["time_diff"], "+1.500");
}

TEST_F(LinkCommandTable, ReadsArgumentsAsTheDispatcherDoes) {
  RecordingApp app;
  FakeGate gate;
  std::vector<std::string> names;
  for (const auto& c : link_commands()) names.emplace_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"transport_connect", "transport_disconnect", "transport_send",
                                             "transport_status", "get_serial_connection_info", "get_serial_ports",
                                             "scan_serial_auto_detect_stream", "cancel_serial_auto_detect"}));
  // The rows cover a missing key, a number outside 0 to 3, a string where a number belongs, null
  // for an optional argument and an unknown key, which is ignored. The complete transport_send row
  // fails with the body's own error, which shows that its arguments were accepted. Commands that
  // return nothing answer with JSON null.
  struct Case {
    const char* command;
    const char* args;
    app::CommandResult want;
  } cases[] = {
      {"transport_connect", "{}",
       std::unexpected("invalid args `config` for command `transport_connect`: command transport_connect missing "
                       "required key config")},
      {"transport_connect", R"({"config":{"source":4}})",
       std::unexpected("invalid args `config` for command `transport_connect`: invalid value: 4, expected one of: 0, 1, 2, 3")},
      {"transport_status", R"({"source":null})", app::Json(false)},
      {"transport_status", R"({"source":"0"})",
       std::unexpected("invalid args `source` for command `transport_status`: invalid type: string \"0\", expected u8")},
      {"transport_send", R"({"data":"4142"})",
       std::unexpected("invalid args `sendHex` for command `transport_send`: command transport_send missing required key sendHex")},
      {"transport_send", R"({"data":"41","sendHex":true,"source":null})", std::unexpected("传输层未初始化")},
      {"transport_disconnect", R"({"ignored":1})", app::Json()},
      {"get_serial_connection_info", "{}", app::Json::parse(R"({"connected":false,"port":null,"baud":null})")},
      {"cancel_serial_auto_detect", "{}", app::Json()},
  };
  for (const auto& c : cases) {
    const auto* cmd = find_link_command(c.command);
    ASSERT_NE(cmd, nullptr) << c.command;
    const auto args = app::Json::parse(c.args);
    // Exactly one of the two functions is expected to be set; an empty `quick` tests false and
    // selects the task. `args` stays alive throughout, since run() waits for the task to finish.
    auto got = cmd->quick ? cmd->quick(app, gate, args) : run(cmd->task(app, gate, args));
    EXPECT_EQ(got, c.want) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace ovtools::api
