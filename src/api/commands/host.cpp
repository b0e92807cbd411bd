/*
 * Answers the host commands from the application handle. The directory commands share one step
 * that picks the path and refuses an empty one; the opening ones then check the path on disk
 * before asking the handle to open it. The window hand-over runs under one process-wide lock and
 * leaves a timer on the runtime, which takes the same lock again for the second close.
 */
#include "api/commands/host.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "api/log_target.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"

namespace app_lib::api {
namespace {

using base::AppHandle;

enum class Dir { Log, Config };

base::Result<std::filesystem::path> resolve(AppHandle& app, Dir which) {
  const auto& paths = app.paths();
  const auto& p = which == Dir::Log ? paths.log_dir : paths.config_dir;
  if (p.empty())
    return base::fail(base::ErrorCode::NotFound, which == Dir::Log ? "unknown path: the application log directory"
                                                                   : "unknown path: the application config directory");
  return p;
}

base::Result<std::string> dir_text(AppHandle& app, Dir which) {
  auto p = resolve(app, which);
  if (!p) return std::unexpected(std::move(p.error()));
  return base::utf8::lossy(p->native());
}

base::Result<void> open_dir(AppHandle& app, Dir which) {
  auto p = resolve(app, which);
  if (!p) return std::unexpected(std::move(p.error()));
  const char* prefix = which == Dir::Log ? "Failed to open log directory: " : "Failed to open config directory: ";
  // The caller's text leaves the path out and the detail carries it: "Failed to open log
  // directory: Not a directory" goes with "<path>: Not a directory".
  const auto refuse = [&](base::ErrorCode code, const std::string& why) {
    return base::fail(code, prefix + why, base::utf8::lossy(p->native()) + ": " + why);
  };
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0) {
    // Saved at once, because building the strings below may change errno.
    const int err = errno;
    return refuse(base::code_of_errno(err), std::generic_category().message(err));
  }
  // stat succeeded, so errno says nothing here and the reason is supplied by hand.
  if (!S_ISDIR(st.st_mode)) return refuse(base::ErrorCode::NotFound, std::generic_category().message(ENOTDIR));
  auto opened = app.open_directory(*p);
  if (!opened) return refuse(base::ErrorCode::Io, opened.error());
  return {};
}

// The hand-over from the splash to main runs one call at a time, its delayed close included: a
// lookup and the close after it are then one step, and a call never tries to close a splash that
// another one closed after its lookup (which would fail it).
std::mutex& hand_over() {
  static std::mutex m;
  return m;
}

// The text stays the shell's own; the detail adds the step, as in "close waiting_window: window is
// busy".
base::Result<void> window_step(std::expected<void, std::string> done, std::string_view step, std::string_view label) {
  if (done) return {};
  return base::fail(base::ErrorCode::Internal, done.error(), fmt::format("{} {}: {}", step, label, done.error()));
}

}  // namespace

base::Result<std::string> get_log_dir(AppHandle& app) { return dir_text(app, Dir::Log); }
base::Result<std::string> get_config_dir(AppHandle& app) { return dir_text(app, Dir::Config); }
base::Result<void> open_log_dir_native(AppHandle& app) { return open_dir(app, Dir::Log); }
base::Result<void> open_config_dir_native(AppHandle& app) { return open_dir(app, Dir::Config); }

std::string get_platform() { return "linux"; }

base::Result<void> window_start(const std::shared_ptr<AppHandle>& app, base::Runtime& runtime,
                                std::chrono::milliseconds second_close_delay) {
  std::lock_guard lock(hand_over());
  // A window that does not exist is skipped and is no failure.
  if (app->has_window(kMainWindow)) {
    if (auto r = window_step(app->show_window(kMainWindow), "show", kMainWindow); !r) return r;
  }
  if (app->has_window(kSplashWindow)) {
    if (auto r = window_step(app->close_window(kSplashWindow), "close", kSplashWindow); !r) return r;
  }
  // Each close is preceded by a fresh lookup, so a splash already gone is never closed again.
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime.executor(), second_close_delay);
  // The callback holds the timer itself, since destroying the timer on return would cancel the
  // wait.
  timer->async_wait([timer, app](const boost::system::error_code& ec) {
    if (ec) return;
    std::lock_guard lock(hand_over());
    // The command has already answered, so a failure here has nobody to go to.
    if (app->has_window(kSplashWindow)) (void)app->close_window(kSplashWindow);
  });
  base::log::info(kLogTarget, "start......");
  return {};
}

}  // namespace app_lib::api
