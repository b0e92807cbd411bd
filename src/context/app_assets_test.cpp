// The table compiled into the executable holds exactly the front-end build, byte for byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "context/asset_table.hpp"

namespace fs = std::filesystem;

namespace app_lib::context {
namespace {

// Binary mode keeps line endings and all byte values as they are on disk, which the byte
// comparison depends on. A file that cannot be opened comes back as an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_b64(const std::vector<std::uint8_t>& raw) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(raw.data(), raw.size(), digest);
  // The 32 digest bytes encode to 44 characters, and EVP_EncodeBlock writes a closing NUL after
  // them, so the buffer has room and can be returned as a C string.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return reinterpret_cast<char*>(b64);
}

TEST(AppAssets, EveryBuiltFileComesBackByteIdentical) {
  const AssetTable& t = app_assets();
  std::size_t files = 0;
  // A set, because two scripts with the same bytes share one hash and should be expected once.
  std::set<std::string> expected_hashes;
  for (const auto& e : fs::recursive_directory_iterator(OVTOOLS_UI_DIST)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Turns a disk path into a table key: "assets/a.js" below the build folder becomes
    // "/assets/a.js", with forward slashes on any platform.
    const std::string path = "/" + fs::relative(e.path(), OVTOOLS_UI_DIST).generic_string();
    const auto raw = read_file(e.path());
    const auto got = t.get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, raw) << path;
    if (path.ends_with(".js") || path.ends_with(".mjs")) expected_hashes.insert("'sha256-" + sha256_b64(raw) + "'");
  }
  // The loop has shown that each built file is in the table, so equal counts rule out entries left
  // over from files that are not in the build.
  EXPECT_EQ(t.entries().size(), files);

  std::set<std::string> hashes;
  for (std::string_view h : t.script_hashes()) {
    // Opening quote, the 7 characters of "sha256-", 44 of Base64 and the closing quote make 53.
    EXPECT_EQ(h.size(), 53u) << h;
    hashes.emplace(h);
  }
  // The sizes are compared on the raw list first, since the set below would hide a hash listed
  // twice.
  EXPECT_EQ(t.script_hashes().size(), expected_hashes.size());
  EXPECT_EQ(hashes, expected_hashes);
}

TEST(AppAssets, EntryPagesResolve) {
  const AssetTable& t = app_assets();
  for (const char* page : {"/index.html", "/waiting.html", "/browser.html", "/privacy-policy.html"})
    EXPECT_NE(t.find(page), nullptr) << page;
  // A path without an extension that names no page of its own gets the bytes of index.html, while
  // "/waiting" below gets those of waiting.html.
  const auto main_page = t.resolve("/home");
  ASSERT_TRUE(main_page);
  EXPECT_EQ(main_page->content_type, "text/html");
  EXPECT_EQ(main_page->bytes, *t.get("/index.html"));
  EXPECT_EQ(t.resolve("/waiting")->bytes, *t.get("/waiting.html"));
}

// The interface pictures are served by name, whether a page names them as files or draws the
// font icon of the same name.
TEST(AppAssets, InterfaceIconsAreCarried) {
  const AssetTable& t = app_assets();
  for (const char* name :
       {"account_circle", "bedtime", "bluetooth", "chevron_right", "code", "content_copy", "extension", "group", "info", "lorawan",
        "lorawan-signal-1", "lorawan-signal-2", "lorawan-signal-3", "lorawan-signal-off", "public", "settings_remote", "sidebar-right",
        "signal_cellular_alt", "signal_cellular_alt_1_bar", "signal_cellular_alt_2_bar", "timer", "vpn_key"}) {
    const auto icon = t.resolve(std::string("/icons/") + name + ".svg");
    ASSERT_TRUE(icon) << name;
    EXPECT_EQ(icon->content_type, "image/svg+xml") << name;
    // The picture must open with the svg element itself, so an XML declaration or a comment in
    // front of it fails the test.
    EXPECT_TRUE(std::string(icon->bytes.begin(), icon->bytes.end()).starts_with("<svg ")) << name;
  }
}

TEST(AppAssets, HarnessDataTravelsWithTheAssets) {
  const AssetTable& t = app_assets();
  const auto manifest = t.resolve("/rovaline/automation.manifest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->content_type, "application/json");
  for (const char* path : {"/rovaline/automation.catalog.yaml", "/rovaline/automation.catalog.lock", "/rovaline/parameter-manifest.json",
                           "/rovaline/protocol/orvenna-terminal-v1.json", "/rovaline/protocol/orvenna-terminal-v1.mjs"})
    EXPECT_NE(t.find(path), nullptr) << path;
}

}  // namespace
}  // namespace app_lib::context
