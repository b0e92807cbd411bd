#include <gtest/gtest.h>

#include "vantorel/ansi/ansi.hpp"
#include "base/testing/bytes.hpp"

namespace vantorel::ansi {
namespace {

using transport::TextSegment;
using app_lib::base::testing::bytes;

TextSegment seg(std::string text, std::string hex, std::uint8_t fg = 0, bool bold = false, std::uint8_t bg = 0) {
  return {std::move(text), std::move(hex), fg, bg, bold, false, false};
}

TEST(AnsiSegments, EdgeCases) {
  struct Case {
    const char* what;
    std::string input;
    AnsiState before;
    std::vector<TextSegment> segments;
    AnsiState after;
  } cases[] = {
      {"empty input", "", {}, {}, {}},
      {"line end only", "\r\n", {}, {seg("", "0D0A")}, {}},
      {"coloured word then reset", "\x1b[31mERR \x1b[0m\r\n", {}, {seg("ERR ", "45525220", 31)}, {}},
      {"two codes", "\x1b[1;32mOK", {}, {seg("OK", "4F4B", 32, true)}, {32, 0, true}},
      {"empty parameters reset", "\x1b[mX", {31, 41, true, true, true}, {seg("X", "58")}, {}},
      {"no extended colour: 38;5;1 turns bold on", "\x1b[38;5;1mX", {}, {seg("X", "58", 0, true)}, {0, 0, true}},
      {"numbers above 255 are skipped", "\x1b[300mX", {33}, {seg("X", "58", 33)}, {33}},
      {"m outside the window", "\x1b[123456789012345678mZ", {}, {seg("\x1b[123456789012345678mZ", "1B5B3132333435363738393031323334353637386D5A")}, {}},
      {"17 digits still fit", "\x1b[00000000000000031mZ", {}, {seg("Z", "5A", 31)}, {31}},
      {"other escape sequences stay text", "\x1b[2JX", {}, {seg("\x1b[2JX", "1B5B324A58")}, {}},
      {"invalid byte", "a\xff" "b", {}, {seg("a\xEF\xBF\xBD" "b", "61FF62")}, {}},
      {"inner CR stays", "A\rB\r\n", {}, {seg("A\rB", "410D420D0A")}, {}},
      {"sequence only", "\x1b[32m", {}, {seg("", "1B5B33326D", 32)}, {32}},
      {"colours off and attributes off", "\x1b[39;49;22;24mT", {31, 41, true, true, true}, {seg("T", "54")}, {}},
      {"background and bright codes", "\x1b[97;104;2;4mT", {}, {{"T", "54", 97, 104, false, true, true}}, {97, 104, false, true, true}},
      {"lone ESC and truncated sequence", "a\x1b" "b\x1b[", {}, {seg("a\x1b" "b\x1b[", "611B621B5B")}, {}},
      {"line end inside a run before a sequence", "A\r\n\x1b[31mB", {}, {seg("A", "410D0A"), seg("B", "42", 31)}, {31}},
  };
  for (auto& c : cases) {
    AnsiState state = c.before;
    auto got = parse_ansi_segments(bytes(c.input), state);
    EXPECT_EQ(got, c.segments) << c.what;
    EXPECT_EQ(state, c.after) << c.what;
  }
}

TEST(AnsiSegments, StyleCarriesOverToTheNextRecord) {
  AnsiState state;
  parse_ansi_segments(bytes("\x1b[31m"), state);
  auto next = parse_ansi_segments(bytes("B"), state);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].fg, 31);
}

}  // namespace
}  // namespace vantorel::ansi
