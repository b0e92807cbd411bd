/*
 * Runs the host and safe serial commands, mostly by name through the real command table, against a
 * fake application handle that records window calls and opened directories. A fixture wires
 * handle, serial startup and dispatcher together and turns each answer into one string. The
 * functions are called directly where the error code or detail matters, since the dispatched
 * answer carries only the text. The window tests wait for a number of recorded calls, because the
 * second close happens after the command has answered.
 */
#include "api/commands/host.hpp"

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "api/command_table.hpp"
#include "api/commands/safe_serial.hpp"
#include "base/testing/error.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/log_capture.hpp"
#include "base/testing/temp_dir.hpp"

namespace app_lib::api {
namespace {

using base::AppPaths;
using base::CommandCall;
using base::testing::FakeAppHandle;
using base::testing::TempDir;
using base::log::Level;
using base::log::testing::LogCapture;
using safe_startup::RovalineStartupMode;

// A complete binding, which starts the session in safe-bound mode. The parity is in upper case
// here and is reported as "even".
const std::vector<std::string> kSafeBoundArgs = {
    "--rovaline-safe-serial-v1", "--rovaline-serial-path", "/dev/ttyUSB0", "--rovaline-serial-baud", "115200",
    "--rovaline-serial-data-bits", "8", "--rovaline-serial-stop-bits", "1", "--rovaline-serial-parity", "EVEN",
    "--rovaline-serial-flow-control", "none"};

// Sets only the two directories the host commands read; the other paths keep their defaults.
AppPaths dirs(std::filesystem::path config, std::filesystem::path log) {
  AppPaths p;
  p.config_dir = std::move(config);
  p.log_dir = std::move(log);
  return p;
}

// One application for one test. The test keeps its own pointers to the handle and the startup that
// the dispatcher works on, so it can prepare them and look at them afterwards. When a fake is
// passed in, the paths argument is not used.
struct Host {
  // `fake` replaces the plain application handle (with no paths).
  explicit Host(AppPaths paths = {}, std::vector<std::string> args = {}, std::shared_ptr<FakeAppHandle> fake = nullptr)
      : app(fake ? std::move(fake) : std::make_shared<FakeAppHandle>(std::move(paths))),
        startup(std::make_shared<RovalineSerialStartup>(safe_startup::parse_startup_options(args))),
        dispatcher(ManagedState{app, startup, nullptr}, command_table()) {}

  // Calls a command of the real table; the answer comes as "ok <json>", "err <text>" or "not found".
  std::future<std::string> start(const std::string& name, Json args = Json::object()) {
    // Shared with the callback, because call() may give up and return before a late answer
    // arrives, and the callback must still have a promise to set.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto f = answer->get_future();
    if (!dispatcher.dispatch(CommandCall{name, std::move(args), "main"}, [answer](CommandResult r) {
          answer->set_value(r ? "ok " + r->dump() : "err " + r.error());
        }))
      answer->set_value("not found");
    return f;
  }
  // Calls a command and waits for its answer.
  std::string call(const std::string& name, Json args = Json::object()) {
    auto f = start(name, std::move(args));
    // A command that never answers becomes a failed comparison and does not hang the test run.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer";
    return f.get();
  }

