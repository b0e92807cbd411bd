#include "api/commands/host.hpp"

#include <sys/stat.h>

#include <cerrno>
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

std::expected<std::filesystem::path, std::string> resolve(AppHandle& app, Dir which) {
  const auto& paths = app.paths();
  const auto& p = which == Dir::Log ? paths.log_dir : paths.config_dir;
  if (p.empty())
    return std::unexpected(std::string(which == Dir::Log ? "unknown path: the application log directory"
                                                         : "unknown path: the application config directory"));
  return p;
}

std::expected<std::string, std::string> dir_text(AppHandle& app, Dir which) {
  auto p = resolve(app, which);
  if (!p) return std::unexpected(std::move(p.error()));
  return base::utf8::lossy(p->native());
}

std::expected<void, std::string> open_dir(AppHandle& app, Dir which) {
  auto p = resolve(app, which);
  if (!p) return std::unexpected(std::move(p.error()));
  const char* prefix = which == Dir::Log ? "Failed to open log directory: " : "Failed to open config directory: ";
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0) return std::unexpected(prefix + std::generic_category().message(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(prefix + std::generic_category().message(ENOTDIR));
  auto opened = app.open_directory(*p);
  if (!opened) return std::unexpected(prefix + opened.error());
  return {};
}

}  // namespace

std::expected<std::string, std::string> get_log_dir(AppHandle& app) { return dir_text(app, Dir::Log); }
std::expected<std::string, std::string> get_config_dir(AppHandle& app) { return dir_text(app, Dir::Config); }
std::expected<void, std::string> open_log_dir_native(AppHandle& app) { return open_dir(app, Dir::Log); }
std::expected<void, std::string> open_config_dir_native(AppHandle& app) { return open_dir(app, Dir::Config); }

std::string get_platform() { return "linux"; }

std::expected<void, std::string> window_start(const std::shared_ptr<AppHandle>& app, base::Runtime& runtime,
                                              std::chrono::milliseconds second_close_delay) {
  if (app->has_window(kMainWindow)) {
    if (auto r = app->show_window(kMainWindow); !r) return r;
  }
  if (app->has_window(kSplashWindow)) {
    if (auto r = app->close_window(kSplashWindow); !r) return r;
  }
  // Each close is preceded by a fresh lookup, so a splash already gone is never closed again.
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime.executor(), second_close_delay);
  timer->async_wait([timer, app](const boost::system::error_code& ec) {
    if (ec) return;
    if (app->has_window(kSplashWindow)) (void)app->close_window(kSplashWindow);
  });
  base::log::info(kLogTarget, "start......");
  return {};
}

}  // namespace app_lib::api
