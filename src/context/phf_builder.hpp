#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/asset_table.hpp"

namespace app_lib::context {

struct PhfLayout {
  std::uint64_t key = 0;
  std::vector<AssetDisplacement> displacements;
  // slot_of[i] is the table index of the i-th input path.
  std::vector<std::size_t> slot_of;
};

// Finds a key and displacement pairs (one per five paths) under which every path lands on
// its own index. Deterministic for a given input. Paths must be distinct.
std::optional<PhfLayout> build_phf(const std::vector<std::string>& paths);

}  // namespace app_lib::context
