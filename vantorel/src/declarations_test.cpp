/*
 * Pins the TypeScript text that the export registry produces for the link records, enums and
 * constants. The tests read one global registry that is already filled when they start, so a
 * declaration has to register itself at load to be seen here. One test looks for names, one
 * compares whole definitions, and one checks the order and size of a long enum through a few
 * fragments of its text.
 */
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/ts_export.hpp"

namespace vantorel {
namespace {

// Returns the text of the first entry with this name. An unknown name gives a marker text instead
// of an empty one, so a failed comparison shows that the registration is absent rather than that
// the text differs.
std::string definition(std::string_view name) {
  for (const auto* d : app_lib::base::REGISTRY.entries())
    if (d->name == name) return d->definition();
  return "<not registered: " + std::string(name) + ">";
}

TEST(LinkDeclarations, LinkRecordsRegisterAtLoad) {
  // The transparent comparator lets contains() take the C strings below without building a
  // std::string for each lookup.
  std::set<std::string, std::less<>> names;
  for (const auto* d : app_lib::base::REGISTRY.entries()) names.insert(std::string(d->name));
  // EXPECT rather than ASSERT, so one run reports all the absent names.
  for (const char* want : {"SerialSend", "SerialAction", "SerialPortState", "SerialCfg", "AnsiColor", "AnsiState",
                           "TransportData", "SerialConfig", "TextSegment", "DataSource", "LISTEN_TRANSPORT_NAME",
                           "BluetoothConnectConfig", "ConnectionStatus", "TransportConfig",
                           "LISTEN_TRANSPORT_STATUS"})
    EXPECT_TRUE(names.contains(want)) << want;
}

// Spaces, line breaks and member order all count here, so a change to the generator or to a
// record's fields has to be matched in this table. Enum labels are the snake-case member names, as
// in WiFi to "wi_fi" and OpenFail to "open_fail". A nullable field starts as null, and since the
// constructors test for undefined, a null passed in init still overrides the default.
TEST(LinkDeclarations, DeclarationsAreByteExact) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"DataSource",
       "export enum DataSource {\n  Serial = 0,\n  Bluetooth = 1,\n  WiFi = 2,\n  Http = 3,\n}\n\n"
       "export const DataSourceMeta = {\n"
       "  [DataSource.Serial]: { label: \"serial\", code: 0 },\n"
       "  [DataSource.Bluetooth]: { label: \"bluetooth\", code: 1 },\n"
       "  [DataSource.WiFi]: { label: \"wi_fi\", code: 2 },\n"
       "  [DataSource.Http]: { label: \"http\", code: 3 },\n"
       "} as const;"},
      {"TransportConfig",
       "export class TransportConfig {\n  source: DataSource = DataSource.Serial;\n  serial: SerialConfig | null = null;\n"
       "  bluetooth: BluetoothConnectConfig | null = null;\n\n"
       "  constructor(init?: Partial<TransportConfig>) {\n    if (!init) return;\n"
       "    if (init.source !== undefined) this.source = init.source;\n"
       "    if (init.serial !== undefined) this.serial = init.serial;\n"
       "    if (init.bluetooth !== undefined) this.bluetooth = init.bluetooth;\n  }\n}"},
      {"TransportData",
       "export class TransportData {\n  source: DataSource = DataSource.Serial;\n  datatime: string = \"\";\n  segments: Array<TextSegment> = [];\n"
       "  hex: string = \"\";\n  id: number = 0;\n  time_diff: string = \"\";\n  direction: string = \"\";\n\n"
       "  constructor(init?: Partial<TransportData>) {\n    if (!init) return;\n"
       "    if (init.source !== undefined) this.source = init.source;\n"
       "    if (init.datatime !== undefined) this.datatime = init.datatime;\n"
       "    if (init.segments !== undefined) this.segments = init.segments;\n"
       "    if (init.hex !== undefined) this.hex = init.hex;\n"
       "    if (init.id !== undefined) this.id = init.id;\n"
       "    if (init.time_diff !== undefined) this.time_diff = init.time_diff;\n"
       "    if (init.direction !== undefined) this.direction = init.direction;\n  }\n}"},
      {"SerialCfg",
       "export class SerialCfg {\n  show_datatime: boolean = false;\n  show_hex: boolean = false;\n"
       "  send_hex: boolean = false;\n  add_crlf: boolean = false;\n  data_list: Array<SerialSend> = [];\n\n"
       "  constructor(init?: Partial<SerialCfg>) {\n    if (!init) return;\n"
       "    if (init.show_datatime !== undefined) this.show_datatime = init.show_datatime;\n"
       "    if (init.show_hex !== undefined) this.show_hex = init.show_hex;\n"
       "    if (init.send_hex !== undefined) this.send_hex = init.send_hex;\n"
       "    if (init.add_crlf !== undefined) this.add_crlf = init.add_crlf;\n"
       "    if (init.data_list !== undefined) this.data_list = init.data_list;\n  }\n}"},
      {"SerialSend",
       "export class SerialSend {\n  label: string = \"\";\n  send_hex: boolean = false;\n  add_crlf: boolean = false;\n"
       "  name: string = \"\";\n\n  constructor(init?: Partial<SerialSend>) {\n    if (!init) return;\n"
       "    if (init.label !== undefined) this.label = init.label;\n"
       "    if (init.send_hex !== undefined) this.send_hex = init.send_hex;\n"
       "    if (init.add_crlf !== undefined) this.add_crlf = init.add_crlf;\n"
       "    if (init.name !== undefined) this.name = init.name;\n  }\n}"},
      {"SerialAction",
       "export enum SerialAction {\n  None = 0,\n  Opened = 1,\n  Closed = 2,\n  OpenFail = 3,\n}\n\n"
       "export const SerialActionMeta = {\n  [SerialAction.None]: { label: \"none\", code: 0 },\n"
       "  [SerialAction.Opened]: { label: \"opened\", code: 1 },\n"
       "  [SerialAction.Closed]: { label: \"closed\", code: 2 },\n"
       "  [SerialAction.OpenFail]: { label: \"open_fail\", code: 3 },\n} as const;"},
      {"AnsiState",
       "export class AnsiState {\n  fg: number = 0;\n  bg: number = 0;\n  bold: boolean = false;\n  dim: boolean = false;\n"
       "  underline: boolean = false;\n\n  constructor(init?: Partial<AnsiState>) {\n    if (!init) return;\n"
       "    if (init.fg !== undefined) this.fg = init.fg;\n    if (init.bg !== undefined) this.bg = init.bg;\n"
       "    if (init.bold !== undefined) this.bold = init.bold;\n    if (init.dim !== undefined) this.dim = init.dim;\n"
       "    if (init.underline !== undefined) this.underline = init.underline;\n  }\n}"},
      {"LISTEN_TRANSPORT_NAME", "export const LISTEN_TRANSPORT_NAME: string = \"transport_data\";"},
      {"LISTEN_TRANSPORT_STATUS", "export const LISTEN_TRANSPORT_STATUS: string = \"transport_status\";"},
  };
  // The name is printed with a mismatch because several of the texts look much alike.
  for (const auto& c : cases) EXPECT_EQ(definition(c.name), c.text) << c.name;
}

