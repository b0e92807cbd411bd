#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::context {

// A (multiplier, addend) pair of the perfect-hash map; one pair serves a bucket of paths.
struct AssetDisplacement {
  std::uint32_t m;
  std::uint32_t a;
};

// One file of the front-end build: its path (begins with "/") and its Brotli stream.
struct AssetEntry {
  std::string_view path;
  const std::uint8_t* data;
  std::size_t size;
};

struct AssetTableData {
  std::uint64_t key = 0;
  std::span<const AssetDisplacement> displacements;
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;
};

struct ResolvedAsset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// Index a path hashes to, or nothing when the map is empty.
std::optional<std::size_t> asset_index(std::uint64_t key, std::span<const AssetDisplacement> displacements,
                                       std::size_t entry_count, std::string_view path);

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// Content type the resolver gives a path with these bytes.
std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes);

// Percent-decodes a request path; invalid UTF-8 becomes U+FFFD.
std::string decode_request_path(std::string_view path);

// Read-only view over the table compiled into the executable. Nothing is cached: every get
// decompresses afresh.
class AssetTable {
 public:
  explicit AssetTable(AssetTableData data) : data_(data) {}

  const AssetEntry* find(std::string_view path) const;
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  std::optional<ResolvedAsset> resolve(std::string_view request_path) const;

  std::span<const AssetEntry> entries() const { return data_.entries; }
  std::span<const std::string_view> script_hashes() const { return data_.script_hashes; }

 private:
  AssetTableData data_;
};

// The front end built into this executable (defined by the generated table).
const AssetTable& app_assets();

}  // namespace app_lib::context
