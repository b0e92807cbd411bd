/*
 * Checks the TypeScript text generated for C++ enums and records, and the list that collects the
 * definitions. The fixture types are described by macros placed after each one, and TsType then
 * gives a name, a default value and a full definition to compare as exact strings. For the Probe
 * family a record is also written as JSON, so that declaration and writer are held against each
 * other. The remaining tests pass hand-made texts straight to the render functions, or fill a
 * Registry of their own.
 */
#include "base/ts_export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace ts_fixture {

// Values deliberately not ascending: declaration order must win.
enum class Kind : std::uint8_t { timer = 107, key = 1, long_press = 2 };
// The first name listed here is the enum's expected default, Kind.timer. No enumerator has the
// value 0, so a zeroed Kind would match no member.
OVTOOLS_TS_ENUM(Kind, timer, key, long_press)

struct Inner {
  int x = 0;
};
OVTOOLS_TS_CLASS(Inner, (x))

struct Item {
  bool on = false;
};
OVTOOLS_TS_INTERFACE(Item, (on))

struct Sample {
  std::optional<std::uint32_t> limit;
  std::optional<std::string> note;
  std::vector<Inner> inners;
  Kind kind = Kind::timer;
  // Same underlying type as Kind, yet it must come out as a plain number and not as the enum.
  std::uint8_t kind_code = 0;
  Inner inner;
  // This initialiser and the one of count differ from the defaults of their types (false and 0),
  // so the test can tell whether a class field takes its value from the struct or from the type.
  bool enabled = true;
  std::uint16_t count = 7;
  std::chrono::milliseconds wait{};
  std::vector<std::uint8_t> bytes;
  std::string text;
  double ratio = 0;
};
// The rendered field lines and constructor assignments are expected in the order of this list.
OVTOOLS_TS_CLASS(Sample, (limit, note, inners, kind, kind_code, inner, enabled, count, wait, bytes, text, ratio))

struct Holder {
  std::vector<Item> items;
  Kind kind = Kind::timer;
  std::optional<Inner> maybe;
};
OVTOOLS_TS_INTERFACE(Holder, (items, kind, maybe))

// The same fields under each JSON style: the declaration must name what the writer writes.
struct Probe {
  // The names have two words so that the styles differ visibly: dev_eui stays as it is in one and
  // becomes devEui in the others.
  std::string dev_eui;
  std::optional<std::uint8_t> device_type;
  std::vector<std::uint32_t> preferred_bauds;
};
// Adds no fields: a distinct type is needed because the JSON style is attached per type, while the
// listed members are the inherited ones.
struct ProbeNull : Probe {};
struct ProbeOmit : Probe {};
OVTOOLS_TS_RECORD(Probe, ::app_lib::base::json_as_declared, (dev_eui, device_type, preferred_bauds))
OVTOOLS_TS_RECORD(ProbeNull, ::app_lib::base::json_camel_case, (dev_eui, device_type, preferred_bauds))
OVTOOLS_TS_RECORD(ProbeOmit, ::app_lib::base::json_camel_case_omit_absent, (dev_eui, device_type, preferred_bauds))

}  // namespace ts_fixture

