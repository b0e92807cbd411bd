/*
 * Pins the hash to published SipHash results, then checks that the round counts and the key really
 * influence the output.
 */
#include "context/siphash.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace app_lib::context {
namespace {

// Reference key 00 01 .. 0f of the SipHash paper's test vectors.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Bytes 0, 1, 2 and so on, the message form the reference vectors use.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(SipHash, ReferenceVectors) {
  EXPECT_EQ(siphash64(2, 4, kK0, kK1, counting(0)), 0x726fdb47dd0e0e31ULL);
  // Fifteen bytes exercise one full block plus the longest possible tail of seven; the empty
  // message exercises the final block alone.
  EXPECT_EQ(siphash64(2, 4, kK0, kK1, counting(15)), 0xa129ca6149be45e5ULL);
  const auto [h1, h2] = siphash128(2, 4, kK0, kK1, counting(0));
  EXPECT_EQ(h1, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(h2, 0x930255c71472f66dULL);
}

TEST(SipHash, RoundCountsAndKeysMatter) {
  const auto msg = counting(11);
  EXPECT_NE(siphash128(1, 3, 0, 1, msg), siphash128(2, 4, 0, 1, msg));
  EXPECT_NE(siphash128(1, 3, 0, 1, msg), siphash128(1, 3, 0, 2, msg));
}

}  // namespace
}  // namespace app_lib::context
