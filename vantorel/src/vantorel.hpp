#pragma once

// Helpers of the link library shared by the transports, the ANSI segmenter and the commands
// that stamp link records.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel {

// Two hex digits per byte, no separator.
std::string vec_to_hex_case(std::span<const std::uint8_t> bytes, bool upper);

// Local time as "2026-01-31 14:05:09.042", the stamp every link record carries.
std::string format_datatime(std::chrono::system_clock::time_point t);
std::string datatime_now();

// Reads a stamp written by format_datatime back as milliseconds since the epoch, in the
// computer's time zone. A local time that does not exist yields nothing; one that occurs twice
// yields the earlier instant.
std::optional<std::int64_t> parse_timestamp_to_ms(std::string_view text);

// Seconds since the previous record as "+1.500" / "-0.002"; empty for the first record.
// `last` is the time of the previous link record of any source and direction (ms since the
// epoch, 0 = none), its owner's LAST_TRANSPORT_TIMESTAMP; it moves to ms.
std::string calculate_time_diff(std::atomic<std::int64_t>& last, std::int64_t ms);

}  // namespace vantorel
