/*
 * Runs the log writer against a temporary directory and compares the files it leaves behind. The
 * fixture pins the time zone and supplies a clock the tests can move, so dates, time stamps and
 * rotated names are predictable. Covered are line format and level filter, sharing one file per
 * start date, rotation, concurrent writers, a directory that can't be created, and the route
 * through the log facade, which runs on the real clock.
 */
#include "desktop/log_writer.hpp"

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"

namespace app_lib::desktop {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using base::log::Level;
using namespace std::chrono_literals;

// 2026-03-05 14:03:22 UTC
constexpr std::chrono::sys_seconds kNoon{std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + 14h + 3min + 22s};

class LogWriterTest : public testing::Test {
 protected:
  // The writer formats local time, so without a fixed zone the expected hours, and near midnight
  // the file names, would depend on the machine.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // The clock reads now_s at each call, so set_now() also affects a writer that already exists. It
  // captures the fixture, which outlives the writers local to a test body.
  LogFileSettings settings(std::uint64_t limit = kLogFileSizeLimit) {
    return LogFileSettings{tmp.path(), limit,
                           [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_s.load())); }};
  }
  void set_now(std::chrono::sys_seconds t) { now_s = t.time_since_epoch().count(); }

  TempDir tmp;
  // Atomic because the writer calls the clock before taking its lock, so several threads can read
  // it at once.
  std::atomic<std::int64_t> now_s{kNoon.time_since_epoch().count()};
};

// A file that can't be opened reads as an empty string, so a test that needs the file to exist has
// to check that separately.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct LineCase {
  const char* name;
  Level level;
  const char* target;
  const char* message;
  const char* line;  // nullptr: not written
};
// GoogleTest finds this by argument-dependent lookup and shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LogLines : public LogWriterTest, public testing::WithParamInterface<LineCase> {};

