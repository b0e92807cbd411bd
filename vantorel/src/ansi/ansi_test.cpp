/*
 * Checks the ANSI parser in two layers: single calls to parse_ansi_segments with the style before
 * and after, then AnsiStream fed a byte sequence as several records. The stream tests turn
 * segments back into styled characters and compare them with the same bytes pushed whole, so how
 * the text is divided into segments does not count. Hex is checked apart from that, record by
 * record, because it must stay with the record its bytes came in.
 */
#include <gtest/gtest.h>

#include "vantorel/ansi/ansi.hpp"
#include "base/testing/bytes.hpp"
#include "base/utf8.hpp"
#include "vantorel/vantorel.hpp"

namespace vantorel::ansi {
namespace {

using transport::TextSegment;
using app_lib::base::testing::bytes;

// The arguments are not in the order of the TextSegment fields, where bg comes before bold. Dim
// and underline are fixed to false, so a case that needs them has to spell the segment out.
TextSegment seg(std::string text, std::string hex, std::uint8_t fg = 0, bool bold = false, std::uint8_t bg = 0) {
  return {std::move(text), std::move(hex), fg, bg, bold, false, false};
}

// Rows are independent, as each starts from its own style. Two of them pin the length limit: 17
// digits before the m still give a colour, while 18 leave the whole sequence in the text and in
// the hex.
TEST(AnsiSegments, EdgeCases) {
  struct Case {
    const char* what;
    std::string input;
    AnsiState before;
    std::vector<TextSegment> segments;
    // AnsiState values list fg, bg, bold, dim, underline in that order, so {32, 0, true} is code
    // 32 on the default background in bold.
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
    // The call changes state through the reference, so the second check below sees what a
    // following record would inherit.
    auto got = parse_ansi_segments(bytes(c.input), state);
    EXPECT_EQ(got, c.segments) << c.what;
    EXPECT_EQ(state, c.after) << c.what;
  }
}

TEST(AnsiSegments, StyleCarriesOverToTheNextRecord) {
  AnsiState state;
  parse_ansi_segments(bytes("\x1b[31m"), state);
  // This record has no escape sequence, so 31 can only come from the state the first call left
  // behind.
  auto next = parse_ansi_segments(bytes("B"), state);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].fg, 31);
}

// What a reader sees: each character with its style, line ends left out (a record is a line of
// its own).
std::string shown(const std::vector<TextSegment>& segments) {
  std::string out;
  for (const auto& s : segments) {
    // The style is written before each character, not once per segment, so "AB" in one segment and
    // "A", "B" in two give equal strings. Code 32 in bold becomes "<32,0b>".
    const std::string style = "<" + std::to_string(s.fg) + "," + std::to_string(s.bg) + (s.bold ? "b" : "") +
                              (s.dim ? "d" : "") + (s.underline ? "u" : "") + ">";
    for (std::size_t i = 0; i < s.text.size();) {
      const auto step = app_lib::base::utf8::decode_at(s.text, i);
      const std::string ch = s.text.substr(i, step.length);
      i += step.length;
      // Line ends must go because a cut changes them: "A\rB" keeps its CR in the text, but a
      // record that ends after the CR drops it.
      if (ch != "\r" && ch != "\n") out += style + ch;
    }
  }
  return out;
}

// Whether the segments' hex names only bytes of the record, in their order.
bool hex_within(const std::vector<TextSegment>& segments, std::span<const std::uint8_t> record) {
  // The hex of consumed sequences is absent, so the record may have gaps but the segments may add
  // nothing. For the record "\x1b[31mB" the own string is 1B5B33316D42 and the hex 42 matches at
  // offset 10.
  std::string hex;
  for (const auto& s : segments) hex += s.hex;
  const std::string own = vantorel::vec_to_hex_case(record, true);
  // Moves forward only, two digits at a time, so a record byte is matched at most once and never
  // across two bytes.
  std::size_t at = 0;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    while (at < own.size() && own.compare(at, 2, hex, i, 2) != 0) at += 2;
    // The record ran out before this byte was found, so the byte came from another record or out
    // of order.
    if (at >= own.size()) return false;
    at += 2;
  }
  return true;
}

// The cuts are ascending offsets into the bytes; with none, everything is pushed as one record.
std::string shown_in_records(const std::vector<std::uint8_t>& bytes, std::vector<std::size_t> cuts) {
  AnsiStream stream;
  std::string out;
  std::size_t at = 0;
  // The end of the input closes the last record.
  cuts.push_back(bytes.size());
  for (std::size_t cut : cuts) {
    const auto record = std::span(bytes).subspan(at, cut - at);
    const auto segments = stream.push(record);
    EXPECT_TRUE(hex_within(segments, record)) << "record " << at << " to " << cut;
    out += shown(segments);
    at = cut;
  }
  // Without the flush, bytes still held after the last record would be missing from the result.
  out += shown(stream.flush());
  return out;
}

