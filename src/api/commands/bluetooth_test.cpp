// The Bluetooth command rows without a radio: argument reading and normalisation up to the
// registry's Bluetooth branch (a stand-in connector), the device records, the hex rule and the
// answers with no link. The BlueZ path itself runs end to end in tests/e2e/bluetooth.test.ts.
#include "api/commands/bluetooth.hpp"

#include <gtest/gtest.h>

#include "api/command_table.hpp"
#include "api/commands/link_test_support.hpp"
#include "base/testing/error.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/run.hpp"
#include "vantorel/transport/manager.hpp"

namespace app_lib::api {
namespace {

using base::Error;
using base::ErrorCode;
using base::testing::FakeAppHandle;
using base::testing::run_to_completion;
using Json = base::Json;
using vantorel::bluetooth::BluetoothDevice;
using vantorel::transport::BluetoothConnectConfig;
using vantorel::transport::TransportError;
using vantorel::transport::TransportPtr;
using vantorel::transport::TransportResult;

// In a device record the id comes first, then the name, then an optional address and an optional
// rssi. The second row pins the fallbacks: a missing address repeats the id, and a missing rssi
// becomes 0. The first row pins the trimming of the name, " DTU " to "DTU".
TEST(BluetoothDevices, DtoShapeAndOrderOfKeys) {
  const std::vector<BluetoothDevice> list = {
      {"AA:00:00:00:00:01", " DTU ", std::string("AA:00:00:00:00:01"), std::int16_t{-61}},
      {"AA:00:00:00:00:02", "Unknown", std::nullopt, std::nullopt},
  };
  // Compared as dumped text, since the order of the keys is checked along with their values.
  EXPECT_EQ(Json(map_bluetooth_devices(list)).dump(),
            R"([{"name":"DTU","id":"AA:00:00:00:00:01","address":"AA:00:00:00:00:01","rssi":-61,"services":[]},)"
            R"({"name":"Unknown","id":"AA:00:00:00:00:02","address":"AA:00:00:00:00:02","rssi":0,"services":[]}])");
}

TEST(BluetoothArguments, HintsAndScanDurations) {
  struct HintCase {
    std::optional<std::string> in, want;
  } hints[] = {{std::nullopt, std::nullopt}, {"", std::nullopt}, {" \t ", std::nullopt}, {" ffe0", " ffe0"}};
  // The hint " ffe0" keeps its leading space: white space decides only whether there is a hint at
  // all and is not trimmed from a real one.
  for (const auto& c : hints) EXPECT_EQ(normalize_uuid_hint(c.in), c.want) << c.in.value_or("<none>");

  // Both ends of the range are accepted (1 and 300) and their outer neighbours (0 and 301)
  // refused. The largest 64-bit value must appear in full in the refusal, which would show a
  // narrowing on the way to the check or the message.
  struct DurationCase {
    std::optional<std::uint64_t> in;
    base::Result<std::uint64_t> want;
  } durations[] = {
      {std::nullopt, 3},
      {1, 1},
      {300, 300},
      {0, base::fail(ErrorCode::InvalidArgument, "Invalid scan duration 0s: durationSecs must be between 1 and 300")},
      {301, base::fail(ErrorCode::InvalidArgument, "Invalid scan duration 301s: durationSecs must be between 1 and 300")},
      {UINT64_MAX, base::fail(ErrorCode::InvalidArgument,
                              "Invalid scan duration 18446744073709551615s: durationSecs must be between 1 and 300")},
  };
  for (const auto& c : durations) EXPECT_EQ(scan_seconds(c.in), c.want);
}

// Runs the command rows on the state of a link test, with a connector that reaches no adapter and
// refuses each connect.
class BluetoothRows : public testing::LinkTest {
 protected:
  // Declared before `state`, whose initialiser uses it; members are initialised in declaration
  // order, so swapping the two would pass an empty pointer.
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
  ManagedState state = state_of(app, testing::production());
  // The configs that reached the connector, in call order, so a test can check what normalisation
  // made of the arguments.
  std::vector<BluetoothConnectConfig> seen;