namespace app_lib::base {
namespace {

TEST(TsTypeNames, BuiltInsContainersAndRecords) {
  // Holds the produced name and default beside the expected ones, so one loop can check every row.
  struct Case {
    std::string name, def, want_name, want_def;
  };
  const Case cases[] = {
      {TsType<std::int8_t>::ts_name(), TsType<std::int8_t>::ts_default(), "number", "0"},
      {TsType<std::uint64_t>::ts_name(), TsType<std::uint64_t>::ts_default(), "number", "0"},
      {TsType<float>::ts_name(), TsType<float>::ts_default(), "number", "0"},
      {TsType<std::chrono::seconds>::ts_name(), TsType<std::chrono::seconds>::ts_default(), "number", "0"},
      {TsType<bool>::ts_name(), TsType<bool>::ts_default(), "boolean", "false"},
      {TsType<std::string>::ts_name(), TsType<std::string>::ts_default(), "string", "\"\""},
      {TsType<std::vector<std::uint8_t>>::ts_name(), TsType<std::vector<std::uint8_t>>::ts_default(), "Array<number>", "[]"},
      {TsType<std::optional<std::string>>::ts_name(), TsType<std::optional<std::string>>::ts_default(), "string | null", "null"},
      {TsType<std::optional<ts_fixture::Inner>>::ts_name(), TsType<std::optional<ts_fixture::Inner>>::ts_default(), "Inner | null", "null"},
      {TsType<std::vector<std::vector<bool>>>::ts_name(), TsType<std::vector<std::vector<bool>>>::ts_default(), "Array<Array<boolean>>", "[]"},
      {TsType<ts_fixture::Inner>::ts_name(), TsType<ts_fixture::Inner>::ts_default(), "Inner", "new Inner()"},
      {TsType<ts_fixture::Kind>::ts_name(), TsType<ts_fixture::Kind>::ts_default(), "Kind", "Kind.timer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, c.want_name);
    // Defaults such as "0" repeat between rows, so the type name is printed to show which row
    // failed.
    EXPECT_EQ(c.def, c.want_def) << c.want_name;
  }
}

// Compares the whole class text, so spacing and order count too. The constructor tests for
// undefined rather than truthiness: a null, false or 0 passed in init still replaces the default,
// for example count 0 instead of 7.
TEST(TsRender, ClassFieldLinesFollowTypesAndOwnDefaults) {
  EXPECT_EQ(TsType<ts_fixture::Sample>::ts_definition(),
            "export class Sample {\n"
            "  limit: number | null = null;\n"
            "  note: string | null = null;\n"
            "  inners: Array<Inner> = [];\n"
            "  kind: Kind = Kind.timer;\n"
            "  kind_code: number = 0;\n"
            "  inner: Inner = new Inner();\n"
            "  enabled: boolean = true;\n"
            "  count: number = 7;\n"
            "  wait: number = 0;\n"
            "  bytes: Array<number> = [];\n"
            "  text: string = \"\";\n"
            "  ratio: number = 0;\n"
            "\n"
            "  constructor(init?: Partial<Sample>) {\n"
            "    if (!init) return;\n"
            "    if (init.limit !== undefined) this.limit = init.limit;\n"
            "    if (init.note !== undefined) this.note = init.note;\n"
            "    if (init.inners !== undefined) this.inners = init.inners;\n"
            "    if (init.kind !== undefined) this.kind = init.kind;\n"
            "    if (init.kind_code !== undefined) this.kind_code = init.kind_code;\n"
            "    if (init.inner !== undefined) this.inner = init.inner;\n"
            "    if (init.enabled !== undefined) this.enabled = init.enabled;\n"
            "    if (init.count !== undefined) this.count = init.count;\n"
            "    if (init.wait !== undefined) this.wait = init.wait;\n"
            "    if (init.bytes !== undefined) this.bytes = init.bytes;\n"
            "    if (init.text !== undefined) this.text = init.text;\n"
            "    if (init.ratio !== undefined) this.ratio = init.ratio;\n"
            "  }\n"
            "}");
}

// Holder::kind has an initialiser in C++, but an interface cannot carry values, so none may show
// up in the text.
TEST(TsRender, InterfaceHasTypesOnly) {
  EXPECT_EQ(TsType<ts_fixture::Holder>::ts_definition(),
            "export interface Holder {\n"
            "  items: Array<Item>;\n"
            "  kind: Kind;\n"
            "  maybe: Inner | null;\n"
            "}");
}

// A written record with an absent field, beside its declaration: every key the writer uses is
// declared, a null is allowed only where declared nullable, a key left out only where optional.
TEST(TsRender, RecordInterfaceFollowsTheJsonStyle) {
  struct Case {
    std::string definition;
    Json written;
    std::string expected;
  };
  // The parameter is generic so that Json sees the concrete type and its style; a parameter of
  // type Probe would slice the derived records. It is also a copy, on which only dev_eui is
  // filled, leaving device_type absent and preferred_bauds empty.
  const auto written = [](auto record) {
    record.dev_eui = "00";
    return Json(record);
  };
  const Case cases[] = {
      {TsType<ts_fixture::Probe>::ts_definition(), written(ts_fixture::Probe{}),
       "export interface Probe {\n  dev_eui: string;\n  device_type: number | null;\n"
       "  preferred_bauds: Array<number>;\n}"},
      {TsType<ts_fixture::ProbeNull>::ts_definition(), written(ts_fixture::ProbeNull{}),
       "export interface ProbeNull {\n  devEui: string;\n  deviceType: number | null;\n"
       "  preferredBauds: Array<number>;\n}"},
      {TsType<ts_fixture::ProbeOmit>::ts_definition(), written(ts_fixture::ProbeOmit{}),
       "export interface ProbeOmit {\n  devEui: string;\n  deviceType?: number;\n"
       "  preferredBauds: Array<number>;\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.definition, c.expected);
    // Each key written is declared (as optional when it may be left out, nullable when null).
    for (const auto& [key, value] : c.written.items()) {
      // For ProbeNull, deviceType is written as null, so the full text "  deviceType: number |
      // null;" must be found, while devEui only needs "  devEui:". The fixed number type works
      // because device_type is the one optional field in these records.
      const std::string declared = value.is_null() ? "  " + key + ": number | null;" : "  " + key + ":";
      EXPECT_NE(c.definition.find(declared), std::string::npos) << key;
    }
  }
  // The loop above visits only keys that were written, so a key left out needs its own check.
  // Index 2 is the ProbeOmit row and must follow any reordering of the table.
  EXPECT_FALSE(cases[2].written.contains("deviceType"));
}

TEST(TsRender, EnumKeepsDeclarationOrderAndLastComma) {
  EXPECT_EQ(TsType<ts_fixture::Kind>::ts_definition(),
            "export enum Kind {\n  timer = 107,\n  key = 1,\n  long_press = 2,\n}");
}

TEST(TsRender, MetaTableCopiesTextUnchangedAndEndsEachRowWithCode) {
  // The value 5 differs from the member's position 1, which shows that code carries the enum value
  // and not the row index.
  const EnumMemberText members[] = {{"As923", 0}, {"Eu868", 5}};
  // Rows pair with members by position. They may hold different keys: the second has no name, and
  // its line simply goes without one.
  const std::vector<std::vector<MetaPair>> rows = {{{"label", "AS923-1"}, {"name", "亚洲"}}, {{"label", "EU868"}}};
  EXPECT_EQ(render_enum_with_meta("Region", members, rows),
            "export enum Region {\n  As923 = 0,\n  Eu868 = 5,\n}\n\n"
            "export const RegionMeta = {\n"
            "  [Region.As923]: { label: \"AS923-1\", name: \"亚洲\", code: 0 },\n"
            "  [Region.Eu868]: { label: \"EU868\", code: 5 },\n"
            "} as const;");
}

// The field line is made from the two texts, which decides the odd inputs.
TEST(TsRender, ClassCornerCasesOfTheFieldTexts) {
  struct Case {
    FieldTexts field;
    std::string line, assignment;
  };
  // Without a colon in the value text, the default becomes null. Repeated semicolons after the
  // type shrink to one, and only the first colon splits name from value, so "x:y" stays whole.
  // Blanks around the name and value are trimmed, turning " c :   5  " into 5.
  const Case cases[] = {
      {{"a: number;", "a"}, "a: number = null;", "if (init.a !== undefined) this.a = init.a;"},
      {{"b: string;;", "b: \"x:y\""}, "b: string = \"x:y\";", "if (init.b !== undefined) this.b = init.b;"},
      {{"c: number", " c :   5  "}, "c: number = 5;", "if (init.c !== undefined) this.c = init.c;"},
  };
  for (const auto& c : cases) {
    const FieldTexts fields[] = {c.field};
    const std::string text = render_class("T", fields);
    // The line feeds on both sides make this match a whole line with its exact indent: two spaces
    // for a field, four for an assignment in the constructor.
    EXPECT_NE(text.find("\n  " + c.line + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    " + c.assignment + "\n"), std::string::npos) << text;
  }
}

TEST(TsRender, OtherShapesAndNoTrailingLineFeed) {
  const std::string_view states[] = {"Idle", "Sending"};
  EXPECT_EQ(render_string_union("OtaStatus", states), "export type OtaStatus = \"Idle\" | \"Sending\";");
  EXPECT_EQ(render_constant("LISTEN_TRANSPORT_NAME", "string", "transport_data"),
            "export const LISTEN_TRANSPORT_NAME: string = \"transport_data\";");
  // With no fields the blank line before the constructor remains, and so does the check of init.
  EXPECT_EQ(render_class("Empty", {}),
            "export class Empty {\n\n  constructor(init?: Partial<Empty>) {\n    if (!init) return;\n  }\n}");
  for (const auto& text : {TsType<ts_fixture::Sample>::ts_definition(), TsType<ts_fixture::Kind>::ts_definition(),
                           TsType<ts_fixture::Holder>::ts_definition()}) {
    EXPECT_NE(text.back(), '\n');
  }
}

// Fills the function slot of the definitions below; the test reads only their names.
std::string render_nothing() { return {}; }

TEST(TsRegistry, WalkYieldsMostRecentFirstAndIgnoresRepeats) {
  Registry registry;
  EXPECT_EQ(registry.head(), nullptr);
  TsDefinition a{"A", &render_nothing}, b{"B", &render_nothing}, c{"C", &render_nothing};
  registry.push(a);
  registry.push(b);
  registry.push(c);
  // Pushing b again must neither add a second entry nor move it to the front, hence C, B, A and
  // not B, C, A.
  registry.push(b);
  std::vector<std::string_view> names;
  for (const auto* e : registry.entries()) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"C", "B", "A"}));
}

TEST(TsRegistry, ConcurrentPushesLoseNothing) {
  // Makes 1600 definitions in all. Each thread pushes its own slice, thread 2 for instance those
  // from 400 to 599, so the registry is the only thing they contend for.
  constexpr int threads = 8, per_thread = 200;
  std::vector<std::unique_ptr<TsDefinition>> defs;
  for (int i = 0; i < threads * per_thread; ++i) defs.push_back(std::make_unique<TsDefinition>());
  Registry registry;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the workers
    // run.
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) registry.push(*defs[t * per_thread + i]);
    });
  }
  // Joining first makes every push complete and visible before the entries are read.
  for (auto& w : workers) w.join();
  const auto entries = registry.entries();
  // The set counts distinct definitions, so a lost push makes it too small; the plain size below
  // catches an entry listed twice.
  EXPECT_EQ(std::set<const TsDefinition*>(entries.begin(), entries.end()).size(), defs.size());
  EXPECT_EQ(entries.size(), defs.size());
}

}  // namespace
}  // namespace app_lib::base
