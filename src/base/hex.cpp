/*
 * Decodes typed hex in two passes, one dropping spaces and one pairing digits, and words a refusal
 * around the first bad character.
 */
#include "base/hex.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace app_lib::base {
namespace {

// The offending character as the message quotes it: escapes for quote, backslash and control
// characters, a code for a byte that starts no character.
std::string quoted_char(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  const utf8::Step step = utf8::decode_at(text, pos);
  // A byte that starts no character is taken alone, so the quote still holds exactly one byte.
  const std::size_t len = step.ok ? step.length : 1;
  std::string c(text.substr(pos, len));
  if (c == "'") c = "\\'";
  else if (c == "\\") c = "\\\\";
  else if (c == "\n") c = "\\n";
  else if (c == "\r") c = "\\r";
  else if (c == "\t") c = "\\t";
  else if (len == 1 && (b < 0x20 || b == 0x7F || b >= 0x80)) c = fmt::format("\\u{{{:x}}}", b);
  return "'" + c + "'";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_hex_pairs_ignoring_spaces(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  // Length is judged first and in bytes, so `4G1` is refused as odd and its G is never named.
  if (digits.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  std::vector<std::uint8_t> out(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int v = hex_digit_value(digits[i]);
    if (v < 0) return std::unexpected(fmt::format("Invalid character {} at position {}", quoted_char(digits, i), i));
    // The even index sets the high half and the odd one ors in the low: `4` then `1` gives 0x40,
    // then 0x41.
    out[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : out[i / 2] | v);
  }
  return out;
}

}  // namespace app_lib::base