  void SetUp() override {
    LinkTest::SetUp();
    links->TRANSPORT_MANAGER.manager.set_bluetooth_connector(
        [this](BluetoothConnectConfig c) -> boost::asio::awaitable<TransportResult<TransportPtr>> {
          // Recorded before the failure is returned, or a refused connect would leave nothing to
          // inspect. The text names device AA whatever was asked for, so a connect to BB reports
          // AA too.
          seen.push_back(std::move(c));
          co_return std::unexpected(TransportError::connection("Device AA not found in adapter cache. Please scan first and retry"));
        });
  }
  base::CommandResult call(std::string_view name, const char* args) { return testing::call_row(state, name, args); }
};

// Needs no fixture, since it only reads the static table. The functions behind several rows are
// coroutines, which have to run as tasks.
TEST(BluetoothRowsTable, EveryCommandRunsAsATask) {
  std::vector<std::string> names;
  for (const auto& r : command_table())
    if (r.name.find("bluetooth") != std::string_view::npos) {
      names.emplace_back(r.name);
      EXPECT_EQ(r.mode, RunMode::Task) << r.name;
    }
  // An exact list in table order: a new, renamed or moved row with "bluetooth" in its name has to
  // be changed here as well.
  EXPECT_EQ(names, (std::vector<std::string>{"scan_bluetooth", "scan_bluetooth_stream", "stop_bluetooth_scan",
                                             "connect_bluetooth", "disconnect_bluetooth", "get_bluetooth_status",
                                             "send_bluetooth_data", "receive_bluetooth_data"}));
}

TEST_F(BluetoothRows, ConnectNormalisesHintsAndRegistersNothingOnFailure) {
  // One call covers three kinds of hint: blank and null become none, while " x" passes through
  // with its space. The unknown key `extra` is ignored, not refused.
  EXPECT_EQ(call("connect_bluetooth",
                 R"({"config":{"device_id":"AA","service_uuid":"  ","rx_characteristic_uuid":" x","tx_characteristic_uuid":null,"extra":1}})"),
            base::CommandResult(std::unexpected(
                "连接失败: Device AA not found in adapter cache. Please scan first and retry")));
  // The same record given as a list, read by position in the declared order: device_id, service,
  // rx, tx. The empty string in the rx place becomes no hint, just as it would under its key.
  EXPECT_EQ(call("connect_bluetooth", R"({"config":["BB",null,"",null]})"),
            base::CommandResult(std::unexpected(
                "连接失败: Device AA not found in adapter cache. Please scan first and retry")));
  // Fatal on a mismatch, because the next lines index `seen`.
  ASSERT_EQ(seen.size(), 2u);
  // The connector's config has five fields against the four of the command's record; the rx hint
  // lands in the fourth.
  EXPECT_EQ(seen[0], (BluetoothConnectConfig{"AA", std::nullopt, std::nullopt, std::string(" x"), std::nullopt}));
  EXPECT_EQ(seen[1], (BluetoothConnectConfig{"BB", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // The refused connects must leave no registered link behind, which the status command would
  // report as true.
  EXPECT_EQ(call("get_bluetooth_status", "{}"), base::CommandResult(Json(false)));
  EXPECT_TRUE(app->events_named("transport_status").empty()) << "no read loop for a failed connect";
}

TEST_F(BluetoothRows, ArgumentsAndAnswersWithoutALink) {
  // The cases show which check answers first. A duration of -1 fails while the arguments are read,
  // but 0 is a valid u64 and gets as far as the range check. "CEDE0" has five digits and is
  // refused as hex before the link is looked at, while the spaced "CE DE 01" passes as hex and
  // fails only for want of a link.
  struct Case {
    const char* command;
    const char* args;
    base::CommandResult want;
  } cases[] = {
      {"connect_bluetooth", R"({"config":{}})",
       std::unexpected("invalid args `config` for command `connect_bluetooth`: missing field `device_id`")},
      {"scan_bluetooth", R"({"durationSecs":-1})",
       std::unexpected("invalid args `durationSecs` for command `scan_bluetooth`: invalid value: integer `-1`, expected u64")},
      {"scan_bluetooth", R"({"durationSecs":0})",
       std::unexpected("Invalid scan duration 0s: durationSecs must be between 1 and 300")},
      {"scan_bluetooth_stream", R"({"durationSecs":3600})",
       std::unexpected("Invalid scan duration 3600s: durationSecs must be between 1 and 300")},
      {"send_bluetooth_data", R"({"data":"CEDE0","sendHex":true})", std::unexpected("Invalid hex: Odd number of digits")},
      {"send_bluetooth_data", R"({"data":"CE DE 01","sendHex":true})", std::unexpected("传输层未初始化")},
      {"receive_bluetooth_data", "{}", std::unexpected("No connected device")},
      {"get_bluetooth_status", "{}", Json(false)},
      {"disconnect_bluetooth", "{}", Json(nullptr)},
  };
  // All cases share one fixture and run in order; the single disconnect case is the last and
  // accounts for the one event expected below.
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.want) << c.command << " " << c.args;
  // A disconnect that succeeded says so, even with nothing to close.
  EXPECT_EQ(app->events_named("bluetooth_disconnect").size(), 1u);
}

// What the page reads above, with the code a caller branches on and the link the log names.
TEST_F(BluetoothRows, ErrorsCarryACodeAndTheLink) {
  constexpr const char* kNotFound = "连接失败: Device AA not found in adapter cache. Please scan first and retry";
  // Calls the functions directly, since a row's answer carries only the message. An error holds a
  // code, that message and a log text. The log text names the device when one was asked for, only
  // "Bluetooth" when there is no link, and is empty for bad input.
  struct Case {
    const char* what;
    Unit got;
    Error want;
  } cases[] = {
      {"connect refused by the adapter",
       run_to_completion(connect_bluetooth({"AA", std::nullopt, std::nullopt, std::nullopt}, app, links)),
       {ErrorCode::Io, kNotFound, std::string("Bluetooth AA: ") + kNotFound}},
      {"send without a link", run_to_completion(send_bluetooth_data("CE", true, *links)),
       {ErrorCode::NotConnected, "传输层未初始化", "Bluetooth: 传输层未初始化"}},
      {"send of bad hex", run_to_completion(send_bluetooth_data("C", true, *links)),
       {ErrorCode::InvalidArgument, "Invalid hex: Odd number of digits", ""}},
      {"scan of no time", run_to_completion(scan_bluetooth_stream(0, app, services->bluetooth)),
       {ErrorCode::InvalidArgument, "Invalid scan duration 0s: durationSecs must be between 1 and 300", ""}},
  };
  for (const auto& c : cases) {
    // Stops here if the call succeeded, because reading the error of a result that holds a value
    // is undefined.
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error(), c.want) << c.what;
  }
  // Kept out of the table because its result carries an optional string and does not fit the
  // `Unit` field.
  const auto received = run_to_completion(receive_bluetooth_data(services->bluetooth));
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), (Error{ErrorCode::NotConnected, "No connected device", ""}));
}

}  // namespace
}  // namespace app_lib::api
