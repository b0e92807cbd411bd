// Golden texts of the exported declarations as the front end receives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "protocol/types/command.hpp"
#include "protocol/types/device.hpp"
#include "protocol/types/field.hpp"
#include "protocol/types/ota_v1.hpp"
#include "protocol/types/region.hpp"
#include "protocol/types/rtu.hpp"
#include "protocol/types/rtu_ir.hpp"
#include "protocol/types/state.hpp"

namespace app_lib::protocol::types {
namespace {

// Collects the registry into a map from name to declaration text so that tests can look a type up
// by name. emplace keeps the first entry when a name repeats, so a double registration would not
// show here; the order test compares the plain list and does catch it. The map sorts by name, so
// registration order is lost as well.
std::map<std::string, std::string> registered() {
  std::map<std::string, std::string> out;
  for (const auto* e : base::REGISTRY.entries()) out.emplace(std::string(e->name), e->definition());
  return out;
}

// Splits on line feeds and drops them. Blank lines stay as empty strings, which the index checks
// below rely on, but a line feed at the very end adds no element: "a" and "a\n" both give one
// line. A trailing line feed therefore has to be tested on the text itself.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Pins both the set of exported names and their order. A type registered but not listed, listed
// but not registered, or registered twice makes the two vectors differ. The block from Sensor to
// UartCfg repeats the order of the registration lines in field.cpp, so moving a line there means
// moving its name here.
TEST(Declarations, RegistryHoldsEveryRecordOnceInFamilyOrder) {
  const std::vector<std::string_view> expected = {
      // RTU configuration
      "RtuAnalogMonitorMode", "RtuEventConfig", "ScriptEventTrigger", "RtuLinkageRule", "RtuAnalogConfig",
      "RtuNodeType", "RtuAnalogEvent", "RtuAnalogChangeFlag", "RtuEventSourceIndex", "RtuOutputEvent",
      "RtuRelayRestoreMode", "RtuRelayAction", "RtuDiscreteMonitorMode", "RtuInputConfig", "RtuInputEvent",
      "RtuDiscreteChangeFlag", "RtuRelayConfig",
      // catalogues
      "Command", "DeviceType",
      // configuration parameter records
      "Sensor", "DtuRoundField", "TimeoutConfig", "ScriptLinkTest", "Script", "DtuRoundConfig", "Extend", "BaseInfo",
      "MulticastTxSchedule", "Multiast", "DebugParam", "DtuRoundStatus", "Lorawan", "SensorData", "DtuRoundTask",
      "Rx2", "Channel", "ProtocolParam", "ScriptPort", "Window", "Version", "DtuRoundCapabilities", "Bluetooth",
      "DtuCollectionMode", "EventConfig", "DtuRoundResult", "LorawanLinkTest", "DtuHeartbeat", "UartConfig",
      "DeviceConfig", "LinkTest", "ScriptLinkTestItem", "UartCfg",
      // region, protocol state
      "LorawanRegion", "CommandData", "PendingCommand", "ErrorInfo", "DeviceState",
      // OTA
      "OtaV1PackageParseResult", "OtaState", "OtaStatus", "OtaProgress", "OtaParam",
      // RTU rule program
      "RtuIrOpKind", "RtuIrChain", "RtuIrProgram", "RtuIrTriggerEdge", "RtuIrKeyKind", "RtuIrExecMode",
      "RtuIrCompareOp", "RtuIrBlob", "RtuIrScriptResultMode", "RtuIrOp", "RtuIrSetVarOp", "RtuIrTriggerSourceKind",
      "RtuIrDelayMode", "RtuIrLogLevel", "RtuIrTriggerKind", "RtuIrValueRefKind", "RtuIrTrigger", "RtuIrRelayAction",
      "RtuIrValueRef", "RtuIrMatchMode", "RtuIrPayloadMode", "RtuIrValueType", "RtuIrDataFormat", "RtuIrVarDef"};
  auto entries = base::REGISTRY.entries();
  // The registry hands out its entries in the opposite order to the expected list, so they are
  // turned round first. Without this step the list would start with RtuIrVarDef instead of
  // RtuAnalogMonitorMode.
  std::reverse(entries.begin(), entries.end());
  std::vector<std::string_view> names;
  for (const auto* e : entries) names.push_back(e->name);
  EXPECT_EQ(names, expected);
}

// Checks this long export by its shape, by fixed positions and by sample rows instead of comparing
// the whole text. Both the enum part and the table part follow the row order of OVTOOLS_COMMANDS.
TEST(Declarations, CommandEnumAndMetaTable) {
  const std::string text = registered().at("Command");
  const auto lines = lines_of(text);
  // The sum spells out the layout: enum opening, 79 enumerators, closing brace, blank line, table
  // opening, 79 rows and table closing, 163 lines in all. It is an ASSERT because the checks below
  // index the vector directly and would read past the end of a shorter one.
  ASSERT_EQ(lines.size(), 1u + 79 + 1 + 1 + 1 + 79 + 1);
  EXPECT_EQ(lines[0], "export enum Command {");
  EXPECT_EQ(lines[1], "  AnyOrder = 0,");
  // The opening takes index 0, so the n-th enumerator sits at index n and the last of the 79 at
  // index 79. A new table row shifts this index and the ones after it.
  EXPECT_EQ(lines[79], "  Batch = 255,");
  EXPECT_EQ(lines[80], "}");
  EXPECT_EQ(lines[81], "");
  EXPECT_EQ(lines[82], "export const CommandMeta = {");
  // The first table row comes after the 79 enumerators and four other lines, hence index 83. Its
  // code field is printed last, behind the descriptive fields.
  EXPECT_EQ(lines[83], "  [Command.AnyOrder]: { length: \"245\", name: \"任意指令\", label: \"any_order\", code: 0 },");
  EXPECT_EQ(lines.back(), "} as const;");
  EXPECT_NE(text.back(), '\n');
  // 132 comes before 56: the DTU-round codes follow TimeoutOrder.
  EXPECT_NE(text.find("\n  TimeoutOrder = 132,\n  DtuRoundCapabilities = 56,\n"), std::string::npos);
  // The samples include Bluetooth for its different length key and RxContiunous for its exact
  // spelling, so renaming that variant in the table changes the export and fails here.
  for (const char* row : {
           "  [Command.Bluetooth]: { len: \"20\", name: \"蓝牙\", label: \"bluetooth\", code: 74 },",
           "  [Command.ItermScript]: { length: \"40\", name: \"脚本\", label: \"iterm_script\", code: 48 },",
           "  [Command.RxContiunous]: { length: \"1\", name: \"RX连续\", label: \"rx_contiunous\", code: 121 },",
           "  [Command.DtuRoundResult]: { length: \"48\", name: \"DTU采集结果\", label: \"dtu_round_result\", code: 61 },",
           "  [Command.Batch]: { length: \"245\", name: \"批次\", label: \"batch\", code: 255 },",
       }) {
    // Looks for the complete line at any position, indentation and closing comma included. The row
    // is added to the message because the loop would otherwise not tell which sample is absent.
    EXPECT_NE(std::find(lines.begin(), lines.end(), row), lines.end()) << row;
  }
  // The spaces and colon in the pattern matter: " len: " matches the short key but not " length:
  // ", where other letters follow len. A second row with the short key would raise the count to 2
  // and fail.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" len: ") != l.npos; }), 1);
}

TEST(Declarations, DeviceTypeEnumAndMetaTable) {
  const std::string text = registered().at("DeviceType");
  const auto lines = lines_of(text);
  // The same layout with 34 rows gives 73 lines, and the ASSERT again guards the fixed indexes
  // that follow.
  ASSERT_EQ(lines.size(), 1u + 34 + 1 + 1 + 1 + 34 + 1);
  EXPECT_EQ(lines[1], "  Idle = 0,");
  // Sos closes the enum although its code 52 is below the 55 of Q117, because the position follows
  // the table and not the code.
  EXPECT_EQ(lines[34], "  Sos = 52,");
  // Index 37 is reached after 34 enumerators plus the enum opening, its closing brace and the
  // blank line.
  EXPECT_EQ(lines[37], "export const DeviceTypeMeta = {");
  // The samples differ in category and heartbeat command, so a swapped column would show.
  // SoundLightAlarm is the one row that uses DataPush, and At is the one with the category AT.
  for (const char* row : {
           "  [DeviceType.Idle]: { category: \"status\", heartbeat_cmd: \"DevType\", name: \"未知设备\", label: \"idle\", code: 0 },",
           "  [DeviceType.DtuM6]: { category: \"standard\", heartbeat_cmd: \"ItermHeart\", name: \"DTU\", label: \"dtu_m6\", code: 23 },",
           "  [DeviceType.SoundLightAlarm]: { category: \"control\", heartbeat_cmd: \"DataPush\", name: \"声光报警器\", label: \"sound_light_alarm\", code: 54 },",
           "  [DeviceType.At]: { category: \"AT\", heartbeat_cmd: \"DevType\", name: \"AT\", label: \"at\", code: 50 },",
       }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), row), lines.end()) << row;
  }
  EXPECT_EQ(lines.back(), "} as const;");
}

