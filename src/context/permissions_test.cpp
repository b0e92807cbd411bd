/*
 * Checks which service operations a window may call, and which paths and URLs an admitted call may
 * touch. Tests of the program's own grants share the one set from app_set: they ask it to admit a
 * service, operation and window, and pass the admission on to path_allowed or url_allowed. File
 * scope cases build their paths from the fixed directories in kDirs instead of the user's real
 * folders. Pattern tests leave the set out and call the matchers with small directories of their
 * own. Most expectations are written as tables, so a changed grant needs its row or count changed
 * here too.
 */
#include "context/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace app_lib::context {
namespace {

// Built on first use and then shared. It is const, so no test can alter what a later one sees.
const PermissionSet& app_set() {
  static const PermissionSet set = build_permission_set();
  return set;
}

// Separate directories, as on a system whose log folder lies outside the data folder.
const ScopeDirs kDirs{
    .config = "/home/u/.config/com.ov.ovtools",
    .data = "/home/u/.local/share/com.ov.ovtools",
    .local_data = "/home/u/.local/share/com.ov.ovtools",
    .cache = "/home/u/.cache/com.ov.ovtools",
    .log = "/var/log/com.ov.ovtools",
};

// The refused labels show that the whole label has to match: "mainx" begins with "main" and is
// still turned away, and so is an empty label. The rows for "waiting_window" use operations that
// are granted, but to another window.
TEST(PermissionSet, GrantsBelongToMainOnly) {
  struct Case {
    const char* service;
    const char* op;
    const char* window;
    bool admitted;
  };
  const Case cases[] = {
      {"window", "minimize", "main", true},
      {"window", "minimize", "waiting_window", false},
      {"window", "minimize", "mainx", false},
      {"window", "minimize", "", false},
      {"fs", "read_text_file", "waiting_window", false},
      {"event", "listen", "waiting_window", false},
      {"dialog", "open", "main", true},
      {"clipboard", "write_text", "main", true},
      {"clipboard", "read_text", "main", false},  // only writing is granted
      {"process", "restart", "main", true},
      {"process", "exit", "main", false},
      {"haptics", "vibrate", "main", true},  // granted; no such service exists to run it
      {"shell", "execute", "main", false},   // the shell service has no grant at all
      {"shell", "spawn", "main", false},
  };
  // Only whether an admission comes back counts here; the scopes it carries are tested further
  // down. EXPECT lets the remaining rows run after one fails.
  for (const auto& c : cases)
    EXPECT_EQ(app_set().admit(c.service, c.op, c.window).has_value(), c.admitted)
        << c.service << "|" << c.op << " from " << c.window;
}

TEST(PermissionSet, OperationsGrantedPerService) {
  // A missing grant refuses a page's call; an extra one opens a door nothing asked for.
  const std::map<std::string, std::size_t> expected = {
      {"app", 8},    {"event", 4},     {"window", 38},    {"webview", 4}, {"menu", 22},
      {"tray", 12},  {"image", 5},     {"path", 8},       {"resources", 1}, {"fs", 24},
      {"dialog", 3}, {"clipboard", 1}, {"process", 1},    {"os", 7},      {"opener", 3},
      {"log", 1},    {"updater", 4},   {"webdriver", 4},  {"haptics", 4},
  };
  // Keys have the form "service|op", so cutting at the bar groups them: "fs|stat" adds one to
  // "fs". Comparing whole maps also catches a service that is missing or not expected at all.
  std::map<std::string, std::size_t> got;
  for (const auto& key : app_set().operations()) ++got[key.substr(0, key.find('|'))];
  EXPECT_EQ(got, expected);
  // 154 is the sum of the counts in the table above, so a changed count has to be changed in both
  // places.
  EXPECT_EQ(app_set().operations().size(), 154u);
}

// One operation can hold several entries. {none, 2} means one entry without a command scope of its
// own and one that points to scope 2; an admission gathers the scopes of all entries that apply.
TEST(PermissionSet, EntriesPerOperation) {
  struct Case {
    const char* service;
    const char* op;
    std::vector<std::optional<int>> scopes;  // the command scope of each entry, in any order
  };
  const std::optional<int> none;
  const Case cases[] = {
      {"fs", "exists", {none, 2}},
      {"fs", "read_dir", {none, 2}},
      {"fs", "read_file", {none, 2}},
      {"fs", "read_text_file", {none, 2}},
      {"fs", "read_text_file_lines", {none, 2}},
      {"fs", "read_text_file_lines_next", {none, 2}},
      {"fs", "mkdir", {none, 1}},
      {"fs", "write_text_file", {1}},
      {"fs", "copy_file", {1}},
      {"fs", "remove", {1}},
      {"fs", "stat", {2}},
      {"fs", "watch", {2}},
      {"app", "version", {none, none}},
      {"app", "shell_version", {none, none}},
      {"window", "internal_toggle_maximize", {none, none}},
      {"window", "toggle_maximize", {none}},
      {"updater", "check", {none, none}},
      {"updater", "download_and_install", {none, none}},
      {"updater", "install", {none}},
  };
  for (const auto& c : cases) {
    const auto* list = app_set().entries(c.service, c.op);
    // The list is dereferenced below, so a missing operation has to end the test here.
    ASSERT_NE(list, nullptr) << c.service << "|" << c.op;
    // A multiset ignores the order of the entries but keeps repeats, so {none, none} is told apart
    // from {none}. An empty optional sorts before any number, which lets both share one container.
    std::multiset<std::optional<int>> got, want(c.scopes.begin(), c.scopes.end());
    for (const auto& e : *list) {
      got.insert(e.command_scope);
      EXPECT_TRUE(e.local_only) << c.service << "|" << c.op;
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << c.service << "|" << c.op;
      EXPECT_TRUE(e.webviews.empty()) << c.service << "|" << c.op;
    }
    EXPECT_EQ(got, want) << c.service << "|" << c.op;
  }
}

// The window service has many grants for "main", yet these five operations are not among them. All
// 15 pairs of operation and window have to be refused.
TEST(PermissionSet, ShowHideAndCenterAreRefusedForEveryWindow) {
  for (const char* op : {"show", "hide", "center", "set_focus", "create"})
    for (const char* window : {"main", "waiting_window", "other"})
      EXPECT_FALSE(app_set().admit("window", op, window)) << op << " from " << window;
}

// The two calls differ only in the local flag, so the refusal can come from nothing else.
TEST(PermissionSet, RemotePagesAreNeverAdmitted) {
  EXPECT_TRUE(app_set().admit("os", "platform", "main", true));
  EXPECT_FALSE(app_set().admit("os", "platform", "main", false));
}

TEST(PermissionSet, HoldsNoEntryForTheProgramsOwnCommands) {
  // Application commands are told apart from service operations before any lookup; every key
  // of the set is a "service|op" pair.
  for (const auto& key : app_set().operations()) EXPECT_NE(key.find('|'), std::string::npos) << key;
  // An empty service name must not act as a wildcard or as a way to reach a bare command name.
  EXPECT_FALSE(app_set().admit("", "get_platform", "main"));
}

// False means that either the admission or the path check refused. Service, operation and window
// are fixed, so one accepted path shows that the admission works and that the refused ones fail on
// their path.
bool fs_read_allowed(const std::string& path, const ScopeDirs& dirs = kDirs) {
  auto a = app_set().admit("fs", "read_text_file", "main");
  return a && path_allowed(*a, path, dirs);
}

// The log directory lies outside the data directory in kDirs, so its rows show the log rule alone:
// direct entries pass, and a file one level further down does not. Data is open at any depth,
// cache one level deep.
TEST(FileScope, DepthRulesPerDirectory) {
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::string data = kDirs.data, log = kDirs.log, cache = kDirs.cache, config = kDirs.config;
  const Case cases[] = {
      {data, true},
      {data + "/a.txt", true},
      {data + "/sub/deeper/a.txt", true},  // any depth below the data directory
      {log, true},
      {log + "/2026-03-05.log", true},
      {log + "/old/2026-03-05.log", false},  // only direct entries of the log directory
      {cache + "/x", true},
      {cache + "/sub/x", false},
      {config + "/resources", true},
      {config + "/resources/table.json", true},  // configuration and data are two folders here
      {data + "/.secret", false},                // dot-files only when the pattern spells the dot
      {data + "/sub/.git/config", false},
      {log + "/.hidden", false},
      {data + "/../other/a.txt", false},  // not lexically normal
      {data + "/./a.txt", false},
      {data + "//a.txt", false},
      {data + "x/a.txt", false},  // a sibling whose name merely begins with the directory's
      {"/home/u/.local/share", false},
      {"/etc/passwd", false},
      {"relative/a.txt", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fs_read_allowed(c.path), c.allowed) << c.path;
}

TEST(FileScope, LogFolderInsideTheDataFolderIsReachedThroughTheDataTree) {
  ScopeDirs linux_dirs = kDirs;
  // With the logs below the data directory, "old/2026-03-05.log" passes through the data tree,
  // although the log rule alone would refuse that depth.
  linux_dirs.log = kDirs.data + "/logs";
  EXPECT_TRUE(fs_read_allowed(linux_dirs.log + "/old/2026-03-05.log", linux_dirs));
  // The data path itself runs through ".local", but placeholder text is literal, so it is the
  // ".old" level that breaks the dot rule.
  EXPECT_FALSE(fs_read_allowed(linux_dirs.log + "/.old/x", linux_dirs));
}

// Writing has a single entry with command scope 1, while reading goes through scope 2, so its
// depth and its limits need a check of their own.
TEST(FileScope, WritesUseTheSameScopes) {
  auto a = app_set().admit("fs", "write_text_file", "main");
  ASSERT_TRUE(a);
  EXPECT_TRUE(path_allowed(*a, kDirs.data + "/a/b/c.json", kDirs));
  EXPECT_FALSE(path_allowed(*a, "/tmp/c.json", kDirs));
}

TEST(PathPattern, GlobLevels) {
  // Each placeholder gets a different directory, so one that is replaced by the wrong directory
  // cannot match by accident.
  const ScopeDirs dirs{.config = "/c", .data = "/d", .local_data = "/l", .cache = "/k", .log = "/g"};
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"$APPDATA", "/d", true},
      {"$APPDATA", "/d/x", false},
      {"$APPDATA/", "/d", true},
      {"$APPDATA/*", "/d/x", true},
      {"$APPDATA/*", "/d/x/y", false},
      {"$APPDATA/*", "/d", false},
      {"$APPDATA/**", "/d/x/y/z", true},
      {"$APPDATA/**/*.log", "/d/a.log", true},
      {"$APPDATA/**/*.log", "/d/a/b/a.log", true},
      {"$APPDATA/**/*.log", "/d/a/b/a.txt", false},
      {"$APPDATA/*.txt", "/d/.a.txt", false},
      {"$APPDATA/.*", "/d/.a", true},  // the pattern spells the dot
      {"$APPDATA/.cfg/**", "/d/.cfg/x", true},
      {"$APPDATA/**", "/d/.cfg/x", false},
      {"$APPDATA/?", "/d/a", true},
      {"$APPDATA/?", "/d/ab", false},
      {"$APPDATA/\\*", "/d/*", true},  // escaped wildcard is literal
      {"$APPDATA/\\*", "/d/a", false},
      {"$NOSUCH/**", "/d/a", false},
      {"$APPDATAX/**", "/d/a", false},
      {"/d/*", "/d/a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_matches(c.pattern, c.path, dirs), c.matches) << c.pattern << " ~ " << c.path;
}

TEST(PathPattern, PlaceholderTextIsLiteral) {
  // A home folder whose name holds glob characters must not widen the scope.
  const ScopeDirs dirs{.config = "/c", .data = "/home/a*b/d", .local_data = "/l", .cache = "/k", .log = "/g"};
  EXPECT_TRUE(path_matches("$APPDATA/*", "/home/a*b/d/x", dirs));
  // Read as a glob, "a*b" would also cover "aZZb" and open another user's folder.
  EXPECT_FALSE(path_matches("$APPDATA/*", "/home/aZZb/d/x", dirs));
  EXPECT_TRUE(path_matches(escape_glob("/t/f?.txt"), "/t/f?.txt", dirs));
  // After escaping, "?" stands only for itself, so the "x" in "fx.txt" does not fit.
  EXPECT_FALSE(path_matches(escape_glob("/t/f?.txt"), "/t/fx.txt", dirs));
}

TEST(PathScope, RunTimeGrantsExtendTheScope) {
  auto a = app_set().admit("fs", "read_file", "main");
  ASSERT_TRUE(a);
  const std::vector<std::string> picked = {escape_glob("/media/usb/fw v2.otapack"), escape_glob("/srv/pkgs") + "/**"};
  EXPECT_TRUE(path_allowed(*a, "/media/usb/fw v2.otapack", kDirs, picked));
  EXPECT_FALSE(path_allowed(*a, "/media/usb/other.otapack", kDirs, picked));
  EXPECT_TRUE(path_allowed(*a, "/srv/pkgs/a/b.bin", kDirs, picked));
  // "/srv/pkgs2" begins with the same text, but the slash before "**" makes the folder name end
  // there.
  EXPECT_FALSE(path_allowed(*a, "/srv/pkgs2/b.bin", kDirs, picked));
}

TEST(OpenerScope, OnlyMailTelephoneAndWebLinks) {
  auto a = app_set().admit("opener", "open_url", "main");
  ASSERT_TRUE(a);
  struct Case {
    const char* url;
    bool allowed;
  };
  // Refusals come from other schemes, from a missing slash or scheme, and from a space or line
  // break inside an otherwise good address.
  const Case cases[] = {
      {"mailto:support@example.com", true},
      {"tel:+861012345678", true},
      {"http://example.com", true},
      {"https://example.com/a/b?c=d#e", true},
      {"HTTPS://example.com/", true},  // schemes are case-insensitive
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:/example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"/home/u/file.txt", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(*a, c.url), c.allowed) << c.url;
}

// Both operations are admitted, so it is the scope that refuses. Even the data directory, which
// the file service may read, stays closed to the opener.
TEST(OpenerScope, PathsMatchNothing) {
  for (const char* op : {"open_path", "reveal_item_in_dir"}) {
    auto a = app_set().admit("opener", op, "main");
    ASSERT_TRUE(a) << op;
    for (const char* path : {"/", "/home/u", "/home/u/.local/share/com.ov.ovtools"})
      EXPECT_FALSE(path_allowed(*a, path, kDirs)) << op << " " << path;
  }
}

TEST(WindowPattern, Globs) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "Main"));
  EXPECT_TRUE(label_matches("*", "waiting_window"));
  EXPECT_TRUE(label_matches("wait*", "waiting_window"));
  // "?" takes exactly one character, and ten follow "wait" in this label. A pattern has to cover
  // the label to its end.
  EXPECT_FALSE(label_matches("wait?", "waiting_window"));
}

}  // namespace
}  // namespace app_lib::context
