/*
 * Checks how SemVer::parse reads version texts and how parsed versions order, then checks the
 * values that build_app_config() returns. The updater test unwraps the public key in two layers
 * with the local base64_decode: the configured text decodes to a small key file, and the line
 * after that file's first newline decodes to the binary key.
 */
#include "context/app_config.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace app_lib::context {
namespace {

TEST(SemVer, OrdersAgainstTheRunningVersion) {
  const SemVer running = *SemVer::parse("26.10.16-951");
  struct Case {
    const char* other;
    int expected;  // sign of (other <=> running)
  };
  const Case cases[] = {
      {"26.10.16", 1},       // a plain release outranks its pre-release
      {"26.10.15", -1},
      {"26.10.16-951", 0},
      {"26.10.16-951+b7", 0},  // build metadata is ignored
      {"26.10.16-952", 1},
      {"26.10.16-1000", 1},  // numeric identifiers compare as numbers
      {"26.10.16-95", -1},
      {"26.10.16-alpha", 1},  // alphanumeric outranks numeric
      {"26.10.16-951.1", 1},  // more identifiers outrank fewer
      {"26.9.99", -1},
      {"27.0.0-0", 1},
  };
  for (const auto& c : cases) {
    auto other = SemVer::parse(c.other);
    ASSERT_TRUE(other) << c.other;
    auto ord = *other <=> running;
    int sign = ord < 0 ? -1 : ord > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.expected) << c.other;
  }
}

// Leading zeros are refused both in a version number (026) and in a numeric pre-release identifier
// (01), and so are empty identifiers, as in "a..b".
TEST(SemVer, RejectsMalformedTexts) {
  for (const char* bad : {"", "26.10", "26.10.16.1", "026.10.16", "26.10.16-", "26.10.16-01", "26.10.16-a..b",
                          "26.10.x", "26.10.16+", "v26.10.16", "26.10.16-a_b"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  auto v = SemVer::parse("26.10.16-951");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 26u);
  EXPECT_EQ(v->minor, 10u);
  EXPECT_EQ(v->patch, 16u);
  EXPECT_EQ(v->pre, std::vector<std::string>{"951"});
  EXPECT_TRUE(v->build.empty());
}

std::string base64_decode(const std::string& in) {
  // Decoding yields three bytes for four characters, so a buffer as long as the input is large
  // enough.
  std::string out(in.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  // Callers see a decoding failure as an empty string, which then fails their newline or length
  // check.
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded bytes, so each trailing '=' takes one off: "TQ=="
  // gives n = 3 and pad = 2, leaving one byte.
  std::size_t pad = in.size() - in.find_last_not_of('=') - 1;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// The deployment's update settings come from the build; a mistyped setting must not ship.
TEST(AppConfig, UpdaterSettingsAreWellFormed) {
  const AppConfig c = build_app_config();
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  const std::string& url = c.updater.endpoints[0];
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/raw/master/latest.json")) << url;

  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  const std::string file = base64_decode(c.updater.pubkey);
  auto nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  const std::string key_line = file.substr(nl + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  const std::string key = base64_decode(key_line.substr(0, key_line.size() - 1));
  // The three fields take 2 + 8 + 32 = 42 bytes.
  ASSERT_EQ(key.size(), 42u);  // algorithm, key id, Ed25519 public key
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppConfig, VersionTextAndParsedVersionAgree) {
  const AppConfig c = build_app_config();
  EXPECT_EQ(c.version, "26.10.16-951");
  EXPECT_EQ(c.package_version, *SemVer::parse(c.version));
  ASSERT_EQ(c.windows.size(), 2u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[1].label, "waiting_window");
  EXPECT_EQ(c.window("main")->title, c.product_name);
  EXPECT_EQ(c.window("nope"), nullptr);
}

}  // namespace
}  // namespace app_lib::context