// Compares whole texts byte for byte, so a change of indentation, spacing or punctuation in the
// exporter shows up here even when the TypeScript would mean the same.
TEST(Declarations, SmallRecordsWholeText) {
  const auto all = registered();
  // The samples cover several forms: classes with defaults and a constructor (Rx2), interfaces
  // without either (PendingCommand), enums with a table (ScriptPort) and enums without one
  // (DtuCollectionMode). The constructors test for undefined and not for truthiness, so passing
  // false really does override the true default of transparent_enable. RtuAnalogChangeFlag also
  // pins combined flags: RangeAlarm is 1 | 2 = 3 and All is 1 | 2 | 4 = 7, printed in declaration
  // order and not by value.
  const std::map<std::string, std::string> golden = {
      {"Rx2",
       "export class Rx2 {\n  channel: number = 0;\n  sf: number = 0;\n\n  constructor(init?: Partial<Rx2>) {\n"
       "    if (!init) return;\n    if (init.channel !== undefined) this.channel = init.channel;\n"
       "    if (init.sf !== undefined) this.sf = init.sf;\n  }\n}"},
      {"UartConfig",
       "export class UartConfig {\n  transparent_enable: boolean = true;\n  wait_delay: number = 0;\n"
       "  power_wait_time: number = 0;\n  cfg: Array<UartCfg> = [];\n\n  constructor(init?: Partial<UartConfig>) {\n"
       "    if (!init) return;\n    if (init.transparent_enable !== undefined) this.transparent_enable = init.transparent_enable;\n"
       "    if (init.wait_delay !== undefined) this.wait_delay = init.wait_delay;\n"
       "    if (init.power_wait_time !== undefined) this.power_wait_time = init.power_wait_time;\n"
       "    if (init.cfg !== undefined) this.cfg = init.cfg;\n  }\n}"},
      {"ScriptPort",
       "export enum ScriptPort {\n  RS485 = 0,\n  RS232 = 1,\n  LORA = 2,\n}\n\nexport const ScriptPortMeta = {\n"
       "  [ScriptPort.RS485]: { label: \"RS485\", code: 0 },\n  [ScriptPort.RS232]: { label: \"RS232\", code: 1 },\n"
       "  [ScriptPort.LORA]: { label: \"LORA\", code: 2 },\n} as const;"},
      {"DtuCollectionMode", "export enum DtuCollectionMode {\n  Independent = 0,\n  Combined = 1,\n}"},
      {"PendingCommand",
       "export interface PendingCommand {\n  buff: Array<number>;\n  sent_command: Array<Command>;\n"
       "  description: Array<string>;\n  timeout_ms: number;\n  max_retries: number;\n  current_retry: number;\n}"},
      {"ErrorInfo",
       "export class ErrorInfo {\n  command: number = 0;\n  error_code: number = 0;\n\n"
       "  constructor(init?: Partial<ErrorInfo>) {\n    if (!init) return;\n"
       "    if (init.command !== undefined) this.command = init.command;\n"
       "    if (init.error_code !== undefined) this.error_code = init.error_code;\n  }\n}"},
      {"RtuEventConfig",
       "export interface RtuEventConfig {\n  relays: Array<RtuRelayConfig>;\n  analogs: Array<RtuAnalogConfig>;\n"
       "  inputs: Array<RtuInputConfig>;\n  heartbeat_interval: number;\n}"},
      {"RtuLinkageRule",
       "export interface RtuLinkageRule {\n  enable: boolean;\n  source_index: RtuEventSourceIndex;\n"
       "  action: RtuRelayAction;\n  change_flags: number;\n}"},
      {"RtuAnalogChangeFlag",
       "export enum RtuAnalogChangeFlag {\n  None = 0,\n  HighAlarm = 1,\n  LowAlarm = 2,\n  DeltaAlarm = 4,\n"
       "  RangeAlarm = 3,\n  All = 7,\n}"},
      {"LorawanRegion",
       "export enum LorawanRegion {\n  As923 = 0,\n  Au915 = 1,\n  Cn470 = 2,\n  Cn779 = 3,\n  Eu433 = 4,\n"
       "  Eu868 = 5,\n  Kr920 = 6,\n  In865 = 7,\n  Us915 = 8,\n  Ru864 = 9,\n  As923V1 = 16,\n  Cn470A = 18,\n"
       "  As923V2 = 32,\n  Cn470B = 34,\n  As923V3 = 48,\n}\n\nexport const LorawanRegionMeta = {\n"
       "  [LorawanRegion.As923]: { label: \"AS923-1\", code: 0 },\n  [LorawanRegion.Au915]: { label: \"AU915\", code: 1 },\n"
       "  [LorawanRegion.Cn470]: { label: \"CN470\", code: 2 },\n  [LorawanRegion.Cn779]: { label: \"CN779\", code: 3 },\n"
       "  [LorawanRegion.Eu433]: { label: \"EU433\", code: 4 },\n  [LorawanRegion.Eu868]: { label: \"EU868\", code: 5 },\n"
       "  [LorawanRegion.Kr920]: { label: \"KR920\", code: 6 },\n  [LorawanRegion.In865]: { label: \"IN865\", code: 7 },\n"
       "  [LorawanRegion.Us915]: { label: \"US915\", code: 8 },\n  [LorawanRegion.Ru864]: { label: \"RU864\", code: 9 },\n"
       "  [LorawanRegion.As923V1]: { label: \"AS923-2\", code: 16 },\n  [LorawanRegion.Cn470A]: { label: \"CN470A\", code: 18 },\n"
       "  [LorawanRegion.As923V2]: { label: \"AS923-3\", code: 32 },\n  [LorawanRegion.Cn470B]: { label: \"CN470B\", code: 34 },\n"
       "  [LorawanRegion.As923V3]: { label: \"AS923-4\", code: 48 },\n} as const;"},
      // Member names that C++ keeps as keywords are declared as written.
      {"RtuIrKeyKind", "export enum RtuIrKeyKind {\n  short = 1,\n  long = 2,\n}"},
      {"RtuIrPayloadMode", "export enum RtuIrPayloadMode {\n  fixed = 1,\n  template = 2,\n}"},
      {"RtuIrExecMode", "export enum RtuIrExecMode {\n  Sync = 1,\n  Async = 2,\n}"},
      {"RtuIrVarDef",
       "export class RtuIrVarDef {\n  id: number = 0;\n  name: string = \"\";\n"
       "  value_type: RtuIrValueType = RtuIrValueType.number;\n\n  constructor(init?: Partial<RtuIrVarDef>) {\n"
       "    if (!init) return;\n    if (init.id !== undefined) this.id = init.id;\n"
       "    if (init.name !== undefined) this.name = init.name;\n"
       "    if (init.value_type !== undefined) this.value_type = init.value_type;\n  }\n}"},
  };
  // at throws when a name is not registered, which ends the test, while a differing text is
  // recorded as a failure and the loop goes on to the next name.
  for (const auto& [name, text] : golden) EXPECT_EQ(all.at(name), text) << name;
}

