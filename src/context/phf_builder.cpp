/*
 * Builds a perfect hash: n distinct paths are mapped onto the table indexes 0 to n-1 with no
 * collision. build_phf() draws a key and hashes the paths with it, then try_key() groups them into
 * buckets and searches for one displacement pair per bucket that puts its members on free indexes.
 * If a bucket can't be placed, the whole attempt is dropped and the next key is tried.
 */
#include "context/phf_builder.hpp"

#include <algorithm>
#include <numeric>
#include <random>
#include <span>

#include "context/siphash.hpp"

namespace app_lib::context {
namespace {

constexpr std::size_t kBucketSize = 5;
constexpr int kKeyAttempts = 64;

struct Hashes {
  std::uint32_t g, f1, f2;
};

std::optional<PhfLayout> try_key(std::uint64_t key, const std::vector<Hashes>& hashes) {
  const std::size_t n = hashes.size();
  // Rounds up, so 11 paths give 3 buckets and even a single path gets one.
  const std::size_t bucket_count = (n + kBucketSize - 1) / kBucketSize;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);

  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Big buckets need several free indexes at once, so they go first while the table is still
  // empty. The stable sort keeps ties in index order, which keeps the result repeatable.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PhfLayout layout{key, std::vector<AssetDisplacement>(bucket_count, {0, 0}), std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  // generation[i] == stamp marks an index claimed by the candidate pair being tried.
  std::vector<std::uint64_t> generation(n, 0);
  std::uint64_t stamp = 0;
  std::vector<std::size_t> claimed;

  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t m = 0; m < n && !placed; ++m) {
      for (std::uint32_t a = 0; a < n && !placed; ++a) {
        // A new stamp voids the marks of the previous candidate without clearing the vector.
        ++stamp;
        claimed.clear();
        bool ok = true;
        for (std::size_t idx : members) {
          // The sum wraps at 32 bits before the modulo. A lookup has to repeat exactly this
          // arithmetic, or it ends up on another index.
          const std::uint32_t slot32 = a + hashes[idx].f1 * m + hashes[idx].f2;
          const std::size_t slot = slot32 % n;
          if (taken[slot] || generation[slot] == stamp) {
            ok = false;
            break;
          }
          generation[slot] = stamp;
          claimed.push_back(slot);
        }
        if (!ok) continue;
        layout.displacements[b] = {m, a};
        for (std::size_t k = 0; k < members.size(); ++k) {
          taken[claimed[k]] = true;
          layout.slot_of[members[k]] = claimed[k];
        }
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

}  // namespace

std::optional<PhfLayout> build_phf(const std::vector<std::string>& paths) {
  // No paths means no buckets, and the modulo in try_key() would divide by zero.
  if (paths.empty()) return PhfLayout{};
  // The fixed seed yields the same keys on each run, so equal input gives an equal layout.
  std::mt19937_64 rng(0x0f7001505EEDULL);
  for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
    const std::uint64_t key = rng();
    std::vector<Hashes> hashes;
    hashes.reserve(paths.size());
    for (const auto& p : paths) {
      const auto [h1, h2] =
          siphash128(1, 3, 0, key, std::span(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()));
      hashes.push_back({static_cast<std::uint32_t>(h1 >> 32), static_cast<std::uint32_t>(h1),
                        static_cast<std::uint32_t>(h2)});
    }
    if (auto layout = try_key(key, hashes)) return layout;
  }
  return std::nullopt;
}

}  // namespace app_lib::context
