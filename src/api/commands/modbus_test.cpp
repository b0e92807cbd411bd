// The Modbus rows of the command table as the dispatcher calls them: argument keys and refusals,
// the safe-startup gate of the RTU tools, and the stores' listing and edits.
#include "api/commands/modbus.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "api/commands/link_test_support.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "sim/native/simulator.hpp"

namespace app_lib::api {
namespace {

using base::testing::FakeAppHandle;

using testing::call_row;
// A plain function pointer, so the rows below read as call(state, command, arguments).
constexpr auto call = call_row;

// Each case gives a state, a command and its JSON, and expects one exact error, as the page shows
// these texts. The port 70000 is refused while the arguments are read, so no server starts and the
// later stop case still finds none running. The array form of the client request shows that its
// fields may also come by position.
TEST(ModbusCommandRows, ReadArgumentsAndGateTheRtuTools) {
  const auto app = std::make_shared<FakeAppHandle>();
  // Two states that differ in startup mode alone: the RTU cases are refused under invalid, while
  // the TCP request gets as far as its address check under both.
  const ManagedState production{app, testing::production(), nullptr};
  const ManagedState invalid{app, testing::invalid_mode(), nullptr};
  struct Case {
    const ManagedState* state;
    const char* command;
    const char* args;
    CommandResult want;
  } cases[] = {
      {&production, "set_modbus_server_data", R"({"regType":"Holding","address":1,"value":2})",
       std::unexpected("invalid args `regType` for command `set_modbus_server_data`: unknown variant `Holding`, "
                       "expected one of `Coil`, `DiscreteInput`, `InputRegister`, `HoldingRegister`")},
      {&production, "set_modbus_server_data", R"({"regType":3,"address":1,"value":2})",
       std::unexpected("invalid args `regType` for command `set_modbus_server_data`: invalid type: integer `3`, "
                       "expected variant identifier")},
      {&production, "set_modbus_rtu_server_data", R"({"regType":"Coil","address":65536,"value":1})",
       std::unexpected("invalid args `address` for command `set_modbus_rtu_server_data`: invalid value: integer "
                       "`65536`, expected u16")},
      {&production, "start_modbus_server", R"({"port":70000})",
       std::unexpected("invalid args `port` for command `start_modbus_server`: invalid value: integer `70000`, "
                       "expected u16")},
      {&invalid, "start_modbus_rtu_server", R"({"port":"/dev/ttyUSB0","baud":9600,"unitId":1})",
       std::unexpected("Modbus RTU serial I/O is disabled for Rovaline safe startup")},
      {&invalid, "modbus_rtu_client_request",
       R"({"req":{"port":"/dev/ttyUSB0","baud":9600,"unit_id":1,"function_code":3,"address":0,"quantity":1}})",
       std::unexpected("Modbus RTU serial I/O is disabled for Rovaline safe startup")},
      {&production, "modbus_client_request",
       R"({"req":{"host":"localhost","port":502,"unit_id":1,"function_code":3,"address":0,"quantity":1}})",
       std::unexpected("Invalid address: invalid socket address syntax")},
      {&invalid, "modbus_client_request", R"({"req":["localhost",502,1,3,0,1,null]})",
       std::unexpected("Invalid address: invalid socket address syntax")},
      {&production, "modbus_client_request", R"({"req":{"host":"127.0.0.1","port":502,"unit_id":1}})",
       std::unexpected("invalid args `req` for command `modbus_client_request`: missing field `function_code`")},
      {&production, "stop_modbus_server", "{}", std::unexpected("Server is not running")},
      {&invalid, "stop_modbus_rtu_server", "{}", std::unexpected("RTU Server is not running")},
  };
  // EXPECT lets the remaining cases run after a failure, and the message names the command and
  // arguments that failed.
  for (const auto& c : cases) EXPECT_EQ(call(*c.state, c.command, c.args), c.want) << c.command << " " << c.args;
}

TEST(ModbusCommandRows, EditsAndListsEachServersOwnStore) {
  const auto app = std::make_shared<FakeAppHandle>();
  const ManagedState state{app, testing::production(), nullptr};
  // The value 7 is written to a one-bit table on purpose: the listing below must show it as 1,
  // whereas the holding register keeps its full 65535.
  ASSERT_EQ(call(state, "set_modbus_server_data", R"({"regType":"DiscreteInput","address":4,"value":7})"), Json(nullptr));
  ASSERT_EQ(call(state, "set_modbus_server_data", R"({"regType":"HoldingRegister","address":10,"value":65535})"),
            Json(nullptr));
  // This coil goes to the RTU store only; the checks below look for it in both listings.
  ASSERT_EQ(call(state, "set_modbus_rtu_server_data", R"({"regType":"Coil","address":2,"value":1})"), Json(nullptr));

  auto tcp = call(state, "get_modbus_server_data", "{}");
  ASSERT_TRUE(tcp);
  // Compares whole entries as parsed JSON, so a match needs the table, the address and the value
  // together, wherever the entry stands in the list.
  const auto has = [](const Json& list, const char* entry) {
    return std::find(list.begin(), list.end(), Json::parse(entry)) != list.end();
  };
  EXPECT_TRUE(has(*tcp, R"({"reg_type":"DiscreteInput","address":4,"value":1})")) << tcp->dump();
  EXPECT_TRUE(has(*tcp, R"({"reg_type":"HoldingRegister","address":10,"value":65535})")) << tcp->dump();
  EXPECT_FALSE(has(*tcp, R"({"reg_type":"Coil","address":2,"value":1})")) << "the stores are not apart";
  // The first 12 characters of an entry are {"reg_type": and so this pins both the snake_case key
  // and its place at the front, which a comparison of parsed values might not notice.
  EXPECT_EQ(tcp->front().dump().substr(0, 12), R"({"reg_type":)");

  auto rtu = call(state, "get_modbus_rtu_server_data", "{}");
  ASSERT_TRUE(rtu);
  EXPECT_TRUE(has(*rtu, R"({"reg_type":"Coil","address":2,"value":1})")) << rtu->dump();
  // The handle records what is sent to the page. Edits made through the commands must leave it
  // empty, or the page would be told of its own change as if it came from the bus.
  EXPECT_TRUE(app->events().empty()) << "an edit from the page is no master's request";
}

// The servers' state belongs to the services the state was built with, not to the process.
TEST(ModbusCommandRows, EachOwnerHasServersOfItsOwn) {
  // Both states share one app handle, so any difference between them comes from their services.
  const auto app = std::make_shared<FakeAppHandle>();
  const ManagedState one{app, testing::production(), nullptr};
  const ManagedState other{app, testing::production(), nullptr};
  ASSERT_EQ(call(one, "set_modbus_server_data", R"({"regType":"Coil","address":3,"value":1})"), Json(nullptr));
  // The untouched state is compared with a newly made one instead of a literal list, so the test
  // does not depend on what a new store holds.
  EXPECT_EQ(call(other, "get_modbus_server_data", "{}"), call(ManagedState{}, "get_modbus_server_data", "{}"));
  // Guards the comparison above: it would also pass if the edit had reached no store at all.
  EXPECT_NE(call(one, "get_modbus_server_data", "{}"), call(other, "get_modbus_server_data", "{}"));

  // Port 0 lets the system pick a free port, so the test cannot collide with a server already on
  // the machine.
  ASSERT_EQ(call(one, "start_modbus_server", R"({"port":0})"), Json(nullptr));
  EXPECT_EQ(call(other, "get_modbus_server_status", "{}"), Json::parse(R"({"running":false,"port":null})"));
  // Asked while the first server is running: the other owner must neither see it nor be able to
  // stop it. The successful stop that follows shows it was still up.
  EXPECT_EQ(call(other, "stop_modbus_server", "{}"), std::unexpected(std::string("Server is not running")));
  EXPECT_EQ(call(one, "stop_modbus_server", "{}"), Json(nullptr));
}

// A page shown again asks whether its server still runs, and with which settings.
TEST(ModbusCommandRows, StatusTellsARunningServerAndItsSettings) {
  const auto app = std::make_shared<FakeAppHandle>();
  const ManagedState state{app, testing::production(), nullptr};
  const Json stopped_tcp = Json::parse(R"({"running":false,"port":null})");
  const Json stopped_rtu = Json::parse(R"({"running":false,"port":null,"baud":null,"unitId":null})");
  // The status is read before any start, then after a start and after a stop, so that a setting
  // left over from a run would show up as a difference from these stopped replies.
  EXPECT_EQ(call(state, "get_modbus_server_status", "{}"), stopped_tcp);
  EXPECT_EQ(call(state, "get_modbus_rtu_server_status", "{}"), stopped_rtu);

  ASSERT_EQ(call(state, "start_modbus_server", R"({"port":0})"), Json(nullptr));
  auto tcp = call(state, "get_modbus_server_status", "{}");
  ASSERT_TRUE(tcp);
  EXPECT_EQ((*tcp)["running"], true);
  // The chosen port cannot be known beforehand, so only its being above 0 is checked; a status
  // that repeated the requested 0 would fail.
  EXPECT_GT((*tcp)["port"].get<int>(), 0) << "the port the system chose for port 0";
  ASSERT_EQ(call(state, "stop_modbus_server", "{}"), Json(nullptr));
  EXPECT_EQ(call(state, "get_modbus_server_status", "{}"), stopped_tcp);

  // Supplies a port the RTU server can open without hardware. It is a local of the test, so it
  // stays in place until after the server has been stopped.
  sim::native::DeviceSimulator bus(std::make_unique<sim::native::SilentProfile>());
  // The doubled braces are fmt's escape for literal ones; only the single pair is replaced, by the
  // simulator's port.
  const auto start = fmt::format(R"({{"port":"{}","baud":19200,"unitId":5}})", bus.port());
  ASSERT_EQ(call(state, "start_modbus_rtu_server", start.c_str()), Json(nullptr));
  // Baud 19200 and unit 5 must come back exactly as given, under the camelCase key unitId.
  EXPECT_EQ(call(state, "get_modbus_rtu_server_status", "{}"),
            (Json{{"running", true}, {"port", bus.port()}, {"baud", 19200}, {"unitId", 5}}));
  ASSERT_EQ(call(state, "stop_modbus_rtu_server", "{}"), Json(nullptr));
  // After the stop all three settings are null again, not just the running flag false.
  EXPECT_EQ(call(state, "get_modbus_rtu_server_status", "{}"), stopped_rtu);
}

}  // namespace
}  // namespace app_lib::api
