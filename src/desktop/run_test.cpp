#include "desktop/run.hpp"

#include <pthread.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/fake_app_handle.hpp"
#include "base/testing/temp_dir.hpp"
#include "desktop/log_writer.hpp"

namespace app_lib::desktop {
namespace {

namespace fs = std::filesystem;
using base::AppPaths;
using base::CommandCall;
using base::CommandResult;
using base::testing::FakeAppHandle;
using base::testing::TempDir;

// The browser service serves what start-up hands it; with nothing to serve it refuses to start.
const context::AssetTable kNoAssets{context::AssetTableData{}};

// A full set of serial options, which the safe_bound case expects to give the mode "safe-bound";
// the second flag alone gives "invalid".
const std::vector<std::string> kSafeBoundArgs = {
    "--automation", "--rovaline-safe-serial-v1", "--rovaline-serial-path", "/dev/ttyUSB0", "--rovaline-serial-baud",
    "115200", "--rovaline-serial-data-bits", "8", "--rovaline-serial-stop-bits", "1", "--rovaline-serial-parity",
    "none", "--rovaline-serial-flow-control", "none"};

// Stands in for the window shell: records what start-up asks of it and, when run, does what the
// shell does: creates the windows, runs the setup hook and delivers a page call.
class FakeShell : public ShellBuilder {
 public:
  struct Outcome {
    std::vector<std::string> journal;
    // This and the stack size are written on the context thread. No lock is needed, because
    // start-up joins that thread before it goes on.
    std::thread::id context_thread;
    std::size_t context_stack = 0;
    std::string status_reply;
    std::string browser_reply;
  };

  // The Outcome is held by reference and must outlive the shell.
  FakeShell(std::shared_ptr<FakeAppHandle> app, Outcome& out, bool context_throws = false,
            std::optional<std::string> run_error = std::nullopt)
      : app_(std::move(app)), out_(out), context_throws_(context_throws), run_error_(std::move(run_error)) {}

  std::shared_ptr<base::AppHandle> app_handle() override { return app_; }
  void register_service(FrameworkService s) override {
    out_.journal.push_back(fmt::format("service {}", static_cast<int>(s)));
  }
  void set_setup_hook(std::function<void(base::AppHandle&)> hook) override {
    out_.journal.push_back("setup hook");
    hook_ = std::move(hook);
  }
  void set_command_handler(std::shared_ptr<base::CommandHandler> h) override {
    out_.journal.push_back("command handler");
    handler_ = std::move(h);
  }
  void set_exit_hook(std::function<void()> hook) override {
    out_.journal.push_back("exit hook");
    exit_hook_ = std::move(hook);
  }
  void build_context() override {
    out_.journal.push_back("context");
    out_.context_thread = std::this_thread::get_id();
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &out_.context_stack);
    pthread_attr_destroy(&attr);
    if (context_throws_) throw std::runtime_error("boom");
  }
  std::expected<void, std::string> run() override {
    out_.journal.push_back("run");
    if (run_error_) return std::unexpected(*run_error_);
    app_->add_window("main", FakeAppHandle::Window{false, std::nullopt, std::nullopt, false});
    app_->add_window("waiting_window", FakeAppHandle::Window{true, std::nullopt, std::nullopt, false});
    hook_(*app_);
    handler_->dispatch(CommandCall{"get_rovaline_safe_serial_status", base::CommandJson::object(), "main"},
                       [this](CommandResult r) { out_.status_reply = r ? r->value("mode", "") : r.error(); });
    // A task command: its reply comes from the runtime.
    std::promise<std::string> browser;
    handler_->dispatch(CommandCall{"start_browser_service", base::CommandJson::object(), "main"},
                       [&browser](CommandResult r) { browser.set_value(r ? r->dump() : r.error()); });
    out_.browser_reply = browser.get_future().get();
    exit_hook_();
    return {};
  }