// Field lines that carry a type of their own or a default the record declares.
TEST(Declarations, FieldLinesOfTheParameterRecords) {
  const auto all = registered();
  // Entries that join two or three lines with a line feed also pin that those fields are
  // neighbours in that order. Defaults such as period_s 60, timeout_ms 1000 and task_index 255
  // come from the initializers in field.hpp, so a change there has to be repeated here.
  const std::pair<const char*, const char*> cases[] = {
      {"CommandData", "  instr: Command = Command.AnyOrder;"},
      {"CommandData", "  description: string | null = null;"},
      {"CommandData", "  data: Array<number> = [];"},
      {"DeviceState", "  error: Array<ErrorInfo> = [];"},
      {"Lorawan", "  multicast: Multiast = new Multiast();"},
      {"Lorawan", "  freq_mode: boolean = false;\n  rx2: Rx2 = new Rx2();"},
      {"Multiast", "  tx_schedule: MulticastTxSchedule = new MulticastTxSchedule();"},
      {"DtuRoundConfig", "  mode: number = 0;\n  period_s: number = 60;"},
      {"DtuRoundTask", "  slave: number = 1;\n  function: number = 3;"},
      {"DtuRoundTask", "  count: number = 1;\n  timeout_ms: number = 1000;"},
      {"DtuRoundField", "  count: number = 1;"},
      {"DtuRoundStatus", "  test: boolean = false;\n  task_index: number = 255;"},
      {"ProtocolParam", "  script_events: Array<ScriptEventTrigger> = [];"},
      {"ProtocolParam", "  relays: Array<RtuRelayConfig> = [];"},
      {"LinkTest", "  lorawan: LorawanLinkTest = new LorawanLinkTest();\n  script: ScriptLinkTest = new ScriptLinkTest();"},
      {"OtaState", "  param: OtaParam = new OtaParam();"},
      {"OtaV1PackageParseResult", "  image_size: number | null = null;\n  transfer_size: number | null = null;\n"
                                  "  image_crc: number | null = null;"},
      {"OtaV1PackageParseResult", "  size_field_bytes: Array<number> = [];"},
      {"OtaProgress", "  current_block: number = 0;"},
      {"RtuIrTrigger", "  kind: RtuIrTriggerKind = RtuIrTriggerKind.timer;\n  source_kind: number = 0;"},
      {"RtuIrTrigger", "  threshold1: number = 0;"},
      {"RtuIrChain", "  trigger: RtuIrTrigger = new RtuIrTrigger();\n  ops: Array<RtuIrOp> = [];"},
      {"RtuIrOp", "  kind: RtuIrOpKind = RtuIrOpKind.if_condition;\n  compare: number = 0;\n"
                  "  left: RtuIrValueRef = new RtuIrValueRef();"},
      {"RtuIrOp", "  set_var_op: number = 0;\n  source: RtuIrValueRef = new RtuIrValueRef();"},
      {"RtuIrValueRef", "  kind: RtuIrValueRefKind = RtuIrValueRefKind.trigger_value;"},
      {"RtuIrProgram", "  version: number = 0;\n  vars: Array<RtuIrVarDef> = [];"},
  };
  for (const auto& [record, line] : cases) {
    // The added line feeds force a match on whole lines, so a fragment of a longer line does not
    // count. A field always has a line before it, at least the class opening, and a line after it.
    EXPECT_NE(all.at(record).find(std::string("\n") + line + "\n"), std::string::npos) << record << ": " << line;
  }
}

