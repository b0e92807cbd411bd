/*
 * Builds small asset tables in memory and runs hashing, lookup, decompression, path resolution and
 * request decoding on them. Fixture compresses the raw files, gets a layout from build_phf() and
 * puts each entry in the slot the layout names; table() wraps the result in an AssetTable. The
 * table and its entries only point into the Fixture's vectors, so the Fixture must outlive a table
 * that is used.
 */
#include "context/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "context/phf_builder.hpp"

namespace app_lib::context {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::vector<std::uint8_t> out(size);
  // The size goes in as the buffer's capacity and comes back as the compressed length, to which
  // the buffer is then cut. EXPECT is used because ASSERT cannot return from a function that has a
  // result.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table built the way the build step builds the real one.
struct Fixture {
  std::vector<std::string> paths;
  // Same order as paths: streams[i] belongs to paths[i], while entries is ordered by hash slot.
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<AssetEntry> entries;
  PhfLayout layout;

  explicit Fixture(const std::map<std::string, std::vector<std::uint8_t>>& files) {
    for (const auto& [p, raw] : files) {
      paths.push_back(p);
      streams.push_back(pack(raw));
    }
    layout = *build_phf(paths);
    entries.resize(paths.size());
    // The entries are filled only once both vectors are complete, because growing them could move
    // the strings that the views point to.
    for (std::size_t i = 0; i < paths.size(); ++i)
      entries[layout.slot_of[i]] = {paths[i], streams[i].data(), streams[i].size()};
  }
  AssetTable table() const { return AssetTable({layout.key, layout.displacements, entries, {}}); }
};

// The first eight bytes are the PNG signature, which is all that type detection needs; this is not
// a whole image.
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13};

Fixture site() {
  // The Fixture is constructed directly in the caller's object. A copy would have entries that
  // still point into the original.
  return Fixture({
      {"/index.html", bytes("<!doctype html><title>main</title>")},
      {"/waiting.html", bytes("<!doctype html><title>splash</title>")},
      {"/docs/index.html", bytes("<p>docs</p>")},
      {"/a b.txt", bytes("spaced")},
      {"/assets/app-AbC_12-x.js", bytes("console.log(1)")},
      {"/icons/info.svg", bytes("<svg/>")},
      {"/device/1.png", kPng},
      {"/device/misnamed.json", kPng},
      {"/notes/readme.md", bytes("# notes")},
      {"/rovaline/automation.catalog.yaml", bytes("a: 1")},
      {"/device/manifest.json", bytes("{}\n")},
  });
}

TEST(PerfectHash, EveryPathLandsOnItsOwnIndex) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 266u, 1000u}) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) paths.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
    const auto layout = build_phf(paths);
    ASSERT_TRUE(layout) << n;
    // There is one displacement for every five paths, rounded up: 5 paths give (5 + 4) / 5 = 1,
    // and 6 give 2.
    EXPECT_EQ(layout->displacements.size(), (n + 4) / 5) << n;
    std::vector<bool> seen(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      const auto index = asset_index(layout->key, layout->displacements, n, paths[i]);
      ASSERT_TRUE(index);
      EXPECT_EQ(*index, layout->slot_of[i]);
      // With n paths, n slots and no slot used twice, the table has no gaps.
      EXPECT_FALSE(seen[*index]) << "two paths on index " << *index;
      seen[*index] = true;
    }
  }
}

TEST(PerfectHash, EmptyMapFindsNothing) {
  const auto layout = build_phf({});
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->displacements.empty());
  EXPECT_FALSE(asset_index(layout->key, layout->displacements, 0, "/index.html"));
  EXPECT_EQ(AssetTable({}).find("/index.html"), nullptr);
}

TEST(AssetTable, LookupIsExactAndCaseSensitive) {
  const Fixture f = site();
  const AssetTable t = f.table();
  for (const auto& p : f.paths) EXPECT_NE(t.find(p), nullptr) << p;
  // find() does no tidying of its own: the missing leading slash and the trailing slash are
  // handled by resolve().
  for (const char* p : {"/INDEX.html", "/Index.html", "index.html", "/index.htm", "/index.html/", ""})
    EXPECT_EQ(t.find(p), nullptr) << p;
  EXPECT_EQ(t.get("/device/manifest.json"), bytes("{}\n"));
}

