/*
 * Checks the manifest reader and the https test against tables of literal inputs. Accepted
 * manifests are compared field by field, and refused ones by a fragment of their error text. Each
 * row has a name that is printed when it fails.
 */
#include "shell/updater/release_manifest.hpp"

#include <gtest/gtest.h>

namespace app_lib::shell {
namespace {

TEST(ReleaseManifest, ReadsThePlatformEntryOrTheTopLevelForm) {
  struct Case {
    const char* name;
    const char* text;
    const char* version;
    const char* url;
    const char* notes;
    // An optional, so that a missing or null date is told apart from an empty text.
    std::optional<std::string> date;
  };
  // The rows cover the platform form, the top-level form with a leading "v" and an upper-case
  // scheme, and null optional fields. The first row lists another platform with its own url and
  // signature, so picking the wrong entry fails both comparisons.
  const Case cases[] = {
      {"platforms",
       R"({"version":"26.10.17","notes":"## Fixes","pub_date":"2026-10-17T08:00:00Z",
           "platforms":{"darwin-aarch64":{"signature":"b3RoZXI=","url":"https://h/other"},
                        "linux-x86_64":{"signature":"c2ln","url":"https://h/ovtools"}}})",
       "26.10.17", "https://h/ovtools", "## Fixes", "2026-10-17T08:00:00Z"},
      {"top level", R"({"version":"v26.10.16","signature":"c2ln","url":"HTTPS://h/ovtools"})", "26.10.16",
       "HTTPS://h/ovtools", "", std::nullopt},
      {"null notes and date", R"({"version":"1.2.3","notes":null,"pub_date":null,"signature":"c2ln","url":"https://h/x"})",
       "1.2.3", "https://h/x", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The target is given explicitly, since the default depends on the architecture the test is
    // built for.
    auto m = parse_release_manifest(c.text, "linux-x86_64");
    // An assertion rather than an expectation, because the lines after it dereference `m`.
    ASSERT_TRUE(m) << c.name << ": " << m.error();
    EXPECT_EQ(m->version_text, c.version) << c.name;
    EXPECT_EQ(m->url, c.url) << c.name;
    EXPECT_EQ(m->signature, "c2ln") << c.name;
    EXPECT_EQ(m->notes, c.notes) << c.name;
    EXPECT_EQ(m->pub_date, c.date) << c.name;
    EXPECT_TRUE(m->raw.is_object()) << c.name;
  }
}

TEST(ReleaseManifest, RefusesWhatCannotBeInstalled) {
  struct Case {
    const char* name;
    // A `std::string`, because the last two rows build their text at run time.
    std::string text;
    const char* error;
  };
  // Each row should fail for the one reason it names, so its other fields are valid wherever the
  // reader would reach them first. The last two rows cross the parser's limits: 40 nested arrays
  // against a depth of 16, and one byte more than `kMaxManifestBytes`.
  const Case cases[] = {
      {"not JSON", "<html>", "not valid JSON"},
      {"array", "[]", "not a JSON object"},
      {"no version", R"({"url":"https://h/x","signature":"s"})", "no `version`"},
      {"bad version", R"({"version":"26.10","url":"https://h/x","signature":"s"})", "not a semantic version"},
      {"numeric version", R"({"version":26,"url":"https://h/x","signature":"s"})", "no `version`"},
      {"other platforms only", R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h/x","signature":"s"}}})",
       "no package for linux-x86_64"},
      {"platforms not an object", R"({"version":"1.0.0","platforms":[]})", "`platforms` is not an object"},
      {"no url", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "no `url` for linux-x86_64"},
      {"no signature", R"({"version":"1.0.0","url":"https://h/x"})", "no `signature`"},
      {"empty signature", R"({"version":"1.0.0","url":"https://h/x","signature":""})", "no `signature`"},
      {"plain http package", R"({"version":"1.0.0","url":"http://h/x","signature":"s"})", "not an https address"},
      {"file package", R"({"version":"1.0.0","url":"file:///etc/passwd","signature":"s"})", "not an https address"},
      {"notes not text", R"({"version":"1.0.0","notes":{},"url":"https://h/x","signature":"s"})", "`notes` is not a text"},
      {"too deep", std::string(40, '[') + std::string(40, ']'), "not valid JSON"},
      {"too large", std::string(kMaxManifestBytes + 1, ' '), "not valid JSON"},
  };
  for (const auto& c : cases) {
    auto m = parse_release_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(m) << c.name;
    // Only a fragment is compared, so the wording around it can change without breaking the test.
    EXPECT_NE(m.error().find(c.error), std::string::npos) << c.name << ": " << m.error();
  }
}

TEST(ReleaseManifest, HttpsAddresses) {
  // The bare scheme and the empty string cover the length check, and the leading space shows that
  // the address is not trimmed.
  for (auto [url, ok] : std::initializer_list<std::pair<const char*, bool>>{
           {"https://h/x", true}, {"HtTpS://h", true}, {"https://", false}, {"http://h/x", false},
           {" https://h/x", false}, {"ftp://h", false}, {"", false}})
    EXPECT_EQ(is_https_url(url), ok) << url;
}

}  // namespace
}  // namespace app_lib::shell
