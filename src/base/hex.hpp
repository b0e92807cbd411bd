#pragma once

// Hex digits, and the one hex text rule of the command layer.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::base {

// The value of one hex digit in either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Data typed as hex for sending: every space (U+0020, no other white space) is dropped, and the
// rest must be pairs of hex digits in either case. The error is the decoder's message: "Odd number
// of digits", or "Invalid character 'G' at position 3", the position counted after the spaces went.
std::expected<std::vector<std::uint8_t>, std::string> decode_hex_pairs_ignoring_spaces(std::string_view text);

}  // namespace app_lib::base