TEST_P(LogLines, AreFormattedAndFiltered) {
  const auto& c = GetParam();
  LogWriter w(settings());
  w.write(c.level, c.target, c.message);
  EXPECT_EQ(w.file(), tmp / "2026-03-05.log");
  // The constructor already creates the file, so a dropped record leaves it present but empty.
  EXPECT_EQ(read_file(w.file()), c.line ? std::string(c.line) + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    , LogLines,
    testing::Values(
        LineCase{"info", Level::Info, "app_lib::desktop", "Created config directory: /x",
                 "[2026-03-05 14:03:22][INFO][app_lib::desktop] Created config directory: /x"},
        LineCase{"warn", Level::Warn, "app_lib::desktop", "w", "[2026-03-05 14:03:22][WARN][app_lib::desktop] w"},
        LineCase{"error", Level::Error, "app_lib::api", "e", "[2026-03-05 14:03:22][ERROR][app_lib::api] e"},
        LineCase{"debug_dropped", Level::Debug, "app_lib::api", "d", nullptr},
        LineCase{"trace_dropped", Level::Trace, "webview:x", "t", nullptr},
        LineCase{"page_record_without_target", Level::Info, "webview:http://localhost/index.html", "page says hi",
                 "[2026-03-05 14:03:22][INFO] page says hi"},
        LineCase{"bare_page_prefix", Level::Warn, "webview:", "p", "[2026-03-05 14:03:22][WARN] p"},
        LineCase{"webview_without_colon_keeps_bracket", Level::Info, "webview", "k",
                 "[2026-03-05 14:03:22][INFO][webview] k"},
        LineCase{"prefix_is_case_sensitive", Level::Info, "WebView:x", "k", "[2026-03-05 14:03:22][INFO][WebView:x] k"},
        LineCase{"empty_target", Level::Info, "", "m", "[2026-03-05 14:03:22][INFO][] m"}),
    [](const testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// The inner scope closes the first writer before the second opens the same file. The clock moves
// five hours but stays on the same date, so the second start must add to the text, not replace it.
TEST_F(LogWriterTest, StartsOnOneDateShareTheFileAndAppend) {
  {
    LogWriter first(settings());
    first.write(Level::Info, "app_lib::desktop", "first start");
  }
  set_now(kNoon + 5h);
  LogWriter second(settings());
  second.write(Level::Info, "app_lib::desktop", "second start");
  EXPECT_EQ(read_file(tmp / "2026-03-05.log"),
            "[2026-03-05 14:03:22][INFO][app_lib::desktop] first start\n"
            "[2026-03-05 19:03:22][INFO][app_lib::desktop] second start\n");
}

TEST_F(LogWriterTest, ARunPastMidnightKeepsItsStartDateFile) {
  LogWriter w(settings());
  // 14:03:22 plus twelve hours is 02:03:22 on the next day. The record carries the new date while
  // the file name keeps the one taken at construction.
  set_now(kNoon + 12h);
  w.write(Level::Info, "app_lib::api", "after midnight");
  EXPECT_EQ(read_file(tmp / "2026-03-05.log"), "[2026-03-06 02:03:22][INFO][app_lib::api] after midnight\n");
  EXPECT_FALSE(fs::exists(tmp / "2026-03-06.log"));
}

// Every line written once, in order, across all files of the directory.
std::vector<std::string> all_lines(const fs::path& dir, std::size_t* files, std::uint64_t* largest) {
  std::vector<std::pair<fs::path, std::string>> contents;
  for (const auto& e : fs::directory_iterator(dir)) contents.emplace_back(e.path(), read_file(e.path()));
  *files = contents.size();
  *largest = 0;
  std::vector<std::string> lines;
  for (const auto& [p, text] : contents) {
    *largest = std::max<std::uint64_t>(*largest, text.size());
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  return lines;
}

// A line is 52 bytes, so three make 156 and a fourth would reach 208, past the limit of 200. Forty
// records fill 13 files and leave record 39 alone in the current one. The clock stands still, so
// the 13 rotated files share one time stamp and depend on the numbered suffix to stay apart.
TEST_F(LogWriterTest, RotationKeepsEveryFile) {
  constexpr std::uint64_t kLimit = 200;
  LogWriter w(settings(kLimit));
  std::set<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string msg = fmt::format("record {:02}", i);
    w.write(Level::Info, "app_lib::api", msg);
    expected.insert("[2026-03-05 14:03:22][INFO][app_lib::api] " + msg);
  }
  std::size_t files = 0;
  std::uint64_t largest = 0;
  const auto lines = all_lines(tmp.path(), &files, &largest);
  // 40 lines of 52 bytes, three to a 200-byte file: all in 14 files, none lost.
  EXPECT_EQ(files, 14u);
  EXPECT_LE(largest, kLimit);
  // Directory iteration has no defined order, so the lines are compared as a set. The count check
  // after it catches a line written twice, which a set would hide.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
  EXPECT_EQ(lines.size(), expected.size());
  EXPECT_TRUE(fs::exists(tmp / "2026-03-05.log"));
  EXPECT_EQ(read_file(tmp / "2026-03-05.log"), "[2026-03-05 14:03:22][INFO][app_lib::api] record 39\n");
}

// The small limit forces rotations while eight threads are writing. Eight times 200 records gives
// 1600 lines with distinct texts: the count shows that none is missing, the pattern that each line
// is whole, and the set size that none is repeated.
TEST_F(LogWriterTest, ConcurrentWritersNeverInterleaveOrLoseLines) {
  LogWriter w(settings(4096));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) w.write(Level::Info, "app_lib::api", fmt::format("thread {} line {:03}", t, i));
    });
  for (auto& t : threads) t.join();
  std::size_t files = 0;
  std::uint64_t largest = 0;
  const auto lines = all_lines(tmp.path(), &files, &largest);
  EXPECT_EQ(lines.size(), 1600u);
  const std::regex shape(R"(\[2026-03-05 14:03:22\]\[INFO\]\[app_lib::api\] thread \d line \d{3})");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, shape)) << l;
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 1600u);
}

TEST_F(LogWriterTest, NothingReachesStandardOutputOrErrorEvenWhenTheFileCannotBeWritten) {
  // A regular file where a parent directory is needed makes both creating the log directory and
  // opening the file fail. The second writer then has no descriptor and drops its record silently.
  std::ofstream(tmp / "not-a-dir") << "x";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    LogWriter good(settings());
    good.write(Level::Error, "app_lib::desktop", "to the file");
    LogWriter bad(LogFileSettings{tmp / "not-a-dir" / "logs"});
    bad.write(Level::Error, "app_lib::desktop", "dropped");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(tmp / "2026-03-05.log"), "[2026-03-05 14:03:22][ERROR][app_lib::desktop] to the file\n");
}

TEST_F(LogWriterTest, InstalledAsTheFacadeSink) {
  // Neither level exists yet, so this also shows that the writer creates missing parent
  // directories.
  const auto dir = tmp / "logs" / "nested";
  auto writer = install_log_writer(dir);
  base::log::info("app_lib::desktop", "via {}", "facade");
  base::log::debug("app_lib::desktop", "not written");
  // Detaches the writer from the facade, so that later log calls don't reach a file in this test's
  // temporary directory. The local pointer keeps the writer alive for the checks below.
  base::log::set_sink(nullptr);
  const std::string text = read_file(writer->file());
  EXPECT_EQ(writer->file().parent_path(), dir);
  // The installed writer uses the system clock, so only the shape of the time stamp can be
  // checked. Matching the whole text also proves that the debug record left no line.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[INFO\]\[app_lib::desktop\] via facade\n)")))
      << text;
}

}  // namespace
}  // namespace app_lib::desktop
