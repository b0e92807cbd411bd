/*
 * Works out where the application keeps its files from the environment and the place of the
 * executable. The short overload gathers both for the running process and hands them to the long
 * one, which finds the home folder first because the three XDG lookups fall back to it. A base
 * that cannot be found travels on as an empty path, not as an error.
 */
#include "base/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace app_lib::base {
namespace fs = std::filesystem;

namespace {

fs::path xdg_base(const EnvLookup& env, const char* var, const fs::path& home, const char* fallback) {
  if (auto v = env(var); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v).lexically_normal();
  if (home.empty()) return {};
  return (home / fallback).lexically_normal();
}

// Joining the name to an empty base would give a path relative to the working directory, so empty
// stays empty.
fs::path below(const fs::path& base, std::string_view name) { return base.empty() ? fs::path{} : base / name; }

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

fs::path home_dir(const EnvLookup& env) {
  if (auto h = env("HOME"); h && !h->empty() && fs::path(*h).is_absolute()) return fs::path(*h).lexically_normal();
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir).lexically_normal();
  return {};
}

AppPaths resolve_app_paths(std::string_view identifier, const EnvLookup& env, const fs::path& exe_dir) {
  const fs::path home = home_dir(env);
  AppPaths p;
  p.config_dir = below(xdg_base(env, "XDG_CONFIG_HOME", home, ".config"), identifier);
  p.data_dir = below(xdg_base(env, "XDG_DATA_HOME", home, ".local/share"), identifier);
  p.local_data_dir = p.data_dir;
  p.cache_dir = below(xdg_base(env, "XDG_CACHE_HOME", home, ".cache"), identifier);
  p.log_dir = below(p.data_dir, "logs");
  std::error_code ec;
  fs::path beside = exe_dir / "resources";
  // An empty exe_dir would make `beside` a relative "resources", so it is ruled out first. With
  // `ec`, a failed lookup counts as absent instead of throwing.
  p.resource_dir = !exe_dir.empty() && fs::is_directory(beside, ec) ? beside : fs::path("/usr/share/ovtools/resources");
  return p;
}

AppPaths resolve_app_paths(std::string_view identifier) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return resolve_app_paths(identifier, process_env(), ec ? fs::path{} : exe.parent_path());
}

}  // namespace app_lib::base
