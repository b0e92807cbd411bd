// The base directories a page names and the file scopes its paths are checked against.
#include "shell/services.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace app_lib::shell {
namespace fs = std::filesystem;

// Turns the page's directory number into a normalized path. For example, 7 with TMPDIR unset gives
// "/tmp", and 9 is refused by the default case.
std::expected<fs::path, std::string> base_directory(const ServiceEnv& env, const Json& value) {
  if (!value.is_number_integer()) return std::unexpected(std::string("unknown base directory"));
  fs::path dir;
  switch (static_cast<BaseDirectory>(value.get<int>())) {
    case BaseDirectory::AppConfig: dir = env.paths.config_dir; break;
    case BaseDirectory::AppData: dir = env.paths.data_dir; break;
    case BaseDirectory::AppLocalData: dir = env.paths.local_data_dir; break;
    case BaseDirectory::AppCache: dir = env.paths.cache_dir; break;
    case BaseDirectory::AppLog: dir = env.paths.log_dir; break;
    case BaseDirectory::Home: dir = base::home_dir(env.env); break;
    case BaseDirectory::Temp: {
      auto t = env.env("TMPDIR");
      // A relative TMPDIR would depend on the working directory, so it is ignored like a missing
      // one.
      dir = t && fs::path(*t).is_absolute() ? fs::path(*t) : fs::path("/tmp");
      break;
    }
    case BaseDirectory::Resource: dir = env.paths.resource_dir; break;
    default: return std::unexpected(fmt::format("unknown base directory {}", value.get<int>()));
  }
  // This must come before normalize(), which turns an empty path into "." and would so name the
  // working directory.
  if (dir.empty()) return std::unexpected(std::string("unknown path"));
  return fs::path(pathops::normalize(dir.string()));
}

// Empty directories stay empty here for the same reason. The values are positional: config, data,
// local data, cache, log.
context::ScopeDirs scope_dirs(const base::AppPaths& p) {
  auto n = [](const fs::path& d) { return d.empty() ? std::string() : pathops::normalize(d.string()); };
  return {n(p.config_dir), n(p.data_dir), n(p.local_data_dir), n(p.cache_dir), n(p.log_dir)};
}

namespace {

// weakly_canonical() resolves links in the part of the path that exists and keeps the rest as
// written, so a file about to be created can be checked too.
std::string canonical_text(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return pathops::normalize((ec ? p : c).string());
}

// Builds the globs for what the user picked in this window; picks of other windows do not count. A
// picked "/home/u/capture" with the extension "log" yields "/home/u/capture" and
// "/home/u/capture.log".
std::vector<std::string> picked_patterns(const ServiceEnv& env, const std::string& window, bool canonical) {
  std::vector<std::string> out;
  auto it = env.picked.find(window);
  if (it == env.picked.end()) return out;
  for (const auto& p : it->second) {
    std::string text = canonical ? canonical_text(p.path) : pathops::normalize(p.path.string());
    std::string pattern = context::escape_glob(text);
    out.push_back(pattern);
    if (p.recursive) out.push_back(pattern + "/**");
    for (const auto& ext : p.extensions) out.push_back(context::escape_glob(text + "." + ext));
  }
  return out;
}

}  // namespace

// Malformed entries are skipped rather than reported. The list "log", "*", "tar.gz", "log" gives
// just "log".
std::vector<std::string> save_filter_extensions(const Json& options) {
  std::vector<std::string> out;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    auto exts = f.find("extensions");
    if (exts == f.end() || !exts->is_array()) continue;
    for (const auto& e : *exts) {
      if (!e.is_string()) continue;
      const std::string ext = e.get<std::string>();
      // Only a plain extension: anything else could name another file than the one picked.
      const bool plain = !ext.empty() && ext.size() <= 16 &&
                         std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
      if (plain && std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
    }
  }
  return out;
}

// Every step has to pass before a path is returned; the first failure ends the check with its
// error text.
std::expected<fs::path, std::string> scoped_path(const ServiceEnv& env, const ServiceCall& call, std::string_view key,
                                                 const Json& base_dir) {
  auto raw = arg_string(call, key);
  if (!raw) return std::unexpected(raw.error());
  fs::path p(*raw);
  if (!base_dir.is_null()) {
    auto base = base_directory(env, base_dir);
    if (!base) return std::unexpected(base.error());
    // An absolute argument replaces the base here, as operator/ defines it, so the scope check
    // below has to judge the result and not the argument.
    p = *base / p;
  }
  // A NUL byte would cut the path short in a system call, which would then act on a name other
  // than the checked one.
  if (!p.is_absolute() || raw->find('\0') != std::string::npos)
    return std::unexpected(fmt::format("Path not allowed: {}", *raw));
  const std::string lexical = pathops::normalize(p.string());

  const context::ScopeDirs dirs = scope_dirs(env.paths);
  // The directories are resolved as well: if the home directory is itself a link, a resolved path
  // matches only resolved directories.
  const context::ScopeDirs real_dirs{canonical_text(dirs.config), canonical_text(dirs.data),
                                     canonical_text(dirs.local_data), canonical_text(dirs.cache),
                                     canonical_text(dirs.log)};
  // A link inside the scope must not lead out of it.
  bool ok = context::path_allowed(call.admission, lexical, dirs, picked_patterns(env, call.window, false)) &&
            context::path_allowed(call.admission, canonical_text(lexical), real_dirs,
                                  picked_patterns(env, call.window, true));
  if (!ok) return std::unexpected(fmt::format("Path not allowed: {}", lexical));
  // The caller gets the path as written, not its resolved form, so an operation on a link itself
  // remains possible.
  return fs::path(lexical);
}

}  // namespace app_lib::shell
