/*
 * Computes SipHash with selectable round counts. compress() sets up four words from the key and
 * absorbs the message in 8-byte blocks, and the two public functions then finalise that state into
 * one or two 64-bit words.
 */
#include "context/siphash.hpp"

#include <bit>

namespace app_lib::context {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Assembles the bytes by shifting, so the result doesn't depend on the host's byte order. With n =
// 0 it returns 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

State compress(int c, std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data, bool wide) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  // Separates the 128-bit form from the 64-bit one from the start, so its first word is not simply
  // the 64-bit hash.
  if (wide) s.v1 ^= 0xee;
  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = load_le(data.data() + i, 8);
    s.v3 ^= m;
    s.rounds(c);
    s.v0 ^= m;
  }
  // The final block holds the leftover bytes low and the length modulo 256 in the top byte. For 11
  // bytes, full is 8, three bytes remain and the top byte is 0x0b. It is mixed in even when
  // nothing remains.
  const std::uint64_t last = (std::uint64_t{data.size() & 0xff} << 56) | load_le(data.data() + full, data.size() - full);
  s.v3 ^= last;
  s.rounds(c);
  s.v0 ^= last;
  return s;
}

}  // namespace

std::uint64_t siphash64(int c, int d, std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  State s = compress(c, k0, k1, data, false);
  s.v2 ^= 0xff;
  s.rounds(d);
  return s.fold();
}

std::pair<std::uint64_t, std::uint64_t> siphash128(int c, int d, std::uint64_t k0, std::uint64_t k1,
                                                   std::span<const std::uint8_t> data) {
  State s = compress(c, k0, k1, data, true);
  s.v2 ^= 0xee;
  s.rounds(d);
  const std::uint64_t h1 = s.fold();
  s.v1 ^= 0xdd;
  s.rounds(d);
  return {h1, s.fold()};
}

}  // namespace app_lib::context