  // The order matters: members are initialised as declared, and the dispatcher copies the two
  // pointers above it.
  std::shared_ptr<FakeAppHandle> app;
  std::shared_ptr<RovalineSerialStartup> startup;
  InvokeDispatcher dispatcher;
};

TEST(HostCommands, PlatformIsLinuxInEveryModeWhateverTheArguments) {
  // The three argument lists are a plain start, a complete serial binding and an unknown option of
  // the serial family.
  for (const auto& args : {std::vector<std::string>{}, kSafeBoundArgs, std::vector<std::string>{"--rovaline-x"}}) {
    Host h({}, args);
    EXPECT_EQ(h.call("get_platform", Json{{"platform", "other"}, {"x", nullptr}}), R"(ok "linux")");
  }
}

TEST(HostCommands, DirectoriesAnswerTheResolvedPathsUnchecked) {
  // Neither path exists, so an answer shows that the commands report the path without looking at
  // the disk.
  Host h(dirs("/nonexistent/config/com.ov.ovtools", "/nonexistent/data/logs"));
  EXPECT_EQ(h.call("get_config_dir"), R"(ok "/nonexistent/config/com.ov.ovtools")");
  EXPECT_EQ(h.call("get_log_dir"), R"(ok "/nonexistent/data/logs")");
}

TEST(HostCommands, DirectoryTextReplacesInvalidUtf8) {
  // The lone byte E9 before the t becomes one U+FFFD while the valid pair C3 A9 stays. In the
  // second path the cut-off four-byte sequence F0 9F 98 becomes a single U+FFFD, not three.
  Host h(dirs("/home/\xE9t\xC3\xA9/cfg", "/l/\xF0\x9F\x98"));
  EXPECT_EQ(h.call("get_config_dir"), "ok \"/home/\xEF\xBF\xBDt\xC3\xA9/cfg\"");
  EXPECT_EQ(h.call("get_log_dir"), "ok \"/l/\xEF\xBF\xBD\"");
}

TEST(HostCommands, UnresolvedDirectoryIsAnError) {
  // Without paths both directories are empty, which is how the host marks a directory it cannot
  // name.
  Host h;
  EXPECT_EQ(h.call("get_log_dir"), "err unknown path: the application log directory");
  EXPECT_EQ(h.call("open_config_dir_native"), "err unknown path: the application config directory");
  // Called directly to see the code and the empty detail: there is no path to name yet.
  EXPECT_EQ(get_config_dir(*h.app).error(),
            (base::Error{base::ErrorCode::NotFound, "unknown path: the application config directory", ""}));
}

// One attempt to open a directory: what lies at the path, what the file manager answers, and what
// the caller and the log get to see.
struct OpenCase {
  const char* name;
  const char* command;
  enum { Missing, Directory, File } target;
  // The failure the fake file manager reports; without a value it succeeds.
  std::optional<std::string> opener_error;
  std::string outcome;
  // False where the command must refuse by itself, before the file manager hears of the path.
  bool opener_asked;
  // What the dispatcher logs of a failure after "command <name> failed ", "<dir>" the directory.
  std::string logged = {};
};
// Lets a failing case be reported by its name; otherwise the test library has no readable form for
// the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenDirectory : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenDirectory, OpensOnlyAnExistingDirectory) {
  const auto& c = GetParam();
  TempDir tmp;
  // Nothing is created for a Missing case, so the path then names nothing.
  const auto dir = tmp / "dir";
  if (c.target == OpenCase::Directory) std::filesystem::create_directory(dir);
  if (c.target == OpenCase::File) std::ofstream(dir) << "x";
  // The same path serves as config and log directory, so a case can use either command without
  // further setup.
  Host h(dirs(dir, dir));
  h.app->set_open_error(c.opener_error);
  LogCapture log;
  EXPECT_EQ(h.call(c.command), c.outcome);
  if (!c.logged.empty()) {
    std::string logged = c.logged;
    // The temporary directory's name is known only at run time, so the expected text carries a
    // mark that is replaced here.
    logged.replace(logged.find("<dir>"), 5, dir.string());
    EXPECT_TRUE(log.contains(std::string("command ") + c.command + " failed " + logged)) << logged;
  }
  EXPECT_EQ(h.app->opened().size(), c.opener_asked ? 1u : 0u);
  if (c.opener_asked) {
    EXPECT_EQ(h.app->opened()[0], dir);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , OpenDirectory,
    testing::Values(
        OpenCase{"config_missing", "open_config_dir_native", OpenCase::Missing, std::nullopt,
                 "err Failed to open config directory: No such file or directory", false,
                 "[not_found]: <dir>: No such file or directory"},
        OpenCase{"log_missing", "open_log_dir_native", OpenCase::Missing, std::nullopt,
                 "err Failed to open log directory: No such file or directory", false,
                 "[not_found]: <dir>: No such file or directory"},
        OpenCase{"log_is_a_file", "open_log_dir_native", OpenCase::File, std::nullopt,
                 "err Failed to open log directory: Not a directory", false, "[not_found]: <dir>: Not a directory"},
        OpenCase{"config_opens", "open_config_dir_native", OpenCase::Directory, std::nullopt, "ok null", true},
        OpenCase{"log_opens", "open_log_dir_native", OpenCase::Directory, std::nullopt, "ok null", true},
        OpenCase{"opener_fails", "open_config_dir_native", OpenCase::Directory, "no file manager",
                 "err Failed to open config directory: no file manager", true, "[io]: <dir>: no file manager"}),
    [](const testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

// ---- window_start ----

struct WindowStartCase {
  const char* name;
  // Without a value the window does not exist at all, which differs from a window whose show or
  // close fails.
  std::optional<FakeAppHandle::Window> main;
  std::optional<FakeAppHandle::Window> splash;
  std::string outcome;
  std::vector<std::string> calls;  // including the delayed lookup where it happens
  bool logs_start;
};
void PrintTo(const WindowStartCase& c, std::ostream* os) { *os << c.name; }

class WindowStart : public testing::TestWithParam<WindowStartCase> {};

// Runs the hand-over directly and compares the exact sequence of window calls, so an extra lookup
// or a changed order fails the case.
TEST_P(WindowStart, ShowsMainClosesTheSplashAndAlwaysAnswers) {
  const auto& c = GetParam();
  LogCapture log;
  auto app = std::make_shared<FakeAppHandle>();
  if (c.main) app->add_window("main", *c.main);
  if (c.splash) app->add_window("waiting_window", *c.splash);

  base::Runtime runtime;
  // With no delay the second lookup comes right after the first steps, but still from the runtime
  // and behind the hand-over lock.
  const auto r = window_start(app, runtime, std::chrono::milliseconds(0));
  EXPECT_EQ(r ? std::string("ok") : "err " + r.error().text, c.outcome);
  if (!r) {
    // The shell's text for the page; the window step it failed at for the log.
    EXPECT_EQ(r.error().code, base::ErrorCode::Internal);
    // A failure ends the sequence, so the last recorded call is the step that failed: "close
    // waiting_window" and "window is busy" give "close waiting_window: window is busy".
    EXPECT_EQ(r.error().detail, c.calls.back() + ": " + r.error().text);
  }
  // The delayed lookup may still be under way when the command returns. The failing cases expect
  // no such lookup, since they return before the timer is set.
  ASSERT_TRUE(app->wait_for_window_calls(c.calls.size()));
  EXPECT_EQ(app->window_calls(), c.calls);
  if (c.main && !c.main->show_error) {
    EXPECT_TRUE(app->visible("main"));
  }

  const base::log::testing::Record start{Level::Info, "app_lib::api", "start......"};
  // No wait is needed for the log line: it is written before the command returns, and only after
  // every step has succeeded.
  const auto records = log.records();
  EXPECT_EQ(std::count(records.begin(), records.end(), start), c.logs_start ? 1 : 0);
}

using W = FakeAppHandle::Window;
W splash() { return W{true, std::nullopt, std::nullopt, false}; }
// The last flag lets the first close succeed while the window stays, which gives the delayed close
// something to do.
W late_closing_splash() { return W{true, std::nullopt, std::nullopt, true}; }
W failing_show(std::string e) { return W{false, std::move(e), std::nullopt, false}; }
W failing_close(std::string e) { return W{true, std::nullopt, std::move(e), false}; }

// Two splash lookups in a row are the immediate and the delayed one, with no close between them
// when there was no splash. A missing main window does not keep the splash from closing, while a
// failed show leaves the splash untouched.
INSTANTIATE_TEST_SUITE_P(
    , WindowStart,
    testing::Values(
        WindowStartCase{"both_windows", W{}, splash(), "ok",
                        {"has main", "show main", "has waiting_window", "close waiting_window", "has waiting_window"},
                        true},
        WindowStartCase{"splash_survives_first_close", W{}, late_closing_splash(), "ok",
                        {"has main", "show main", "has waiting_window", "close waiting_window", "has waiting_window",
                         "close waiting_window"},
                        true},
        WindowStartCase{"no_splash", W{}, std::nullopt, "ok",
                        {"has main", "show main", "has waiting_window", "has waiting_window"}, true},
        WindowStartCase{"no_main", std::nullopt, splash(), "ok",
                        {"has main", "has waiting_window", "close waiting_window", "has waiting_window"}, true},
        WindowStartCase{"show_fails", failing_show("Failed to show window: gone"), splash(),
                        "err Failed to show window: gone", {"has main", "show main"}, false},
        WindowStartCase{"close_fails", W{}, failing_close("window is busy"), "err window is busy",
                        {"has main", "show main", "has waiting_window", "close waiting_window"}, false}),
    [](const testing::TestParamInfo<WindowStartCase>& i) { return std::string(i.param.name); });

TEST(WindowStartCommand, RunsAsATaskWithTheDelayedSecondClose) {
  LogCapture log;
  Host h;
  h.app->add_window("main");
  h.app->add_window("waiting_window", late_closing_splash());
  EXPECT_EQ(h.call("window_start"), "ok null");
  // The six calls are the lookup and show of main, then a lookup and a close of the splash, twice.
  ASSERT_TRUE(h.app->wait_for_window_calls(6));
  EXPECT_EQ(h.app->window_calls().back(), "close waiting_window");

  // A second call shows main again and still answers and logs.
  EXPECT_EQ(h.call("window_start"), "ok null");
  // Each start line is logged before its call answers, so both are there even if the second
  // delayed close is still to come.
  const auto records = log.records();
  EXPECT_EQ(std::count(records.begin(), records.end(),
                       base::log::testing::Record{Level::Info, "app_lib::api", "start......"}),
            2);
}

// Holds back the answer of the first lookup of the splash until a second lookup has its answer
// too (or a while has passed), so that two hand-overs at the same time both look before either
// closes.
class MeetingAtTheSplash : public FakeAppHandle {
 public:
  // The real lookup comes first, so the answer is settled before the wait and may be out of date
  // when it is returned. That is what two unguarded hand-overs would run into: both would find the
  // splash and both would close it.
  bool has_window(std::string_view label) override {
    const bool found = FakeAppHandle::has_window(label);
    if (label == "waiting_window") {
      std::unique_lock l(m_);
      // While the hand-over lock is held no second lookup can arrive, so the first one waits out
      // its 500 ms and goes on. The time limit is what keeps a correct hand-over from blocking
      // here for good.
      if (++lookups_ == 1)
        cv_.wait_for(l, std::chrono::milliseconds(500), [&] { return lookups_ > 1; });
      else
        cv_.notify_all();
    }
    return found;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Counts splash lookups only, delayed ones included, and is guarded by the mutex above.
  int lookups_ = 0;
};

TEST(WindowStartCommand, TwoCallsAtOnceBothHandOverAndTheSplashClosesOnce) {
  LogCapture log;
  auto app = std::make_shared<MeetingAtTheSplash>();
  Host h({}, {}, app);
  app->add_window("main");
  app->add_window("waiting_window");
  // Both calls are started before either answer is awaited, so that they can overlap.
  std::future<std::string> answers[] = {h.start("window_start"), h.start("window_start")};
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(a.get(), "ok null");
  }
  // Both delayed closes have looked too: six lookups and shows in all, one close.
  ASSERT_TRUE(app->wait_for_window_calls(9));
  // The nine calls are two lookups of main, two shows, two immediate and two delayed lookups of
  // the splash, and one close. Reading the list earlier could miss a second close.
  const auto calls = app->window_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close waiting_window"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "show main"), 2);
  EXPECT_TRUE(app->visible("main"));
  const auto records = log.records();
  EXPECT_EQ(std::count(records.begin(), records.end(),
                       base::log::testing::Record{Level::Info, "app_lib::api", "start......"}),
            2);
}

// ---- safe serial session commands ----

TEST(SafeSerialCommands, SafeBoundFlow) {
  // Follows one authorization through its life: idle, armed by the first connect, refused to a
  // second one while armed, and idle again after the revoke.
  Host h({}, kSafeBoundArgs);
  EXPECT_EQ(h.call("get_rovaline_safe_serial_status"),
            R"(ok {"apiVersion":"rovaline-safe-serial-v1","mode":"safe-bound","autoDetect":"blocked",)"
            R"("connection":"idle","scanAllowed":false,"serialIoAllowed":false,)"
            R"("bindingDigest":"sha256:b2c60b4602b1ac5a2471e25c31ae7be39df3529307997d6c6254e59ece79a76c",)"
            R"("baud":115200,"dataBits":8,"stopBits":1,"parity":"even","flowControl":"none"})");
  // The startup argument has no effect, because the command works on the dispatcher's own startup
  // object.
  EXPECT_EQ(h.call("authorize_rovaline_safe_serial_connect", Json{{"startup", "ignored"}}),
            R"(ok {"port":"/dev/ttyUSB0","baud":115200,"dataBits":8,"stopBits":1,"parity":"even","flowControl":"none"})");
  EXPECT_EQ(h.call("authorize_rovaline_safe_serial_connect"),
            "err Rovaline safe serial connection is already armed or connected");
  EXPECT_EQ(h.startup->status().connection, "armed");
  // The direct call shows the code, which the dispatched text above does not carry.
  EXPECT_EQ(authorize_rovaline_safe_serial_connect(*h.startup).error().code, base::ErrorCode::Busy)
      << "another connect holds the one authorization";
  EXPECT_EQ(h.call("revoke_rovaline_safe_serial_connect"), "ok null");
  EXPECT_EQ(h.startup->status().connection, "idle");
}

TEST(SafeSerialCommands, ProductionAndInvalidHaveNoBinding) {
  // No arguments at all, and the safe serial option without its settings: neither gives a port to
  // bind to.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--rovaline-safe-serial-v1"}}) {
    Host h({}, args);
    EXPECT_EQ(h.call("authorize_rovaline_safe_serial_connect"), "err Rovaline safe serial binding is unavailable");
    EXPECT_EQ(authorize_rovaline_safe_serial_connect(*h.startup).error().code, base::ErrorCode::Refused);
    // Revoking succeeds even when nothing was authorized, so a caller can do it without checking
    // first.
    EXPECT_EQ(h.call("revoke_rovaline_safe_serial_connect"), "ok null");
  }
}

}  // namespace
}  // namespace app_lib::api
