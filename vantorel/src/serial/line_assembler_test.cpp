#include <gtest/gtest.h>

#include "vantorel/serial/line_assembler.hpp"
#include "base/testing/bytes.hpp"

namespace vantorel::serial {
namespace {

using app_lib::base::testing::bytes;

// A script of chunks as the queue hands them over; "~" stands for the idle interval passing.
std::vector<std::string> cut(std::vector<std::string> script, std::size_t max_record = kMaxRecordBytes) {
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
  EXPECT_EQ(cut({"abcd", "efghij", "~"}, 4), (Records{"abcd", "efgh", "ij"}));
  EXPECT_EQ(cut({"abcdef\n"}, 4), (Records{"abcd", "ef\n"}));
  LineAssembler a;
  std::size_t delivered = 0;
  for (int i = 0; i < 100; ++i) {
    for (auto& r : a.push(std::vector<std::uint8_t>(1000, 'x'))) {
      EXPECT_EQ(r.size(), kMaxRecordBytes);
      delivered += r.size();
    }
  }
  for (auto& r : a.idle()) delivered += r.size();
  EXPECT_EQ(delivered, 100'000u);
}

}  // namespace
}  // namespace vantorel::serial
