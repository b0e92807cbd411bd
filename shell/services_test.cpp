/*
 * Checks the path helpers, the Base64 codec and the file, path and log services against tables of
 * inputs and expected results. The file and path tests build a throwaway folder tree under the
 * system's temporary directory, register services over an environment that points into it, and
 * send calls by name: admission by the permission set, lookup in the service table, then the
 * service function with a reply callback. Results are read from that reply or from the tree
 * itself. The log test needs no folder; it installs its own log sink and must clear it before its
 * locals go.
 */
#include "shell/services.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "base/log.hpp"

namespace app_lib::shell {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Join and resolve differ on a later absolute part: join glues it on, so `a` and `/b` give `a/b`,
// while resolve starts again from it, so `a`, `/b`, `c` give `/b/c` and the working directory is
// not used. Dot segments are folded after joining: `/a/b/../c/d.txt` becomes `/a/c/d.txt`.
TEST(PathOps, NodeStyleResults) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {pathops::normalize("/a/./b/../c/"), "/a/c"},
      {pathops::normalize(""), "."},
      {pathops::normalize("a/.."), "."},
      {pathops::normalize("/.."), "/"},
      {pathops::normalize("//a//b"), "/a/b"},
      {pathops::join({"/a", "b", "../c", "d.txt"}), "/a/c/d.txt"},
      {pathops::join({"a", "/b"}), "a/b"},  // a later absolute part does not restart the path
      {pathops::join({"", ""}), "."},
      {pathops::resolve({"a", "/b", "c"}, "/cwd"), "/b/c"},
      {pathops::resolve({"a"}, "/cwd"), "/cwd/a"},
      {pathops::dirname("/a/b/c.txt"), "/a/b"},
      {pathops::dirname("/a/b/"), "/a"},
      {pathops::dirname("/a"), "/"},
      {pathops::dirname("a"), "."},
      {pathops::dirname("/"), "/"},
      {pathops::basename("/a/b/c.txt"), "c.txt"},
      {pathops::basename("/a/b/c.txt", ".txt"), "c"},
      {pathops::basename("/a/b/.txt", ".txt"), ".txt"},
      {pathops::basename("/a/b/"), "b"},
      {pathops::extname("/a/b.tar.gz"), ".gz"},
      {pathops::extname("/a/.profile"), ""},
      {pathops::extname("/a.b/c"), ""},
  };
  // A failing row does not stop the loop, so one run reports every wrong result.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Base64, RoundTripsAndRejectsMalformedText) {
  // The last sample starts with a zero byte, so its length is passed explicitly; built from the
  // literal alone it would be an empty string.
  for (std::string s : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"), std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  // Four bytes make one full group and a remainder: `foo` gives `Zm9v`, and the single byte `b`
  // gives `Yg` plus two padding signs.
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  // In order: a length that is no multiple of four, a character after the padding, padding inside
  // the first group, a character outside the alphabet, and a group of padding alone.
  for (const char* bad : {"Zm9", "Zm9vYg=a", "Zm=vYg==", "Zm9v!g==", "===="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

// A home folder of its own with the program's directories, and the file service over it.
struct FsFixture {
  fs::path root;
  // Tests add entries to `env.picked` after the services are registered and expect the next call
  // to see them, so the services have to work on this object and not on an earlier copy.
  ServiceEnv env;
  ServiceTable table;
  context::PermissionSet permissions = context::build_permission_set();

  FsFixture() {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders.
    root = fs::temp_directory_path() / ("ovtools-fs-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed never reached the destructor, so leftovers under the same name are
    // cleared first.
    fs::remove_all(root);
    // The log directory lies below the data directory, which matters for the scope tests: a log
    // file in a subfolder is reached through the data tree.
    env.paths = {root / "config", root / "data", root / "data", root / "cache", root / "data/logs", root / "res"};
    // Only HOME is answered, so the variables of the machine that runs the tests cannot change a
    // result. The lambda holds `this`, so a fixture must stay where it was built.
    env.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "HOME") return root.string();
      return std::nullopt;
    };
    for (const auto& d : {env.paths.config_dir, env.paths.data_dir, env.paths.cache_dir, env.paths.log_dir})
      fs::create_directories(d);
    // A sibling of the program's directories: it exists on disk but belongs to no scope.
    fs::create_directories(root / "outside");
    add_fs_service(table, env);
    add_path_service(table, env);
  }
  ~FsFixture() { fs::remove_all(root); }

  // Splits `fs|read_file` at the bar into service `fs` and command `read_file`, then takes the
  // call through admission and lookup before running it. The short texts `refused`, `missing` and
  // `no reply` tell a failure of these steps from an error the service itself reports.
  ServiceResult call(const std::string& op, json args, const std::string& window = "main") {
    auto service = op.substr(0, op.find('|')), name = op.substr(op.find('|') + 1);
    auto admission = permissions.admit(service, name, window);
    if (!admission) return std::unexpected(std::string("refused"));
    const ServiceFn* fn = table.find(service, name);
    if (!fn) return std::unexpected(std::string("missing"));
    // The callback writes to this local by reference, so the helper only suits services that reply
    // before their function returns. A call that has not replied by then yields `no reply`.
    std::optional<ServiceResult> out;
    (*fn)(ServiceCall{"plugin:" + op, service, name, std::move(args), window, *admission},
          [&out](ServiceResult r) { out = std::move(r); });
    return out ? *out : std::unexpected(std::string("no reply"));
  }
  // Writes straight to disk, past the service and its scopes, so tests can also place files where
  // the service must not reach. The stream is a temporary and closes at the end of its statement,
  // so the text is in the file on return.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

TEST(FileService, ReadsAndWritesInsideTheScopes) {
  FsFixture f;
  const fs::path file = f.env.paths.data_dir / "a" / "b" / "c.json";
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(f.call("fs|write_text_file", {{"path", file.string()}, {"data", "{\"x\":1}"}}));
  auto r = f.call("fs|read_text_file", {{"path", file.string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "{\"x\":1}");
  // With `append` the new text goes after the old instead of replacing it, which the read below
  // confirms by the trailing plus.
  ASSERT_TRUE(f.call("fs|write_text_file", {{"path", file.string()}, {"data", "+"}, {"options", {{"append", true}}}}));
  EXPECT_EQ(*f.call("fs|read_text_file", {{"path", file.string()}}), "{\"x\":1}+");

  // Bytes travel as Base64 both ways.
  const std::string bytes("\x00\x01\xfe\xff", 4);
  const fs::path bin = f.env.paths.config_dir / "fw.bin";
  ASSERT_TRUE(f.call("fs|write_file", {{"path", bin.string()}, {"data", base64_encode(bytes)}}));
  // The reply carries the bytes as Base64 text, so it is decoded before the comparison; the sample
  // holds a zero byte and bytes that are not valid UTF-8.
  EXPECT_EQ(base64_decode(f.call("fs|read_file", {{"path", bin.string()}})->get<std::string>()), bytes);

  // A base directory turns a relative path into one below it.
  auto rel = f.call("fs|read_text_file", {{"path", "a/b/c.json"}, {"options", {{"baseDir", 2}}}});
  // Number 2 stands for the data directory here, so the relative path leads to the same file as
  // before, with the plus sign still appended.
  ASSERT_TRUE(rel) << rel.error();
  EXPECT_EQ(*rel, "{\"x\":1}+");
}

TEST(FileService, RefusesPathsOutsideTheScopes) {
  FsFixture f;
  FsFixture::write(f.root / "outside" / "secret.txt", "secret");
  FsFixture::write(f.env.paths.log_dir / "old" / "x.log", "old");
  FsFixture::write(f.env.paths.cache_dir / "sub" / "x", "x");
  // The link's own path lies inside the data directory, so a check of the text alone would let it
  // through; the target has to be resolved to refuse it.
  fs::create_symlink(f.root / "outside", f.env.paths.data_dir / "link");
  const std::string data = f.env.paths.data_dir.string();
  struct Case {
    std::string op;
    json args;
  };
  const Case cases[] = {
      {"fs|read_text_file", {{"path", (f.root / "outside" / "secret.txt").string()}}},
      {"fs|read_text_file", {{"path", data + "/../outside/secret.txt"}}},
      {"fs|read_text_file", {{"path", data + "/link/secret.txt"}}},  // a link inside leads outside
      {"fs|read_text_file", {{"path", (f.env.paths.cache_dir / "sub" / "x").string()}}},
      {"fs|read_text_file", {{"path", "../outside/secret.txt"}, {"options", {{"baseDir", 2}}}}},
      {"fs|read_text_file", {{"path", "outside/secret.txt"}, {"options", {{"baseDir", 6}}}}},  // home is not in scope
      {"fs|read_text_file", {{"path", "relative.txt"}}},
      {"fs|write_text_file", {{"path", (f.root / "outside" / "new.txt").string()}, {"data", "x"}}},
      {"fs|exists", {{"path", (f.root / "outside" / "secret.txt").string()}}},
      {"fs|read_dir", {{"path", (f.root / "outside").string()}}},
      {"fs|remove", {{"path", (f.root / "outside" / "secret.txt").string()}}},
      {"fs|rename", {{"oldPath", data + "/a"}, {"newPath", (f.root / "outside" / "a").string()}}},
      {"fs|copy_file", {{"fromPath", (f.root / "outside" / "secret.txt").string()}, {"toPath", data + "/copy.txt"}}},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.op, c.args);
    ASSERT_FALSE(r) << c.op << " " << c.args.dump();
    // The prefix proves that the scope check refused the call, not a missing file. Several rows
    // name files that do not exist, such as the rename source `a`, so the scope must be tested
    // before the disk is touched.
    EXPECT_TRUE(r.error().starts_with("Path not allowed: ")) << r.error();
  }
  // An error reply alone would not show that nothing happened, so the disk is checked for the
  // effects of the refused remove, write and copy.
  EXPECT_TRUE(fs::exists(f.root / "outside" / "secret.txt"));
  EXPECT_FALSE(fs::exists(f.root / "outside" / "new.txt"));
  EXPECT_FALSE(fs::exists(f.env.paths.data_dir / "copy.txt"));
  // Direct entries of the log directory stay readable; deeper ones come in through the data tree.
  EXPECT_TRUE(f.call("fs|read_text_file", {{"path", (f.env.paths.log_dir / "old" / "x.log").string()}}));
}

TEST(FileService, ReadsAtMostTheCallersLimit) {
  FsFixture f;
  const fs::path file = f.env.paths.data_dir / "import.json";
  FsFixture::write(file, std::string(1024, 'x'));
  // A sparse file: its size says 1 GiB, though no byte of it is stored.
  const fs::path huge = f.env.paths.data_dir / "huge.json";
  FsFixture::write(huge, "");
  // Growing the file this way sets its size without writing data, so the test can go far past the
  // limit at little cost.
  fs::resize_file(huge, std::uintmax_t{1} << 30);
  struct Case {
    fs::path path;
    // Kept as JSON so that one column can hold a number, a null, a negative number and a string.
    Json max_bytes;
    std::optional<std::size_t> read;  // none: refused
    const char* error;
  };
  // The limit is inclusive: 1024 bytes pass with a limit of 1024 and fail with 1023. A null limit
  // does not mean unlimited but falls back to 134217728 bytes, which is 128 times 1048576.
  const Case cases[] = {
      {file, 1024, 1024, ""},
      {file, 1023, std::nullopt, "file larger than 1023 bytes"},
      {file, 0, std::nullopt, "file larger than 0 bytes"},
      {file, nullptr, 1024, ""},
      {huge, 1u << 20, std::nullopt, "file larger than 1048576 bytes"},
      {huge, nullptr, std::nullopt, "file larger than 134217728 bytes"},
      {file, -1, std::nullopt, "expected a whole number of bytes"},
      {file, "1024", std::nullopt, "expected a whole number of bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + " " + c.max_bytes.dump());
    for (const char* op : {"fs|read_text_file", "fs|read_file"}) {
      auto r = f.call(op, {{"path", c.path.string()}, {"options", {{"maxBytes", c.max_bytes}}}});
      if (c.read) {
        ASSERT_TRUE(r) << r.error();
        const auto text = r->get<std::string>();
        // The limit counts bytes of the file, not of the reply: 1024 bytes travel as 1368 Base64
        // characters, so that reply is decoded before it is measured.
        EXPECT_EQ(std::string_view(op) == "fs|read_file" ? base64_decode(text)->size() : text.size(), *c.read);
      } else {
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      }
    }
  }
}

TEST(FileService, APickedPathJoinsThatWindowsScope) {
  FsFixture f;
  const fs::path file = f.root / "outside" / "pkg.otapack";
  FsFixture::write(file, "pkg");
  // The same read fails before the pick and succeeds after it, so the pick must be what opens the
  // path.
  EXPECT_FALSE(f.call("fs|read_text_file", {{"path", file.string()}}));
  f.env.picked["main"].push_back({file, false, {}});
  auto r = f.call("fs|read_text_file", {{"path", file.string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "pkg");
  // The pick covers the one file, not its folder.
  EXPECT_FALSE(f.call("fs|read_text_file", {{"path", (f.root / "outside" / "other").string()}}));
}

TEST(FileService, ANameSavedWithItsFilterExtensionAddedStaysInScope) {
  FsFixture f;
  const fs::path chosen = f.root / "outside" / "capture";
  const auto extensions = save_filter_extensions(json::parse(
      R"({"filters":[{"name":"Log Files","extensions":["log","LOG","*","../x",""]},{"name":"Text","extensions":["txt"]}]})"));
  // The wildcard, the entry with a path in it and the empty entry are dropped. The others keep
  // their order and case, and the filters are merged into one list.
  EXPECT_EQ(extensions, (std::vector<std::string>{"log", "LOG", "txt"}));
  f.env.picked["main"].push_back({chosen, false, extensions});
  // Allowed are the chosen name itself and that name with one listed extension added.
  for (const char* name : {"capture", "capture.log", "capture.txt"}) {
    auto r = f.call("fs|write_text_file", {{"path", (f.root / "outside" / name).string()}, {"data", "x"}});
    EXPECT_TRUE(r) << name << ": " << r.error();
  }
  // Refused in turn: an extension that is not listed, a second suffix after a listed one, and a
  // listed extension on another name.
  for (const char* name : {"capture.sh", "capture.log.bak", "other.log"})
    EXPECT_FALSE(f.call("fs|write_text_file", {{"path", (f.root / "outside" / name).string()}, {"data", "x"}})) << name;
}

TEST(FileService, DirectoryOperations) {
  FsFixture f;
  const fs::path d = f.env.paths.data_dir / "x" / "y";
  EXPECT_FALSE(f.call("fs|mkdir", {{"path", d.string()}}));  // parent missing
  ASSERT_TRUE(f.call("fs|mkdir", {{"path", d.string()}, {"options", {{"recursive", true}}}}));
  // `b.txt` is created before `a.txt`, so the expected listing also shows that entries come back
  // sorted by name.
  FsFixture::write(d / "b.txt", "1");
  FsFixture::write(d / "a.txt", "22");
  fs::create_directory(d / "sub");
  auto list = f.call("fs|read_dir", {{"path", d.string()}});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, json::parse(R"([
    {"name":"a.txt","isFile":true,"isDirectory":false,"isSymlink":false},
    {"name":"b.txt","isFile":true,"isDirectory":false,"isSymlink":false},
    {"name":"sub","isFile":false,"isDirectory":true,"isSymlink":false}])"));
  auto st = f.call("fs|stat", {{"path", (d / "a.txt").string()}});
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["size"], 2);
  EXPECT_TRUE((*st)["mtime"].is_number());
  // A missing file inside the scopes is a normal answer of false, not an error.
  EXPECT_EQ(*f.call("fs|exists", {{"path", (d / "nope").string()}}), false);
  ASSERT_TRUE(f.call("fs|rename", {{"oldPath", (d / "a.txt").string()}, {"newPath", (d / "c.txt").string()}}));
  ASSERT_TRUE(f.call("fs|copy_file", {{"fromPath", (d / "c.txt").string()}, {"toPath", (d / "b.txt").string()}}));
  // The text `22` moved from `a.txt` to `c.txt` and was then copied over `b.txt`, which held `1`,
  // so an existing target is replaced.
  EXPECT_EQ(*f.call("fs|read_text_file", {{"path", (d / "b.txt").string()}}), "22");
  EXPECT_FALSE(f.call("fs|remove", {{"path", d.string()}}));  // not empty
  ASSERT_TRUE(f.call("fs|remove", {{"path", d.string()}, {"options", {{"recursive", true}}}}));
  EXPECT_FALSE(fs::exists(d));
}

TEST(FileService, ArgumentErrorsNameTheKey) {
  FsFixture f;
  auto r = f.call("fs|read_text_file", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `path` for command `plugin:fs|read_text_file`: command plugin:fs|read_text_file missing "
            "required key path");
  // The path is in scope, so the error can only come from the data.
  auto w = f.call("fs|write_file", {{"path", (f.env.paths.data_dir / "x").string()}, {"data", "not base64!"}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "invalid args `data` for command `plugin:fs|write_file`: expected Base64 text");
}

TEST(PathService, BaseDirectories) {
  FsFixture f;
  struct Case {
    json args;
    // Without a value the call must fail, as for the unknown number 9 and for a name given in
    // place of a number.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{{"directory", 1}}, (f.root / "config").string()},
      {{{"directory", 2}, {"path", "x/../y"}}, (f.root / "data" / "y").string()},
      {{{"directory", 5}}, (f.root / "data" / "logs").string()},
      {{{"directory", 6}}, f.root.string()},
      {{{"directory", 7}}, "/tmp"},
      {{{"directory", 8}}, (f.root / "res").string()},
      {{{"directory", 9}}, std::nullopt},
      {{{"directory", "AppData"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = f.call("path|resolve_directory", c.args);
    if (c.want) {
      ASSERT_TRUE(r) << c.args.dump();
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_FALSE(r) << c.args.dump();
    }
  }
}

TEST(LogService, PageRecordsGoToTheHostLog) {
  struct Record {
    base::log::Level level;
    std::string target, message;
  };
  std::vector<Record> records;
  std::mutex m;
  // The sink refers to locals of this test, so it must be cleared before they are destroyed.
  base::log::set_sink([&](base::log::Level l, std::string_view t, std::string_view msg) {
    std::lock_guard lock(m);
    records.push_back({l, std::string(t), std::string(msg)});
  });
  ServiceTable t;
  add_log_service(t);
  // Calls the service function directly, without the permission step, and counts on a reply before
  // it returns.
  auto call = [&](json args) {
    std::optional<ServiceResult> out;
    (*t.find("log", "log"))(ServiceCall{"plugin:log|log", "log", "log", std::move(args), "main", {}},
                            [&](ServiceResult r) { out = std::move(r); });
    return *out;
  };
  EXPECT_TRUE(call({{"level", 1}, {"message", "t"}, {"location", "http://x/a.js:3"}}));
  EXPECT_TRUE(call({{"level", 4}, {"message", "w"}}));
  EXPECT_TRUE(call({{"level", 5}, {"message", "e"}, {"location", "main.ts"}}));
  EXPECT_FALSE(call({{"level", 6}, {"message", "x"}}));
  EXPECT_FALSE(call({{"level", 3}}));
  // Comes before the assertion below, which leaves the test on failure and would otherwise keep a
  // sink that refers to dead locals.
  base::log::set_sink(nullptr);
  // Five calls, three records: the unknown level 6 and the call without a message are refused and
  // log nothing.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, base::log::Level::Trace);
  EXPECT_EQ(records[0].target, "webview:http://x/a.js:3");
  EXPECT_EQ(records[1].level, base::log::Level::Warn);
  // Without a location the target is the bare prefix.
  EXPECT_EQ(records[1].target, "webview:");
  EXPECT_EQ(records[2].level, base::log::Level::Error);
  EXPECT_EQ(records[2].message, "e");
}

}  // namespace
}  // namespace app_lib::shell
