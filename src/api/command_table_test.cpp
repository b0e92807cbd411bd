// The link rows of the command table, called as the dispatcher calls them: argument keys, readers'
// refusals and the safe-startup mode each row passes on.
#include "api/command_table.hpp"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "api/commands/link_test_support.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/run.hpp"
#include "vantorel/serial/listing.hpp"

namespace app_lib::api {
namespace {

using base::testing::run_to_completion;
using base::testing::FakeAppHandle;

// GoogleTest builds a new fixture for each test, so the events that app records never carry over
// from one test to the next.
class LinkCommandRows : public testing::LinkTest {
 protected:
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();

  // Takes the arguments as JSON text, so a case can be written just as a page would send it.
  CommandResult call(const ManagedState& state, std::string_view name, const char* args) {
    return testing::call_row(state, name, args);
  }
};

// The front end's command list is printed from the rows: a row whose argument or answer has no
// TypeScript declaration would have no entry there, and two arguments of one key one field.
TEST(CommandTable, EveryRowIsDeclaredForTheFrontEnd) {
  for (const CommandRow& row : command_table()) {
    EXPECT_NE(row.result_ts_type, nullptr) << row.name;
    // The set starts afresh for each row: keys must be unique within one command, while several
    // commands may share a key such as "config".
    std::set<std::string_view> keys;
    for (const auto& a : row.args) {
      EXPECT_NE(a.ts_type, nullptr) << row.name << " " << a.key;
      // insert reports false in second when the key is already there, which is how a repeated key
      // shows up.
      EXPECT_TRUE(keys.insert(a.key).second) << row.name << " " << a.key;
    }
  }
}

// Pins the run mode of the link and auto-detect rows, so moving one between Task and InPlace has
// to be a deliberate change here too.
TEST_F(LinkCommandRows, NamesAndRunModes) {
  const std::map<std::string, RunMode> want = {
      {"transport_connect", RunMode::Task},
      {"transport_disconnect", RunMode::Task},
      {"transport_send", RunMode::Task},
      {"transport_status", RunMode::Task},
      {"get_serial_connection_info", RunMode::Task},
      {"get_serial_ports", RunMode::InPlace},
      {"scan_serial_auto_detect_stream", RunMode::InPlace},
      {"cancel_serial_auto_detect", RunMode::InPlace},
  };
  // Only rows named in want are collected. Other commands can come and go freely, but a listed row
  // that is renamed or removed leaves a gap in got and fails the comparison.
  std::map<std::string, RunMode> got;
  for (const auto& r : command_table())
    if (want.contains(std::string(r.name))) got.emplace(std::string(r.name), r.mode);
  EXPECT_EQ(got, want);
}

// Refusals that start with "invalid args" come from the argument readers, the others from the
// command bodies: source 2 is a valid value to the reader and is turned down only by
// transport_connect itself. The cases also fix that a null optional argument reads as absent and
// that an unknown key, such as "ignored", does no harm.
TEST_F(LinkCommandRows, ArgumentsAreReadUnderTheirKeysAndRefusedWithTheReadersMessage) {
  // One state serves all the cases in turn. That works because none of them opens a link or starts
  // a scan that a later case could notice.
  const ManagedState state{app, testing::production(), nullptr};
  struct Case {
    const char* command;
    const char* args;
    // Holds either the JSON answer or the refusal text, so one comparison covers both kinds of
    // case.
    CommandResult want;
  } cases[] = {
      {"transport_connect", "{}",
       std::unexpected("invalid args `config` for command `transport_connect`: command transport_connect missing "
                       "required key config")},
      {"transport_connect", R"({"config":{"source":4}})",
       std::unexpected("invalid args `config` for command `transport_connect`: invalid value: 4, expected one of: 0, 1, 2, 3")},
      {"transport_connect", R"({"config":{"source":0,"serial":["p",1,8,1]}})",
       std::unexpected("invalid args `config` for command `transport_connect`: invalid length 4, expected struct "
                       "SerialConfig with 5 elements")},
      {"transport_connect", R"({"config":{"source":2}})", std::unexpected("其他错误: 暂不支持此数据源类型")},
      {"transport_status", R"({"source":null})", Json(false)},
      {"transport_status", R"({"source":"0"})",
       std::unexpected("invalid args `source` for command `transport_status`: invalid type: string \"0\", expected u8")},
      {"transport_send", R"({"data":"4142"})",
       std::unexpected("invalid args `sendHex` for command `transport_send`: command transport_send missing required key sendHex")},
      {"transport_send", R"({"data":"41","sendHex":true,"source":null})", std::unexpected("传输层未初始化")},
      {"transport_disconnect", R"({"ignored":1})", Json(nullptr)},
      {"get_serial_connection_info", "{}", Json::parse(R"({"connected":false,"port":null,"baud":null})")},
      {"scan_serial_auto_detect_stream", R"({"config":{"port":"","baud":9600,"data_bits":8,"stop_bits":1}})",
       std::unexpected("invalid args `config` for command `scan_serial_auto_detect_stream`: missing field `parity_bits`")},
      {"scan_serial_auto_detect_stream",
       R"({"config":{"port":"","baud":9600,"data_bits":8,"stop_bits":1,"parity_bits":0},"preferredBauds":[9600,-1]})",
       std::unexpected("invalid args `preferredBauds` for command `scan_serial_auto_detect_stream`: invalid value: "
                       "integer `-1`, expected u32")},
      {"cancel_serial_auto_detect", "{}", Json(nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(call(state, c.command, c.args), c.want) << c.command << " " << c.args;
}

TEST_F(LinkCommandRows, ListingAndAutoDetectFollowTheStartupMode) {
  // A fixed list with one USB port replaces the real enumeration, so the result does not depend on
  // the machine running the test.
  services->serial.ports.set_port_enumerator([] {
    return std::expected<std::vector<vantorel::serial::PortInfo>, std::string>(
        std::vector<vantorel::serial::PortInfo>{{"/dev/ttyACM0", vantorel::serial::PortInfo::Kind::Usb, 1, 2, {}, {}}});
  });
  // Both states share the fixture's app, so the event count further down covers the calls made
  // through either of them.
  const ManagedState production = state_of(app, testing::production());
  const ManagedState bound = state_of(app, testing::bound_to({"/dev/ttyACM0", 9600, 8, 1, 0}, false));
  EXPECT_EQ(call(production, "get_serial_ports", "{}"), Json::parse(R"(["/dev/ttyACM0"])"));
  // The enumerator would still offer the port; the empty list comes from the bound startup mode
  // alone.
  EXPECT_EQ(call(bound, "get_serial_ports", "{}"), Json::array());

  // In bound mode the scan is not refused: the caller still gets a session id, and the session is
  // reported as canceled through an event.
  const auto id = call(bound, "scan_serial_auto_detect_stream",
                       R"({"config":{"port":"","baud":9600,"data_bits":8,"stop_bits":1,"parity_bits":0}})");
  // These two are ASSERTs because the last check dereferences id and reads the first event.
  ASSERT_TRUE(id && id->is_number_unsigned());
  ASSERT_EQ(app->events().size(), 1u);
  // The event must carry the id that the call returned, which ties the cancellation to its
  // session.
  EXPECT_EQ(app->events()[0].payload, (Json{{"sessionId", *id}, {"canceled", true}}));
}

}  // namespace
}  // namespace app_lib::api
