#pragma once
// The services that need no window system (app, path, fs, os, log) and what they share: the
// service environment, base directories, file scopes, path operations and Base64. The shell
// owns the environment; the services borrow it.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "base/app_paths.hpp"
#include "context/app_config.hpp"
#include "context/permissions.hpp"
#include "shell/service.hpp"

namespace app_lib::shell {

// Base directories as the page names them.
enum class BaseDirectory {
  AppConfig = 1,
  AppData = 2,
  AppLocalData = 3,
  AppCache = 4,
  AppLog = 5,
  Home = 6,
  Temp = 7,
  Resource = 8,
};

// What the services share. Lives as long as the service table; main thread only.
struct ServiceEnv {
  const context::AppConfig* config = nullptr;
  base::AppPaths paths;
  base::EnvLookup env;
  // Paths the user picked in a file dialog, per window: they join that window's file scope for
  // the rest of the run (a picked directory with everything below it).
  struct Picked {
    std::filesystem::path path;
    bool recursive = false;
    // A name picked in a save dialog may be written with one of the dialog's filter extensions
    // appended (the page adds ".log" to a bare "capture"); those names are admitted as well.
    std::vector<std::string> extensions;
  };
  std::map<std::string, std::vector<Picked>> picked;
};

std::expected<std::filesystem::path, std::string> base_directory(const ServiceEnv& env, const Json& value);

context::ScopeDirs scope_dirs(const base::AppPaths& paths);

// The plain extensions (letters and digits) of a file dialog's "filters" option, each once.
std::vector<std::string> save_filter_extensions(const Json& options);

// Node-style lexical path operations on "/"-separated texts.
namespace pathops {
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
}  // namespace pathops

// The absolute path named by args[key] (relative to the base directory the options name, if
// any), lexically normal, after checking that it lies inside the call's file scopes both as
// written and with symbolic links resolved.
std::expected<std::filesystem::path, std::string> scoped_path(const ServiceEnv& env, const ServiceCall& call,
                                                              std::string_view key, const Json& base_dir);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// Largest file the file service reads in one call.
inline constexpr std::uintmax_t kMaxReadBytes = 128u << 20;

void add_app_service(ServiceTable& table, const ServiceEnv& env);
void add_path_service(ServiceTable& table, const ServiceEnv& env);
void add_fs_service(ServiceTable& table, ServiceEnv& env);
void add_os_service(ServiceTable& table);
void add_log_service(ServiceTable& table);

}  // namespace app_lib::shell
