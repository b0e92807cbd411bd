#include "desktop/resources.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/fake_app_handle.hpp"
#include "base/testing/log_capture.hpp"
#include "base/testing/temp_dir.hpp"
#include "desktop/setup.hpp"

namespace app_lib::desktop {
namespace {

namespace fs = std::filesystem;
using base::AppPaths;
using base::testing::FakeAppHandle;
using base::testing::TempDir;
using base::log::Level;
using base::log::testing::LogCapture;
using base::log::testing::Record;

// The stream is a temporary, closed at the end of its statement, so the content is complete before
// the permissions change. Setting them explicitly makes the mode independent of the umask.
void write_file(const fs::path& p, std::string_view text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// A file that cannot be opened reads as an empty string, so tests that prove a file exists compare
// against non-empty content.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A tree as "relative path -> kind, permissions and content", links not followed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map sorts by relative path, which makes two snapshots comparable although directory
  // iteration has no fixed order.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto rel = fs::relative(e.path(), root).string();
    // Because links are not followed, a link copied as a link would show up as "other" and differ
    // from the expected file entry.
    const auto st = e.symlink_status();
    const auto mode = fmt::format("{:o}", static_cast<unsigned>(st.permissions()));
    if (st.type() == fs::file_type::directory)
      out[rel] = "dir";
    else if (st.type() == fs::file_type::regular)
      out[rel] = "file " + mode + " " + read_file(e.path());
    else
      out[rel] = "other";
  }
  return out;
}

std::string q(const fs::path& p) { return quote_for_log(p.string()); }

class ResourcesCopy : public testing::Test {
 protected:
  // Neither level of the config path exists yet, so a fresh start has to create both "config" and
  // the directory below it.
  ResourcesCopy() {
    paths.config_dir = tmp / "config" / "com.ov.ovtools";
    paths.resource_dir = tmp / "bundle";
    source = paths.resource_dir / "resources";
    target = paths.config_dir / "resources";
  }

  // The tree covers differing permission bits, binary content, nesting, an empty directory and a
  // relative link.
  void make_source_tree() {
    write_file(source / "a.txt", "alpha", fs::perms(0640));
    write_file(source / "run.sh", "#!/bin/sh\n", fs::perms(0755));
    // The explicit length keeps the bytes after the leading NUL; built from the bare literal, the
    // string would be empty.
    write_file(source / "sub" / "b.bin", std::string("\0\x01\x02", 3));
    write_file(source / "sub" / "deeper" / "c.txt", "gamma");
    fs::create_directories(source / "emptydir");
    fs::create_symlink("a.txt", source / "link.txt");
  }

  // What the copy must produce from make_source_tree: the link becomes a file with a.txt's content.
  std::map<std::string, std::string> expected_copy() const {
    // Modes appear in octal as snapshot prints them. The length 12 for sub/b.bin is the 9
    // characters of "file 644 " plus its 3 content bytes, needed because of the NUL.
    return {{"a.txt", "file 640 alpha"},       {"run.sh", "file 755 #!/bin/sh\n"},
            {"sub", "dir"},                    {"sub/b.bin", std::string("file 644 \0\x01\x02", 12)},
            {"sub/deeper", "dir"},             {"sub/deeper/c.txt", "file 644 gamma"},
            {"emptydir", "dir"},               {"link.txt", "file 640 alpha"}};
  }