// Chinese text, colours switched on and off, a line end, an invalid byte and a cursor sequence.
const std::string kLog = "\x1b[1;32m\xe5\x90\xaf\xe5\x8a\xa8\x1b[0m ok\r\n\x1b[31m\xe9\x94\x99\xe8\xaf\xaf \xf0\x9f\x94\xa5\xff\x1b[2J\x1b[39;49m\xe5\xae\x8c";

TEST(AnsiStream, TheSameBytesShowTheSameWhereverARecordEnds) {
  const auto log = bytes(kLog);
  const std::string whole = shown_in_records(log, {});
  // Guards the comparisons below: if no sequence were recognised at all, the split runs could
  // still agree with the whole one.
  EXPECT_NE(whole.find("<32,0b>\xe5\x90\xaf"), std::string::npos) << whole;
  for (std::size_t cut = 1; cut < log.size(); ++cut) EXPECT_EQ(shown_in_records(log, {cut}), whole) << "cut at " << cut;
  // Sizes run past kMaxCarry, and size 1 spreads each sequence and multi-byte character over
  // several pushes.
  for (std::size_t size = 1; size <= 20; ++size) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = size; at < log.size(); at += size) cuts.push_back(at);
    EXPECT_EQ(shown_in_records(log, cuts), whole) << "records of " << size;
  }
}

// The last two rows sit on either side of the limit of 16 bytes: ESC, [ and 14 digits are held,
// one digit more is not.
TEST(AnsiStream, HoldsOnlyWhatTheNextRecordCanComplete) {
  struct Case {
    const char* what;
    std::string record;
    bool holding;
  } cases[] = {
      {"a lone ESC", "a\x1b", true},
      {"ESC [", "a\x1b[", true},
      {"ESC [ and parameters", "a\x1b[1;3", true},
      {"a character short of one byte", "a\xe4\xb8", true},
      {"a four-byte character short of one byte", "\xf0\x9f\x94", true},
      {"a whole character", "\xe4\xb8\xad", false},
      {"ESC [ 2, which may still end in m", "\x1b[2", true},
      {"an ESC followed by another byte", "\x1b(", false},
      {"ESC [ with a byte no parameter has", "\x1b[1J", false},
      {"a byte no character starts with", "a\xff", false},
      {"a lead byte followed by a wrong one", "\xe4\x41", false},
      {"a sequence longer than the carry", "\x1b[" + std::string(AnsiStream::kMaxCarry - 1, '0'), false},
      {"the longest sequence the carry takes", "\x1b[" + std::string(AnsiStream::kMaxCarry - 2, '0'), true},
  };
  for (const auto& c : cases) {
    AnsiStream stream;
    stream.push(bytes(c.record));
    EXPECT_EQ(stream.holding(), c.holding) << c.what;
  }
}

// One stream runs through the whole test, so colour 33 from the first push stays in force until
// the sequence ending in "4m" replaces it.
TEST(AnsiStream, KeepsHexWithItsRecordAndGivesTheHeldBytesAsTheyStandWhenFlushed) {
  AnsiStream stream;
  EXPECT_EQ(stream.push(bytes("\x1b[33mA\xe4\xb8")), (std::vector<TextSegment>{seg("A", "41", 33), seg("", "E4B8", 33)}));
  // AD completes the held E4 B8, so the character appears here, but the hex lists only the two
  // bytes of this record.
  EXPECT_EQ(stream.push(bytes("\xad.")), std::vector<TextSegment>{seg("\xe4\xb8\xad.", "AD2E", 33)});
  stream.push(bytes("\xe4"));
  // A lone lead byte cannot be completed any more and becomes the replacement character.
  EXPECT_EQ(stream.flush(), std::vector<TextSegment>{seg("\xEF\xBF\xBD", "", 33)});
  EXPECT_FALSE(stream.holding());
  EXPECT_EQ(stream.flush(), std::vector<TextSegment>{});
  // A sequence over three records: each shows its own bytes, the colour applies after it.
  EXPECT_EQ(stream.push(bytes("\x1b")), std::vector<TextSegment>{seg("", "1B", 33)});
  EXPECT_EQ(stream.push(bytes("[3")), std::vector<TextSegment>{seg("", "5B33", 33)});
  EXPECT_EQ(stream.push(bytes("4mB")), std::vector<TextSegment>{seg("B", "42", 34)});
}

}  // namespace
}  // namespace vantorel::ansi
