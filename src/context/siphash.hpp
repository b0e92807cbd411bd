#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace app_lib::context {

// SipHash with c compression and d finalisation rounds; the 128-bit form returns its two
// 64-bit words in output order.
std::uint64_t siphash64(int c, int d, std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);
std::pair<std::uint64_t, std::uint64_t> siphash128(int c, int d, std::uint64_t k0, std::uint64_t k1,
                                                   std::span<const std::uint8_t> data);

}  // namespace app_lib::context