TEST(AssetTable, ResolverRows) {
  const Fixture f = site();
  const AssetTable t = f.table();
  struct Row {
    const char* request;
    const char* served;  // the entry whose bytes come back
    const char* type;
  };
  // A missing script is answered with the index page and its HTML type. The misnamed PNG shows
  // that content outranks the extension, and the .md and .yaml rows show that an unlisted
  // extension ends up as HTML.
  const Row rows[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/home", "/index.html", "text/html"},
      {"/waiting", "/waiting.html", "text/html"},
      {"/waiting.html/", "/waiting.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},
      {"%2Fwaiting.html", "/waiting.html", "text/html"},
      {"/assets/app-AbC_12-x.js", "/assets/app-AbC_12-x.js", "text/javascript"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/icons/info.svg", "/icons/info.svg", "image/svg+xml"},
      {"/device/1.png", "/device/1.png", "image/png"},
      {"/device/misnamed.json", "/device/misnamed.json", "image/png"},
      {"/device/manifest.json", "/device/manifest.json", "application/json"},
      {"/notes/readme.md", "/notes/readme.md", "text/html"},
      {"/rovaline/automation.catalog.yaml", "/rovaline/automation.catalog.yaml", "text/html"},
  };
  for (const Row& r : rows) {
    const auto got = t.resolve(r.request);
    ASSERT_TRUE(got) << r.request;
    EXPECT_EQ(got->bytes, *t.get(r.served)) << r.request;
    EXPECT_EQ(got->content_type, r.type) << r.request;
  }
}

TEST(AssetTable, NoIndexPageMeansNotFound) {
  const Fixture f({{"/waiting.html", bytes("x")}});
  // The last candidate, "/index.html", is not in this table, so there is nothing left to fall back
  // to.
  EXPECT_FALSE(f.table().resolve("/home"));
  EXPECT_TRUE(f.table().resolve("/waiting"));
}

TEST(AssetTable, CorruptStreamGivesNothing) {
  Fixture f({{"/index.html", bytes("hello world, hello world")}});
  // Shrinking a vector does not reallocate it, so the entry's data pointer stays valid and only
  // its size has to be updated.
  f.streams[0].resize(f.streams[0].size() / 2);
  f.entries[f.layout.slot_of[0]].size = f.streams[0].size();
  EXPECT_FALSE(f.table().get("/index.html"));
  auto junk = pack(bytes("ok"));
  // The decoder reports success before this byte, so the rejection comes from the check for unused
  // input.
  junk.push_back(0x00);
  EXPECT_FALSE(brotli_decompress(junk));
  EXPECT_FALSE(brotli_decompress({}));
}

TEST(AssetTable, LargeContentRoundTrips) {
  // The output is far larger than the 4096-byte buffer, so at least 74 decoder calls are needed
  // and their pieces must join up without loss.
  std::vector<std::uint8_t> big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const Fixture f({{"/index.html", big}});
  EXPECT_EQ(f.table().get("/index.html"), big);
}

TEST(RequestPath, PercentDecodingAndLossyUtf8) {
  struct Row {
    std::string in, out;
  };
  // Text that is not a full escape stays as it is. A cut-off sequence (E4 B8) becomes one
  // replacement character, while the overlong C0 AF and the surrogate ED A0 80 get one for each
  // byte.
  const Row rows[] = {
      {"/a%2Fb", "/a/b"},
      {"/%E4%B8%AD", "/\xE4\xB8\xAD"},
      {"/%zz%4", "/%zz%4"},
      {"/%FF", "/\xEF\xBF\xBD"},
      {"/%E4%B8", "/\xEF\xBF\xBD"},
      {"/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Row& r : rows) EXPECT_EQ(decode_request_path(r.in), r.out) << r.in;
}

}  // namespace
}  // namespace app_lib::context