// The order is tested apart from the types and defaults, so a failure here points to a moved,
// added or removed member.
TEST(Declarations, ProtocolParamFieldOrder) {
  const auto lines = lines_of(registered().at("ProtocolParam"));
  std::vector<std::string> fields;
  // Starts behind the class opening and stops at the blank line before the constructor, so
  // constructor lines are not taken for fields. Two leading spaces are cut and the name ends at
  // the colon: in "  info: BaseInfo" the colon is at index 6, so substr(2, 4) yields "info".
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) fields.push_back(lines[i].substr(2, lines[i].find(':') - 2));
  // These 22 names repeat the member order of ProtocolParam in field.hpp; a new member there needs
  // its name at the same place here.
  EXPECT_EQ(fields, (std::vector<std::string>{"info", "lorawan", "uart", "script", "script_events", "dtu_round",
                                              "dtu_round_capabilities", "dtu_round_status", "dtu_round_result", "sensor",
                                              "bluetooth", "dtu_heartbeat", "timeout", "device_config", "extend",
                                              "event", "relays", "analogs", "inputs", "heartbeat_interval",
                                              "link_test", "any_buffer"}));
}

TEST(Declarations, OtaStatusIsOneUnionLine) {
  // This type is exported as a union of string literals, so its values are the names themselves
  // and there are no numbers or table to check.
  EXPECT_EQ(registered().at("OtaStatus"),
            "export type OtaStatus = \"Idle\" | \"Preparing\" | \"Sending\" | \"WaitingFlash\" | \"Success\" | "
            "\"LatestVersion\" | \"Failed\";");
}

TEST(Declarations, NoneEndsWithLineFeed) {
  for (const auto& [name, text] : registered()) {
    // back() on an empty string is undefined behaviour, so an empty text has to stop the test
    // before the next check.
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_NE(text.back(), '\n') << name;
  }
}

}  // namespace
}  // namespace app_lib::protocol::types