  // Hidden names are listed too, so a leftover ".resources.partial-" directory would be noticed.
  // The config directory must exist, since the iterator throws otherwise.
  std::vector<std::string> config_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(paths.config_dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string copy_announcement() const {
    return "Resources directory not found! Copying full resources folder from " + q(source) + " to " + q(target);
  }

  TempDir tmp;
  AppPaths paths;
  fs::path source, target;
};

TEST_F(ResourcesCopy, FreshStartCreatesTheConfigDirectoryAndCopiesTheWholeTree) {
  make_source_tree();
  LogCapture log;
  ASSERT_TRUE(init_app_resources_config(paths));
  EXPECT_EQ(snapshot(target), expected_copy());
  EXPECT_EQ(config_entries(), std::vector<std::string>{"resources"});  // no temporary left behind
  // Comparing the full list also rules out extra records. The first message carries its path
  // unquoted, the second one quoted.
  EXPECT_EQ(log.records(),
            (std::vector<Record>{
                {Level::Info, "app_lib::desktop", "Created config directory: " + paths.config_dir.string()},
                {Level::Info, "app_lib::desktop", copy_announcement()},
            }));
}

TEST_F(ResourcesCopy, ExistingCopyIsLeftAsTheUserChangedIt) {
  make_source_tree();
  ASSERT_TRUE(init_app_resources_config(paths));
  // One edited and one deleted file show that the second call neither overwrites nor refills: the
  // presence of the target decides, not the state of its files.
  write_file(target / "a.txt", "edited by the user");
  fs::remove(target / "run.sh");

  LogCapture log;
  ASSERT_TRUE(init_app_resources_config(paths));
  EXPECT_EQ(read_file(target / "a.txt"), "edited by the user");
  EXPECT_FALSE(fs::exists(target / "run.sh"));
  EXPECT_EQ(log.records(), (std::vector<Record>{{Level::Info, "app_lib::desktop",
                                                  "Resources directory already exists at " + q(target) +
                                                      ", skipping copy."}}));
}

TEST_F(ResourcesCopy, AnythingAtTheTargetPathSuppressesTheCopy) {
  make_source_tree();
  // The link case comes last because the check after the loop looks at what the final round left
  // behind.
  for (const char* kind : {"file", "dangling link"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(paths.config_dir);
    fs::create_directories(paths.config_dir);
    if (std::string_view(kind) == "file")
      write_file(target, "not a directory");
    else
      fs::create_symlink("nowhere", target);
    LogCapture log;
    ASSERT_TRUE(init_app_resources_config(paths));
    // The config directory was created beforehand, so no "Created config directory" record
    // precedes this one.
    EXPECT_EQ(log.records().at(0).message, "Resources directory already exists at " + q(target) + ", skipping copy.");
    EXPECT_EQ(config_entries(), std::vector<std::string>{"resources"});
  }
  EXPECT_TRUE(fs::is_symlink(target));
}

TEST_F(ResourcesCopy, MissingBundleFolderWarnsAndCreatesOnlyTheConfigDirectory) {
  fs::create_directories(paths.resource_dir);
  LogCapture log;
  ASSERT_TRUE(init_app_resources_config(paths));
  EXPECT_TRUE(fs::is_directory(paths.config_dir));
  EXPECT_TRUE(config_entries().empty());
  // The last record is taken because creating the config directory logs one before the warning.
  EXPECT_EQ(log.records().back(),
            (Record{Level::Warn, "app_lib::desktop", "Bundled resources directory not found: " + source.string()}));
}

// copy_dir_all creates its destination before listing the source, so an empty folder still yields
// a target, which later starts will find and skip.
TEST_F(ResourcesCopy, EmptyBundleFolderGivesAnEmptyCopy) {
  fs::create_directories(source);
  ASSERT_TRUE(init_app_resources_config(paths));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(ResourcesCopy, FailedCopyLeavesNothingAndTheNextStartCompletesIt) {
  make_source_tree();
  fs::create_directories(tmp / "elsewhere");
  // The entry is a link, so it goes to copy_one_file; open follows it, fstat reports a directory
  // and the copy ends with EISDIR. Other entries may have been copied before that, as the listing
  // order is not fixed.
  fs::create_directory_symlink(tmp / "elsewhere", source / "zz-linked-dir");  // copied as a file: fails

  LogCapture log;
  const auto r = init_app_resources_config(paths);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot copy " + q(source / "zz-linked-dir") + ": Is a directory");
  EXPECT_EQ(log.records().back(),
            (Record{Level::Error, "app_lib::desktop", "Failed to copy resources directory: " + r.error()}));
  EXPECT_TRUE(config_entries().empty());  // neither a partial target nor a temporary

  // With the offending link gone and no target left behind, the second call runs the complete copy
  // again.
  fs::remove(source / "zz-linked-dir");
  ASSERT_TRUE(init_app_resources_config(paths));
  EXPECT_EQ(snapshot(target), expected_copy());
  EXPECT_EQ(config_entries(), std::vector<std::string>{"resources"});
}

TEST_F(ResourcesCopy, SpecialFilesFailInsteadOfBlockingStartUp) {
  make_source_tree();
  // A blocking open for reading would wait here until some writer appeared. The non-blocking open
  // returns at once and the file type check then gives EINVAL.
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0644), 0);
  const auto r = init_app_resources_config(paths);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot copy " + q(source / "pipe") + ": Invalid argument");
  EXPECT_TRUE(config_entries().empty());
}

TEST_F(ResourcesCopy, UnusableConfigDirectoryIsAnError) {
  make_source_tree();
  // With a file in the parent's place, lstat on the config directory fails and it counts as
  // absent; create_directories then reports the real cause.
  write_file(tmp / "config", "a file where the directory should be");
  const auto r = init_app_resources_config(paths);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot create directory " + q(paths.config_dir) + ": Not a directory");
}

TEST(QuoteForLog, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quote_for_log("/home/u/.config"), R"("/home/u/.config")");
  EXPECT_EQ(quote_for_log(R"(a"b\c)"), R"("a\"b\\c")");
  EXPECT_EQ(quote_for_log("l1\nl2\r\t\x01\x7f"), R"("l1\nl2\r\t\u{1}\u{7f}")");
  EXPECT_EQ(quote_for_log(std::string_view("\0", 1)), R"("\0")");
  EXPECT_EQ(quote_for_log("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  // C1 controls, the line break U+0085 among them; U+00A0 right after them is text.
  EXPECT_EQ(quote_for_log("a\xC2\x85" "b\xC2\x80\xC2\x9F\xC2\xA0"), "\"a\\u{85}b\\u{80}\\u{9f}\xC2\xA0\"");
}

// ---- the setup hook ----

struct SetupCase {
  const char* name;
  bool safe_bound;
  // An empty optional means the window is not added to the application.
  std::optional<FakeAppHandle::Window> main;
  std::optional<FakeAppHandle::Window> splash;
  // Compared in full and in order, including the queries whether a window exists.
  std::vector<std::string> calls;
  std::vector<std::string> warnings;
};
// GoogleTest finds this overload and prints the case name instead of the bytes of the struct.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class SetupHook : public testing::TestWithParam<SetupCase> {};

using W = FakeAppHandle::Window;
// The second and third fields hold the error texts that showing and closing give; the failure case
// in the table below fills them in.
W window() { return W{false, std::nullopt, std::nullopt, false}; }
W splash() { return W{true, std::nullopt, std::nullopt, false}; }

TEST_P(SetupHook, HandlesTheWindowsOnlyWhenSafeBoundAndAlwaysCopiesTheResources) {
  const auto& c = GetParam();
  TempDir tmp;
  AppPaths paths;
  paths.config_dir = tmp / "config";
  paths.resource_dir = tmp / "bundle";
  // The bundle folder exists here, so the copy adds no warning of its own and the collected
  // warnings come from window handling.
  write_file(paths.resource_dir / "resources" / "x.txt", "x");
  FakeAppHandle app(paths);
  if (c.main) app.add_window("main", *c.main);
  if (c.splash) app.add_window("waiting_window", *c.splash);

  LogCapture log;
  make_setup_hook(c.safe_bound)(app);
  EXPECT_EQ(app.window_calls(), c.calls);
  std::vector<std::string> warnings;
  for (const auto& r : log.records())
    if (r.level == Level::Warn) warnings.push_back(r.message);
  EXPECT_EQ(warnings, c.warnings);
  EXPECT_EQ(read_file(paths.config_dir / "resources" / "x.txt"), "x");
}

// A missing window ends at its "has" query without a warning, and a failed show does not keep the
// waiting window from being closed. The names returned by the lambda become part of the test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , SetupHook,
    testing::Values(
        SetupCase{"production_leaves_windows", false, window(), splash(), {}, {}},
        SetupCase{"safe_bound_shows_and_closes", true, window(), splash(),
                  {"has main", "show main", "has waiting_window", "close waiting_window"}, {}},
        SetupCase{"safe_bound_without_splash", true, window(), std::nullopt,
                  {"has main", "show main", "has waiting_window"}, {}},
        SetupCase{"safe_bound_without_windows", true, std::nullopt, std::nullopt,
                  {"has main", "has waiting_window"}, {}},
        SetupCase{"safe_bound_failures_are_warnings", true, W{false, "no display", std::nullopt, false},
                  W{true, std::nullopt, "still painting", false},
                  {"has main", "show main", "has waiting_window", "close waiting_window"},
                  {"Failed to show the Rovaline main window: no display",
                   "Failed to close the Rovaline waiting window: still painting"}}),
    [](const testing::TestParamInfo<SetupCase>& i) { return std::string(i.param.name); });

TEST(SetupHookResources, FailureIsLoggedAndStartUpGoesOn) {
  TempDir tmp;
  AppPaths paths;
  // A regular file takes the place of the config directory's parent, which makes creating the
  // directory fail.
  write_file(tmp / "blocker", "x");
  paths.config_dir = tmp / "blocker" / "config";
  paths.resource_dir = tmp / "bundle";
  FakeAppHandle app(paths);
  LogCapture log;
  make_setup_hook(false)(app);
  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  // The hook returns nothing, so the log is where the failure can be seen.
  EXPECT_EQ(records.back(), (Record{Level::Error, "app_lib::desktop",
                                    "Failed to initialize app resources: cannot create directory " +
                                        q(paths.config_dir) + ": Not a directory"}));
}

}  // namespace
}  // namespace app_lib::desktop
