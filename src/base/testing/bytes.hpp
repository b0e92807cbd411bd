#pragma once

// Test data as bytes: from hex text with spaces ("0D 0A"), or from the characters of a text.

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/hex.hpp"

namespace app_lib::base::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view hex) {
  auto decoded = decode_hex_pairs_ignoring_spaces(hex);
  if (!decoded) throw std::invalid_argument("bad hex in test data: " + decoded.error());
  return *decoded;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace app_lib::base::testing
