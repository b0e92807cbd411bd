/*
 * Checks the hex, timestamp and time-difference helpers against fixed expected values. The
 * timestamp tests depend on the process-wide TZ variable, so each holds a scoped guard that
 * switches the zone before any conversion and puts it back on exit. The time-difference test is
 * one sequence: its calls share a single atomic, so their order matters.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "vantorel/vantorel.hpp"

namespace vantorel {
namespace {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_.empty()) unsetenv("TZ");
    else setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

TEST(HexText, TwoDigitsPerByteInEitherCase) {
  // 0x00 and 0x0A would expose a dropped leading zero.
  const std::uint8_t b[] = {0x00, 0x0A, 0xAB, 0xFF};
  EXPECT_EQ(vec_to_hex_case(b, true), "000AABFF");
  EXPECT_EQ(vec_to_hex_case(b, false), "000aabff");
  EXPECT_EQ(vec_to_hex_case({}, true), "");
}

TEST(Timestamp, ParsesLocalStampsAndRejectsMalformedOnes) {
  // Central European time with its daylight rule, spelled out so no zone database is needed.
  LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"1970-01-01 01:00:00.000", 0},
      {"2026-01-31 14:05:09.042", 1769864709042},
      {"2024-02-29 00:00:00.999", 1709161200999},
      // 02:30 on the last Sunday of March does not exist; 02:30 on the last Sunday of October
      // occurs twice and reads as the earlier instant (still in summer time).
      {"2026-03-29 02:30:00.000", std::nullopt},
      {"2026-10-25 02:30:00.000", 1792888200000},
      {"2025-02-29 00:00:00.000", std::nullopt},
      {"2026-01-31 24:00:00.000", std::nullopt},
      {"2026-01-31 14:05:09", std::nullopt},
      {"2026-01-31 14:05:09.04", std::nullopt},
      {"2026-01-31T14:05:09.042", std::nullopt},
      {"2026-1-31 14:05:09.0420", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the text names the failing row, since the loop shares one assertion.
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp_to_ms(c.text), c.ms) << c.text;
}

TEST(Timestamp, FormatReadsBackToTheSameMillisecond) {
  LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // This instant is 13:05:09.042 UTC; January is one hour ahead, hence 14:05:09.042 below.
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1769864709042));
  EXPECT_EQ(format_datatime(t), "2026-01-31 14:05:09.042");
  EXPECT_EQ(parse_timestamp_to_ms(format_datatime(t)), 1769864709042);
}

TEST(TimeDiff, MeasuresFromThePreviousRecordWithASign) {
  std::atomic<std::int64_t> last{0};
  EXPECT_EQ(calculate_time_diff(last, 10'000), "");
  EXPECT_EQ(calculate_time_diff(last, 11'500), "+1.500");
  EXPECT_EQ(calculate_time_diff(last, 11'500), "+0.000");
  // The stored time moves backwards too: the next difference counts from 11498, not 11500.
  EXPECT_EQ(calculate_time_diff(last, 11'498), "-0.002");
  EXPECT_EQ(calculate_time_diff(last, 11'498 + 123'456'789), "+123456.789");
  EXPECT_EQ(last.load(), 11'498 + 123'456'789);
}

}  // namespace
}  // namespace vantorel
