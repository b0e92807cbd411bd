/*
 * Checks the record reader and writer through two described records, one nested in the other, so
 * that key style, absent optionals, enumerations and lists are exercised together. Written output
 * is compared as text, which makes key order part of the check; reading is compared by the whole
 * record or the exact refusal text.
 */
#include "base/json_record.hpp"

#include <gtest/gtest.h>

namespace json_fixture {

// The gap between 1 and 5 leaves a number, 2, that fits the underlying type but is no enumerator.
enum class Mode : std::uint8_t { Off = 0, On = 1, Auto = 5 };
BOOST_DESCRIBE_ENUM(Mode, Off, On, Auto)

struct Line {
  std::string port;
  std::uint32_t baud = 0;
  std::optional<std::uint8_t> data_bits;
  bool operator==(const Line&) const = default;
};
OVTOOLS_RECORD(Line, ::app_lib::base::json_camel_case_omit_absent, (port, baud, data_bits))

struct Rig {
  Mode mode = Mode::Off;
  std::optional<Line> line;
  std::vector<Line> spares;
  std::optional<std::string> note;
  // EXPECT_EQ on the std::expected results compares whole records with this.
  bool operator==(const Rig&) const = default;
};
// Unlike Line, this writes null for an empty optional; each record applies its own style, also
// when nested.
OVTOOLS_RECORD(Rig, ::app_lib::base::json_as_declared, (mode, line, spares, note))

}  // namespace json_fixture

namespace app_lib::base {
namespace {

using json_fixture::Line;
using json_fixture::Mode;
using json_fixture::Rig;

TEST(JsonRecord, WritesKeysInFieldOrderInTheRecordsStyle) {
  EXPECT_EQ(Json(Line{"/dev/ttyUSB0", 9600, 8}).dump(), R"({"port":"/dev/ttyUSB0","baud":9600,"dataBits":8})");
  EXPECT_EQ(Json(Line{"p", 1, std::nullopt}).dump(), R"({"port":"p","baud":1})");  // omitted while absent
  EXPECT_EQ(Json(Rig{Mode::Auto, std::nullopt, {{"q", 2, 7}}, std::nullopt}).dump(),
            R"({"mode":5,"line":null,"spares":[{"port":"q","baud":2,"dataBits":7}],"note":null})");
}

// A nested record's refusal comes up unchanged, so the message for the missing `baud` does not
// mention `spares`. A baud of -1 is an integer outside u32's range and gets "invalid value", while
// 1.5 is no JSON integer and gets "invalid type".
TEST(JsonRecord, ReadsObjectOrArrayFormsAndRefusesWithTheReadersMessage) {
  struct Case {
    const char* json;
    std::expected<Rig, std::string> want;
  } cases[] = {
      {R"({"mode":1,"line":{"port":"p","baud":9},"spares":[],"extra":0})", Rig{Mode::On, Line{"p", 9, {}}, {}, {}}},
      {R"([5,["p",9,8],[],"n"])", Rig{Mode::Auto, Line{"p", 9, 8}, {}, "n"}},
      {R"({"mode":0,"line":null,"spares":[],"note":null})", Rig{}},
      {R"({"mode":2,"spares":[]})", std::unexpected("invalid value: 2, expected one of: 0, 1, 5")},
      {R"({"mode":0})", std::unexpected("missing field `spares`")},
      // Every required key is looked for before any value is read.
      {R"({"mode":"x","line":{"port":3}})", std::unexpected("missing field `spares`")},
      {R"({"mode":0,"spares":[{"port":"p"}]})", std::unexpected("missing field `baud`")},
      {R"({"mode":0,"spares":[["p",1]]})", std::unexpected("invalid length 2, expected struct Line with 3 elements")},
      {R"({"mode":0,"spares":7})", std::unexpected("invalid type: integer `7`, expected a sequence")},
      {R"({"mode":0,"spares":[],"line":{"port":"p","baud":-1}})",
       std::unexpected("invalid value: integer `-1`, expected u32")},
      {R"({"mode":0,"spares":[],"line":{"port":"p","baud":1.5}})",
       std::unexpected("invalid type: floating point `1.5`, expected u32")},
      {R"("setup")", std::unexpected("invalid type: string \"setup\", expected struct Rig")},
  };
  // The JSON text is printed on failure to tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(read_json<Rig>(Json::parse(c.json)), c.want) << c.json;
}

TEST(JsonRecord, KeysAreCamelCasedPerUnderscore) {
  EXPECT_EQ(camel_case_key("serial_io_allowed"), "serialIoAllowed");
  EXPECT_EQ(camel_case_key("baud"), "baud");
}

}  // namespace
}  // namespace app_lib::base
