// The firmware package cases of tests/fixtures/ota, built by the fixture script at test time, each
// run through the OTA command rows as the page calls them: by bytes and, under the case's file
// name, by path.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "api/command_table.hpp"
#include "api/commands/ota.hpp"

namespace app_lib::api {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, which the JSON parser rejects by
// throwing, so a missing file cannot pass for an empty document.
Json load_json(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Unlike load_json, a file that cannot be opened gives an empty vector and no error, so a caller
// that needs real content has to check for it, as expect_bytes does for the expected image.
std::vector<std::uint8_t> load_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const Json& cases() {
  // Parsed on the first call and kept. That call comes from case_ids while GoogleTest registers
  // the parameterized tests, so the cases file must be there before a test body or SetUp runs.
  static const Json c = load_json(OVTOOLS_OTA_CASES)["cases"];
  return c;
}

// Written by the ctest fixture ota_fixtures_build before these run.
fs::path fixture_dir() { return OVTOOLS_OTA_FIXTURES; }

CommandResult call(std::string_view name, const Json& args) {
  // The rows run against a default-built state, so a case depends on its arguments alone.
  const ManagedState state;
  for (const auto& r : command_table())
    if (r.name == name) return r.run_now(CallScope{name, args, state});
  // An unknown name comes back as a failed result, in the same form as a command's own error, and
  // the test then prints the text.
  return std::unexpected("no row " + std::string(name));
}

// Compares a result with the case's expected JSON, placeholders resolved; keys in order.
class Matcher {
 public:
  Matcher(std::string id, Json facts, fs::path dir) : id_(std::move(id)), facts_(std::move(facts)), dir_(std::move(dir)) {}

  void expect(const Json& want, const Json& got, const std::string& at) {
    // An expected string that starts with '@' stands for a value from facts.json. "@input" takes
    // the input entry; otherwise the first seven characters are dropped and the rest is the key
    // under entries.
    if (want.is_string() && want.get<std::string>().starts_with('@')) {
      const std::string p = want.get<std::string>();
      const Json n = p == "@input" ? facts_["input"] : facts_["entries"][p.substr(7)];
      EXPECT_EQ(got, n) << id_ << " " << at << " (" << p << ")";
      return;
    }
    // Has to come before the plain object branch: here the expected object describes where the
    // bytes come from and is not itself the value to compare.
    if (at.ends_with(".decoded_bytes") && want.is_object()) return expect_bytes(want, got, at);
    if (want.is_object()) {
      ASSERT_TRUE(got.is_object()) << id_ << " " << at << ": " << got.dump();
      std::vector<std::string> wk, gk;
      for (const auto& [k, v] : want.items()) wk.push_back(k);
      for (const auto& [k, v] : got.items()) gk.push_back(k);
      // Comparing the key lists in order catches missing, extra and reordered keys. It is an
      // ASSERT because got[k] below is a const lookup, which must not be given a key that is
      // absent.
      ASSERT_EQ(gk, wk) << id_ << " " << at << ": keys";
      for (const auto& [k, v] : want.items()) expect(v, got[k], at + "." + k);
      return;
    }
    if (want.is_array()) {
      ASSERT_TRUE(got.is_array()) << id_ << " " << at;
      ASSERT_EQ(got.size(), want.size()) << id_ << " " << at;
      // The sizes were asserted equal, so the index is valid on both sides. The path grows by the
      // index, giving for example "result.images.0" in a failure message.
      for (std::size_t i = 0; i < want.size(); ++i) expect(want[i], got[i], at + "." + std::to_string(i));
      return;
    }
    EXPECT_EQ(got, want) << id_ << " " << at;
  }

 private:
  void expect_bytes(const Json& want, const Json& got, const std::string& at) {
    const auto actual = got.get<std::vector<std::uint8_t>>();
    if (want.contains("image")) {
      const auto image = load_bytes(dir_ / "images" / (want["image"].get<std::string>() + ".firmware"));
      // An image file that is missing would load as empty and could match an empty result, so this
      // stops the comparison first.
      ASSERT_FALSE(image.empty()) << id_;
      EXPECT_EQ(actual, image) << id_ << " " << at;
      return;
    }
    const std::string src = want["emptyOrPrefixOf"];
    // The source is either the case's own input file or, with the first six characters of the text
    // dropped, the name of a .plain file under images.
    const auto source = src == "input" ? load_bytes(dir_ / (id_ + ".bin"))
                                       : load_bytes(dir_ / "images" / (src.substr(6) + ".plain"));
    // No decoded bytes is an accepted outcome for this kind of expectation; when there are some,
    // they must match the prefix exactly.
    if (actual.empty()) return;
    // The expected length is the smaller of the two. With upTo 64, a source of 100 bytes must give
    // its first 64 and a source of 40 bytes all 40; a shorter prefix fails.
    const std::size_t n = std::min<std::size_t>(source.size(), want["upTo"].get<std::size_t>());
    EXPECT_EQ(actual, std::vector<std::uint8_t>(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n)))
        << id_ << " " << at;
  }

  std::string id_;
  Json facts_;
  fs::path dir_;
};

// A case states its outcome in one of three ways: "error" for the exact text, or "*" to accept
// whatever failure comes; "errorPrefix" for the start of the text; otherwise "result", which goes
// to the Matcher.
void expect_outcome(const Json& c, const Json& facts, const CommandResult& got, const std::string& how) {
  const Json& want = c["native"];
  const std::string id = c["id"];
  SCOPED_TRACE(id + " via " + how);
  if (want.contains("error")) {
    // The streamed text is evaluated when the assertion fails, which is when a value exists to
    // dump. The branch for a wanted result reads error() in the same way.
    ASSERT_FALSE(got.has_value()) << got->dump();
    if (want["error"] != "*") {
      EXPECT_EQ(got.error(), want["error"].get<std::string>());
    }
  } else if (want.contains("errorPrefix")) {
    ASSERT_FALSE(got.has_value()) << got->dump();
    EXPECT_TRUE(got.error().starts_with(want["errorPrefix"].get<std::string>())) << got.error();
  } else {
    ASSERT_TRUE(got.has_value()) << got.error();
    Matcher(id, facts, fixture_dir()).expect(want["result"], *got, "result");
  }
}

std::vector<std::string> case_ids() {
  std::vector<std::string> ids;
  for (const Json& c : cases()) ids.push_back(c["id"]);
  return ids;
}

class OtaPackageCase : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing fixture shows as
    // this one message.
    ASSERT_TRUE(fs::exists(fixture_dir() / "facts.json")) << "run the fixture script first (ctest does)";
    for (const Json& c : cases())
      if (c["id"] == GetParam()) case_ = c;
    facts_ = load_json(fixture_dir() / "facts.json")[GetParam()];
  }
  fs::path input() const { return fixture_dir() / (GetParam() + ".bin"); }
  // The case's bytes under its own file name, for the path commands.
  fs::path named_copy() const {
    // A directory per case id keeps two cases with the same file name apart, and
    // overwrite_existing lets the tests run again over an old temporary directory.
    const fs::path dir = fs::path(::testing::TempDir()) / "ota-named" / GetParam();
    fs::create_directories(dir);
    const fs::path p = dir / case_["fileName"].get<std::string>();
    fs::copy_file(input(), p, fs::copy_options::overwrite_existing);
    return p;
  }
  Json case_;
  Json facts_;
};

