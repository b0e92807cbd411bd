/*
 * Feeds LineAssembler scripted chunks and bursts and compares the records that come out with the
 * expected ones. A helper replays a script against one assembler, so bytes left pending by one
 * step are there for the next. The table tests go through it, while the large bursts and the cost
 * measurement call push directly.
 */
#include "vantorel/serial/line_assembler.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/bytes.hpp"
#include "base/testing/growth.hpp"

namespace vantorel::serial {
namespace {

using app_lib::base::testing::bytes;

// A script of chunks as the queue hands them over; "~" stands for the idle interval passing.
std::vector<std::string> cut(std::vector<std::string> script, std::size_t max_record = kMaxRecordBytes) {
  // Whatever is still pending when the script ends is dropped with the assembler, so a case
  // without a final "~" shows which bytes were not cut.
  LineAssembler a(max_record);
  std::vector<std::string> records;
  for (const auto& step : script) {
    auto out = step == "~" ? a.idle() : a.push(bytes(step));
    for (auto& r : out) records.emplace_back(r.begin(), r.end());
  }
  return records;
}

using Records = std::vector<std::string>;

TEST(LineAssembler, CutsAtLineEndsAndPauses) {
  struct Case {
    const char* what;
    std::vector<std::string> script;
    Records records;
  } cases[] = {
      {"line then rest after the pause", {"AB\r\nCD", "~"}, {"AB\r\n", "CD"}},
      {"LF found first keeps an inner CR", {"A\rB\n"}, {"A\rB\n"}},
      {"CR without LF cuts, rest waits", {"A\rB", "~"}, {"A\r", "B"}},
      {"CR and LF in separate chunks", {"A\r", "\n"}, {"A\r", "\n"}},
      {"no pause, no record", {"AB", "CD", "EF"}, {}},
      {"chunks without a pause join", {"AB", "CD", "EF", "~"}, {"ABCDEF"}},
      {"several lines in one chunk", {"1\n2\r\n3\r"}, {"1\n", "2\r\n", "3\r"}},
      {"a pause with nothing pending", {"~", "X\n", "~"}, {"X\n"}},
      {"CRLF at the join of pending and new bytes", {"A", "B\r\n"}, {"AB\r\n"}},
  };
  for (auto& c : cases) EXPECT_EQ(cut(c.script), c.records) << c.what;
}

TEST(LineAssembler, BoundsAStreamThatNeverEndsALine) {
  // "abcd" reaches the bound of 4 exactly and is cut at once; "ij" stays pending until the pause.
  EXPECT_EQ(cut({"abcd", "efghij", "~"}, 4), (Records{"abcd", "efgh", "ij"}));
  EXPECT_EQ(cut({"abcdef\n"}, 4), (Records{"abcd", "ef\n"}));
  LineAssembler a;
  std::size_t delivered = 0;
  // The 17th push is the first to pass 16384 bytes and leaves 616 pending. Over the whole run six
  // full records take 98304 bytes, and idle hands over the last 1696.
  for (int i = 0; i < 100; ++i) {
    for (auto& r : a.push(std::vector<std::uint8_t>(1000, 'x'))) {
      EXPECT_EQ(r.size(), kMaxRecordBytes);
      delivered += r.size();
    }
  }
  for (auto& r : a.idle()) delivered += r.size();
  EXPECT_EQ(delivered, 100'000u);
}

TEST(LineAssembler, CutsFloodsOfLineEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> script;
    Records records;
  } cases[] = {
      {"lone CRs each end a record", {"\r\r\r"}, {"\r", "\r", "\r"}},
      {"an LF after them takes them all", {"\r\r\r\n"}, {"\r\r\r\n"}},
      {"CRs after the last LF", {"a\r\nb\r\r"}, {"a\r\n", "b\r", "\r"}},
      {"LFs each end a record", {"\n\n\r\n"}, {"\n", "\n", "\r\n"}},
      {"a CR beyond the size bound", {"abcdefghij\r"}, {"abcd", "efgh", "ij\r"}},
      {"an LF beyond the size bound, CRs before it", {"\r\r\r\r\r\r\r\r\r\r\n"}, {"\r\r\r\r", "\r\r\r\r", "\r\r\n"}},
  };
  // With a bound of 4, the ten CRs before an LF come out as 4, 4 and 3 bytes: the LF is the chosen
  // end, but each cut is clipped to the bound.
  for (auto& c : cases) EXPECT_EQ(cut(c.script, 4), c.records) << c.what;

  // A burst as large as the chunk queue holds, cut in one push.
  for (const std::uint8_t end : {std::uint8_t{'\r'}, std::uint8_t{'\n'}}) {
    LineAssembler a;
    const auto records = a.push(std::vector<std::uint8_t>(512 * 1024, end));
    ASSERT_EQ(records.size(), 512u * 1024u) << int(end);
    EXPECT_TRUE(std::ranges::all_of(records, [&](const auto& r) { return r == LineAssembler::Record{end}; }));
    EXPECT_FALSE(a.pending());
  }
}

// A burst 64 times as long costs 64 times as much, not 4096 times: cutting at each lone CR once
// searched the whole rest of the burst for an LF.
TEST(LineAssembler, ABurstOfLoneCRsCostsInProportionToItsLength) {
  constexpr std::size_t piece = 2048;
  constexpr std::size_t parts = 64;
  const std::vector<std::uint8_t> whole(piece * parts, '\r');
  const std::span<const std::uint8_t> first(whole.data(), piece);
  std::size_t records = 0;
  // Both sides handle the same 131072 bytes. Each push of a piece leaves nothing pending, so a
  // cost that is quadratic in the length of one push would weigh about 64 times more on the first
  // side.
  const double ratio = app_lib::base::testing::growth_ratio(
      [&] { records = LineAssembler().push(whole).size(); },
      [&] {
        LineAssembler a;
        for (std::size_t i = 0; i < parts; ++i) a.push(first);
      });
  EXPECT_EQ(records, whole.size());
  EXPECT_LT(ratio, 4.0);
}

}  // namespace
}  // namespace vantorel::serial