// The values are not ascending in declaration order, so a generator that sorted by value would put
// Bold = 1 right after Reset = 0 instead of after BgBrightWhite = 107.
TEST(LinkDeclarations, AnsiColorKeepsDeclarationOrderNotValueOrder) {
  const auto text = definition("AnsiColor");
  EXPECT_TRUE(text.starts_with("export enum AnsiColor {\n  Reset = 0,\n  Black = 30,\n"));
  // Both members sit in one search text, so finding it proves that they are neighbours and not
  // just present.
  const auto bg_bright_white = text.find("  BgBrightWhite = 107,\n  Bold = 1,\n");
  EXPECT_NE(bg_bright_white, std::string::npos);
  // This fragment spans the end of the enum and the start of its Meta table, which shows that
  // Reverse is the last member and that the table starts again from Reset.
  EXPECT_NE(text.find("  Reverse = 7,\n}\n\nexport const AnsiColorMeta = {\n  [AnsiColor.Reset]: { label: \"reset\", code: 0 },"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("  [AnsiColor.Reverse]: { label: \"reverse\", code: 7 },\n} as const;"));
  // The two opening lines give 2 line breaks, the 38 members give 38 in the enum and 38 in the
  // table, and the closing brace with its blank line gives 2, which makes 80. The last line ends
  // without one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 80);  // 38 members, twice
}

}  // namespace
}  // namespace vantorel