TEST_P(OtaPackageCase, NativeOutcome) {
  if (case_.value("sparse", false)) {
    // Only its size is looked at: both path commands refuse it before reading.
    const Json args = {{"path", input().string()}};
    expect_outcome(case_, facts_, call("parse_ota_v1_file", args), "parse_ota_v1_file");
    EXPECT_FALSE(call("read_ota_package_bytes", args).has_value());
    return;
  }
  const fs::path path = named_copy();
  Json file_args = {{"path", path.string()}, {"protocolCfgVersion", nullptr}};
  if (case_.contains("protocolCfgVersion")) {
    // The version is passed as null unless the case sets one. A case that sets it skips the bytes
    // command, whose arguments here carry no version, and runs by path alone.
    file_args["protocolCfgVersion"] = case_["protocolCfgVersion"];
  } else {
    const Json bytes_args = {{"bytes", load_bytes(input())}, {"fileName", case_["fileName"]}};
    expect_outcome(case_, facts_, call("parse_ota_v1_bytes", bytes_args), "parse_ota_v1_bytes");
  }
  expect_outcome(case_, facts_, call("parse_ota_v1_file", file_args), "parse_ota_v1_file");

  const auto read = call("read_ota_package_bytes", {{"path", path.string()}});
  ASSERT_TRUE(read.has_value()) << read.error();
  // Reading by path must return the package unchanged, byte for byte, whether or not the case's
  // parse succeeds.
  EXPECT_EQ(read->get<std::vector<std::uint8_t>>(), load_bytes(input()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OtaPackageCase, ::testing::ValuesIn(case_ids()),
                         [](const auto& p) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so an id such as "a-b.c" becomes "a_b_c". Ids that differ only
                           // in punctuation would end up with the same name, which GoogleTest
                           // refuses.
                           std::string n = p.param;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(OtaCommandRows, FileErrorsCarryTheSystemText) {
  const fs::path dir = fs::path(::testing::TempDir()) / "ota-errors";
  fs::create_directories(dir);
  const fs::path too_large = dir / "too-large.otapack";
  { std::ofstream(too_large, std::ios::binary).put('P'); }
  // One byte over the limit is the smallest size to be refused. The stream above sits in its own
  // block so that it is closed, and its byte written, before the file is resized.
  fs::resize_file(too_large, kMaxOtaFileBytes + 1);  // sparse
  struct Case {
    fs::path path;
    std::string error;
  };
  // Both commands must give the same text for the same path, and the part after the prefix is the
  // system's wording for the error.
  const Case cases[] = {
      {dir / "missing.ota", "Failed to read OTA file: No such file or directory"},
      {dir, "Failed to read OTA file: Is a directory"},
      {too_large, "Failed to read OTA file: File too large"},
      {"/dev/zero", "Failed to read OTA file: Invalid argument"},  // would stream without end
  };
  for (const Case& c : cases) {
    for (const char* command : {"parse_ota_v1_file", "read_ota_package_bytes"}) {
      const auto r = call(command, {{"path", c.path.string()}});
      ASSERT_FALSE(r.has_value()) << command << " " << c.path;
      EXPECT_EQ(r.error(), c.error) << command << " " << c.path;
    }
  }
}

TEST(OtaCommandRows, BytesArgumentIsChecked) {
  // 256 is the first value that does not fit in a byte, so the list must be refused rather than
  // cut down to 0.
  const auto bad = call("parse_ota_v1_bytes", {{"bytes", {1, 256}}, {"fileName", "fw.ota"}});
  EXPECT_FALSE(bad.has_value());
  EXPECT_FALSE(call("parse_ota_v1_bytes", {{"bytes", Json::array()}}).has_value());
  // An empty list is a valid argument: the command succeeds and reports the problem inside the
  // image's inspection. The call above fails because it leaves out the file name.
  const auto empty = call("parse_ota_v1_bytes", {{"bytes", Json::array()}, {"fileName", "fw.ota"}});
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ((*empty)["images"][0]["inspection"]["error_message"], "固件文件为空");
}

}  // namespace
}  // namespace app_lib::api