 private:
  std::shared_ptr<FakeAppHandle> app_;
  Outcome& out_;
  bool context_throws_;
  std::optional<std::string> run_error_;
  std::function<void(base::AppHandle&)> hook_;
  std::shared_ptr<base::CommandHandler> handler_;
  std::function<void()> exit_hook_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct StartCase {
  const char* name;
  std::vector<std::string> args;
  std::string mode;
  // Also stands for the waiting window being closed, since the hook does both or neither in these
  // cases.
  bool main_shown_by_hook;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUp : public testing::TestWithParam<StartCase> {
 protected:
  // The log sink installed by start-up stays in place after run returns, so it is taken off before
  // the next case.
  void TearDown() override { base::log::set_sink(nullptr); }
};

TEST_P(StartUp, RunsTheSequenceInOrder) {
  const auto& c = GetParam();
  TempDir tmp;
  AppPaths paths;
  paths.config_dir = tmp / "config";
  paths.log_dir = tmp / "data" / "logs";
  paths.resource_dir = tmp / "bundle";
  auto app = std::make_shared<FakeAppHandle>(paths);
  FakeShell::Outcome out;

  run([&] { return std::make_unique<FakeShell>(app, out); }, kNoAssets, c.args);

  const std::vector<std::string> expected = {
      "service 0", "service 1", "service 2",  "service 3",  "service 4",       "service 5", "service 6", "service 7",
      "service 8", "service 9", "service 10", "setup hook", "command handler", "exit hook", "context",   "run"};
  EXPECT_EQ(out.journal, expected);
  EXPECT_NE(out.context_thread, std::this_thread::get_id());
  EXPECT_GE(out.context_stack, kContextThreadStackSize);
  EXPECT_EQ(out.status_reply, c.mode);
  EXPECT_EQ(out.browser_reply, "Browser assets unavailable. Build the frontend first.");
  EXPECT_EQ(app->visible("main"), c.main_shown_by_hook);
  EXPECT_EQ(app->has_window("waiting_window"), !c.main_shown_by_hook);

  // The hook's records went to the log file configured during start-up.
  std::string log;
  for (const auto& e : fs::directory_iterator(paths.log_dir)) log += read_file(e.path());
  EXPECT_NE(log.find("][WARN][app_lib::desktop] Bundled resources directory not found: "), std::string::npos) << log;
}

// An invalid set of options leaves the windows untouched just as production does; only the
// reported mode differs.
INSTANTIATE_TEST_SUITE_P(, StartUp,
                         testing::Values(StartCase{"production", {"--automation"}, "production", false},
                                         StartCase{"safe_bound", kSafeBoundArgs, "safe-bound", true},
                                         StartCase{"invalid", {"--rovaline-safe-serial-v1"}, "invalid", false}),
                         [](const testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

TEST(StartUpFailures, ContextFailureEndsTheProcessWith101) {
  // The threadsafe style runs the test binary afresh for the child process instead of continuing
  // from a bare fork, which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  AppPaths paths;
  // The log directory is needed even here, because the log writer is installed before the context
  // is built.
  paths.log_dir = tmp / "logs";
  EXPECT_EXIT(
      {
        auto app = std::make_shared<FakeAppHandle>(paths);
        FakeShell::Outcome out;
        run([&] { return std::make_unique<FakeShell>(app, out, true); }, kNoAssets, {});
      },
      testing::ExitedWithCode(101), "creating the application context failed during creation: boom");
}

TEST(StartUpFailures, ShellFailureEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  AppPaths paths;
  paths.log_dir = tmp / "logs";
  // The context is built normally in this case; the error comes from the shell's run() and reaches
  // the same fatal exit with status 101.
  EXPECT_EXIT(
      {
        auto app = std::make_shared<FakeAppHandle>(paths);
        FakeShell::Outcome out;
        run([&] { return std::make_unique<FakeShell>(app, out, false, "cannot open display"); }, kNoAssets, {});
      },
      testing::ExitedWithCode(101), "error while running the application: cannot open display");
}

}  // namespace
}  // namespace app_lib::desktop
