/*
 * Converts between raw link values and the text shown for them: bytes to hex, instants to local
 * time and back, and the gap between successive timestamps. format_datatime and
 * parse_timestamp_to_ms share one layout with milliseconds, so a change to either must be matched
 * in the other. calculate_time_diff keeps its previous timestamp in an atomic owned by the caller.
 */
#include "vantorel/vantorel.hpp"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace vantorel {


std::string vec_to_hex_case(std::span<const std::uint8_t> bytes, bool upper) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  const char* digits = upper ? kUpper : kLower;
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high half of the byte comes first: 0x4F gives 4, then F.
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

std::string format_datatime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long frac = static_cast<long>(ms % 1000);
  // Division truncates toward zero, so instants before 1970 leave a negative remainder. For -1 ms,
  // secs is 0 and frac is -1; the correction makes them -1 and 999.
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::string datatime_now() { return format_datatime(std::chrono::system_clock::now()); }

namespace {

// Accepts digits only, so signs and spaces are refused, and out is left untouched on failure.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<std::int64_t> parse_timestamp_to_ms(std::string_view text) {
  // Exactly "YYYY-MM-DD HH:MM:SS.mmm".
  if (text.size() != 23) return std::nullopt;
  static constexpr std::pair<std::size_t, char> kSeparators[] = {
      {4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}, {19, '.'}};
  for (auto [pos, c] : kSeparators)
    if (text[pos] != c) return std::nullopt;
  int year, month, day, hour, minute, second, millis;
  if (!read_digits(text, 0, 4, year) || !read_digits(text, 5, 2, month) ||
      !read_digits(text, 8, 2, day) || !read_digits(text, 11, 2, hour) ||
      !read_digits(text, 14, 2, minute) || !read_digits(text, 17, 2, second) ||
      !read_digits(text, 20, 3, millis))
    return std::nullopt;
  // The month range has to be tested first, because days_in_month uses the month as a table index
  // and short-circuiting keeps a bad one away from it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;

  // The wall-clock fields read as UTC, shifted by each offset the zone uses around that time;
  // an offset counts when the instant reads back as the same local time. (localtime_r rather
  // than mktime: this runs for every record, and mktime consults the zone files each call.)
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  const std::time_t as_utc = timegm(&fields);
  long offsets[2];
  for (int i = 0; i < 2; ++i) {
    // Probing a day before and a day after catches both offsets when the zone changes close to
    // this time.
    const std::time_t probe = as_utc + (i == 0 ? -86400 : 86400);
    std::tm local{};
    localtime_r(&probe, &local);
    offsets[i] = local.tm_gmtoff;
  }
  std::optional<std::time_t> best;
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && offsets[1] == offsets[0]) break;
    // In a zone eight hours ahead, 08:00 read as UTC minus 28800 seconds gives 00:00 UTC, the true
    // instant.
    const std::time_t t = as_utc - offsets[i];
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    // A local time skipped when clocks go forward reads back differently under both offsets, so it
    // ends up as nullopt.
    if (back.tm_year != fields.tm_year || back.tm_mon != fields.tm_mon || back.tm_mday != day ||
        back.tm_hour != hour || back.tm_min != minute || back.tm_sec != second)
      continue;
    // When clocks go back, a local time can occur twice and both candidates pass; the earlier
    // instant is kept.
    if (!best || t < *best) best = t;
  }
  if (!best) return std::nullopt;
  return static_cast<std::int64_t>(*best) * 1000 + millis;
}

std::string calculate_time_diff(std::atomic<std::int64_t>& last, std::int64_t ms) {
  // Storing the new time and fetching the old one is a single atomic step, so concurrent callers
  // cannot both measure from the same stored value. A stored 0 means there is no earlier record
  // and gives an empty text.
  const std::int64_t old = last.exchange(ms);
  if (old == 0) return {};
  const double secs = static_cast<double>(ms - old) / 1000.0;
  // The sign is written for gains too: 1500 ms gives +1.500, and a record 2 ms earlier than the
  // last gives -0.002.
  return fmt::format("{:+.3f}", secs);
}

}  // namespace vantorel
