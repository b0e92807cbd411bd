// The services that need no window system: application information, paths, files,
// operating-system information and page logging.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/services.hpp"

namespace app_lib::shell {
namespace fs = std::filesystem;

// ---- base directories and scopes ----

std::expected<fs::path, std::string> base_directory(const ServiceEnv& env, const Json& value) {
  // A missing directory reaches this point as null and fails here, as do strings and fractions.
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
      // Only an absolute TMPDIR is taken, so the result does not change with the working
      // directory.
      dir = t && fs::path(*t).is_absolute() ? fs::path(*t) : fs::path("/tmp");
      break;
    }
    case BaseDirectory::Resource: dir = env.paths.resource_dir; break;
    default: return std::unexpected(fmt::format("unknown base directory {}", value.get<int>()));
  }
  // A directory that could not be determined is an error. Passed on, it would become "." in
  // normalize().
  if (dir.empty()) return std::unexpected(std::string("unknown path"));
  return fs::path(pathops::normalize(dir.string()));
}

// An unknown directory stays an empty text instead of turning into ".", and the order of the
// values follows the fields of ScopeDirs.
context::ScopeDirs scope_dirs(const base::AppPaths& p) {
  auto n = [](const fs::path& d) { return d.empty() ? std::string() : pathops::normalize(d.string()); };
  return {n(p.config_dir), n(p.data_dir), n(p.local_data_dir), n(p.cache_dir), n(p.log_dir)};
}

namespace {

// The part of the path that exists has its links resolved, and a tail that does not exist yet is
// kept, which lets a write to a new file be checked.
std::string canonical_text(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return pathops::normalize((ec ? p : c).string());
}

// Patterns for the paths picked in the given window, either as written or with links resolved; the
// caller needs both forms for its two checks. A window without picks gets an empty list.
std::vector<std::string> picked_patterns(const ServiceEnv& env, const std::string& window, bool canonical) {
  std::vector<std::string> out;
  auto it = env.picked.find(window);
  if (it == env.picked.end()) return out;
  for (const auto& p : it->second) {
    std::string text = canonical ? canonical_text(p.path) : pathops::normalize(p.path.string());
    std::string pattern = context::escape_glob(text);
    out.push_back(pattern);
    if (p.recursive) out.push_back(pattern + "/**");
  }
  return out;
}

}  // namespace

// The file operations get their paths from here, so a path is checked before the disk is touched.
// The base directory is optional: null means that the argument must be absolute by itself.
std::expected<fs::path, std::string> scoped_path(const ServiceEnv& env, const ServiceCall& call, std::string_view key,
                                                 const Json& base_dir) {
  auto raw = arg_string(call, key);
  if (!raw) return std::unexpected(raw.error());
  fs::path p(*raw);
  if (!base_dir.is_null()) {
    auto base = base_directory(env, base_dir);
    if (!base) return std::unexpected(base.error());
    // With base "/home/u" the argument "a.txt" becomes "/home/u/a.txt", while "/etc/x" drops the
    // base and stays "/etc/x". Both go through the same scope check.
    p = *base / p;
  }
  // System calls stop at a NUL byte, so a path that holds one would be opened under a shorter name
  // than the one checked.
  if (!p.is_absolute() || raw->find('\0') != std::string::npos)
    return std::unexpected(fmt::format("Path not allowed: {}", *raw));
  // ".." is folded away before the match, so "/scope/../other" is judged as "/other".
  const std::string lexical = pathops::normalize(p.string());

  const context::ScopeDirs dirs = scope_dirs(env.paths);
  // Resolved paths are compared with resolved directories; otherwise a data directory reached
  // through a link would refuse its own files.
  const context::ScopeDirs real_dirs{canonical_text(dirs.config), canonical_text(dirs.data),
                                     canonical_text(dirs.local_data), canonical_text(dirs.cache),
                                     canonical_text(dirs.log)};
  // A link inside the scope must not lead out of it.
  bool ok = context::path_allowed(call.admission, lexical, dirs, picked_patterns(env, call.window, false)) &&
            context::path_allowed(call.admission, canonical_text(lexical), real_dirs,
                                  picked_patterns(env, call.window, true));
  if (!ok) return std::unexpected(fmt::format("Path not allowed: {}", lexical));
  // Returns the text that was checked. Links stay unresolved in it, which lstat and remove rely on
  // to act on the link itself.
  return fs::path(lexical);
}

// ---- Base64 ----

std::string base64_encode(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four characters and a partial group still takes four: 4 bytes give (4 + 2)
  // / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char matter: a byte from 0x80 up would be negative as a signed char
    // and spill ones into the higher bits. "Man" packs to 24 bits and leaves as "TWFu".
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. The missing ones count as zero bits and "=" fills the group:
  // "M" gives "TQ==", "Ma" gives "TWE=".
  if (std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Accepts only whole groups of four from the standard alphabet, so line breaks and blanks are
// refused. An empty text decodes to an empty string, which differs from the nullopt of a malformed
// one.
std::optional<std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      // Padding is allowed only as the third or fourth character of the last group. Elsewhere "="
      // falls through to value(), which gives -1.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xff);
    // Each "=" takes one byte off the group: "TWE=" has one and gives two bytes, "TQ==" has two
    // and gives one.
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

// ---- path ----

namespace pathops {

// Works on the text alone and follows no links. "/a/b/../c/" becomes "/a/c", an empty path becomes
// ".", and the length test keeps the root "/" from being stripped away.
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// An absolute part does not start afresh here: "/a" and "/b" join to "/a/b", where resolve() would
// give "/b". Empty parts are skipped, so they add no slash.
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

// Goes from left to right and starts over at each absolute part. From "/home/u", the parts "x",
// "/etc", "y" give "/etc/y".
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string acc(cwd);
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (p.front() == '/')
      acc = p;
    else
      acc += "/" + p;
  }
  return normalize(acc.empty() ? "/" : acc);
}

namespace {
// Stops at one character so that "/" survives.
std::string_view strip_trailing(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}
}  // namespace

// "/a/b/" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string dirname(std::string_view path) {
  std::string_view p = strip_trailing(path);
  if (p.empty()) return ".";
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // Stripped again because of doubled slashes: "/a//b" would otherwise give "/a/".
  return std::string(strip_trailing(p.substr(0, slash)));
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view p = strip_trailing(path);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The extension is removed only when something remains: "a.log" without ".log" is "a", but a
  // file named ".log" keeps its name.
  if (!ext.empty() && name != ext && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".bashrc" has none. "a.tar.gz" gives
  // ".gz", the last part only.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

}  // namespace pathops

namespace {

// One element that is not a string fails the whole list; nothing is skipped or converted.
std::expected<std::vector<std::string>, std::string> string_list(const ServiceCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_array())
    return std::unexpected(invalid_arg(call, key, "expected a list of strings"));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::unexpected(invalid_arg(call, key, "expected a list of strings"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Takes a plain function of one path. basename has a second parameter and so is registered on its
// own below.
ServiceResult with_path(const ServiceCall& call, std::string (*fn)(std::string_view)) {
  auto p = arg_string(call, "path");
  if (!p) return std::unexpected(p.error());
  return fn(*p);
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Returns null when the path cannot be examined and leaves the reason in errno for the caller.
// With follow the data describe the target of a link, without it the link itself, so a dangling
// link succeeds only without it.
Json file_info(const fs::path& p, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) return nullptr;
  struct stat lst {};
  // stat() has already gone through the link, so a second look without following is needed to tell
  // whether there was one.
  bool link = ::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  return {
      {"isFile", S_ISREG(st.st_mode)},
      {"isDirectory", S_ISDIR(st.st_mode)},
      {"isSymlink", follow ? link : S_ISLNK(st.st_mode)},
      {"size", static_cast<std::uint64_t>(st.st_size)},
      {"mtime", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000},
  };
}

std::expected<std::string, std::string> read_whole(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("Failed to read {}: {}", p.string(), errno_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // st starts zeroed, so after a failed fstat() the mode is no directory and errno is taken. It
    // is saved before close(), which may overwrite it.
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(fmt::format("Failed to read {}: {}", p.string(), errno_text(e)));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that arrives before any data is no failure; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("Failed to read {}: {}", p.string(), errno_text(e)));
    }
    if (n == 0) break;
    // The limit is held against the bytes really read, because a file can grow and those under
    // /proc report size 0. It is tested before the append, so the buffer never exceeds it; a file
    // of exactly that size still passes.
    if (out.size() + static_cast<std::size_t>(n) > kMaxReadBytes) {
      ::close(fd);
      return std::unexpected(fmt::format("Failed to read {}: file larger than {} bytes", p.string(), kMaxReadBytes));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// By default an existing file is replaced and a missing one created. With append the data go to
// the end, and with create set to false a missing file is an error.
std::expected<void, std::string> write_whole(const fs::path& p, std::string_view data, const Json& options) {
  bool append = opt_bool(options, "append").value_or(false);
  bool create = opt_bool(options, "create").value_or(true);
  // O_TRUNC empties the file as it is opened, before the first byte is written. The mode 0644
  // below applies only to a new file and is reduced by the umask.
  int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0);
  int fd = ::open(p.c_str(), flags, 0644);
  if (fd < 0) return std::unexpected(fmt::format("Failed to write {}: {}", p.string(), errno_text(errno)));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("Failed to write {}: {}", p.string(), errno_text(e)));
    }
    // write() may take fewer bytes than offered, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems, NFS among them, report a failed write only at close, so its result counts
  // too.
  if (::close(fd) != 0) return std::unexpected(fmt::format("Failed to write {}: {}", p.string(), errno_text(errno)));
  return {};
}

// The reference leads into call.args or to the shared empty object, so it is good only while the
// call lives.
const Json& options_of(const ServiceCall& call) { return opt_object(call.args, "options"); }

// A missing key becomes null, which scoped_path() reads as "no base directory".
Json base_of(const Json& options, const char* key = "baseDir") {
  auto it = options.find(key);
  return it == options.end() ? Json(nullptr) : *it;
}

// The files are tried in order, and the second is read only if the first is absent or has no
// usable entry. Distributions without fixed releases may have no VERSION_ID at all, hence the
// optional.
std::optional<std::string> os_release_version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("VERSION_ID=")) continue;
      // "VERSION_ID=" has 11 characters. The length test below keeps a lone quote from being taken
      // as a pair.
      std::string v = line.substr(11);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
      if (!v.empty()) return v;
    }
  }
  return std::nullopt;
}

// "de_DE.UTF-8@euro" -> "de-DE"; nothing for the C locale.
std::optional<std::string> bcp47_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // An empty variable counts as unset. The first one with a value decides, even if it leads to
    // no result: LC_ALL=C.UTF-8 yields nothing, whatever LANG says.
    if (!v || !*v) continue;
    std::string s(v);
    s = s.substr(0, s.find_first_of(".@"));
    if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
  }
  return std::nullopt;
}

}  // namespace

// ---- services ----

void add_app_service(ServiceTable& t, const ServiceEnv& env) {
  // The lambdas refer to the caller's environment, not to the parameter, so it must outlive the
  // table. The values are read at each call, and config must be set by then.
  t.add_sync("app", "name", [&env](const ServiceCall&) -> ServiceResult { return env.config->product_name; });
  t.add_sync("app", "version", [&env](const ServiceCall&) -> ServiceResult { return env.config->version; });
  t.add_sync("app", "identifier", [&env](const ServiceCall&) -> ServiceResult { return env.config->identifier; });
}

// These operations compute on texts and check no scope; a path they return gives no right to the
// file.
void add_path_service(ServiceTable& t, const ServiceEnv& env) {
  t.add_sync("path", "resolve_directory", [&env](const ServiceCall& call) -> ServiceResult {
    auto it = call.args.find("directory");
    auto base = base_directory(env, it == call.args.end() ? Json(nullptr) : *it);
    if (!base) return std::unexpected(base.error());
    auto sub = opt_string(call, "path");
    // Joined as text, so an absolute part stays below the base: "/x" under "/home/u" gives
    // "/home/u/x", unlike in scoped_path(). ".." can still climb out of it.
    return sub && !sub->empty() ? pathops::normalize(base->string() + "/" + *sub) : base->string();
  });
  t.add_sync("path", "join", [](const ServiceCall& call) -> ServiceResult {
    auto parts = string_list(call, "paths");
    if (!parts) return std::unexpected(parts.error());
    return pathops::join(*parts);
  });
  t.add_sync("path", "resolve", [](const ServiceCall& call) -> ServiceResult {
    auto parts = string_list(call, "paths");
    if (!parts) return std::unexpected(parts.error());
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // A working directory that was deleted cannot be named; the root stands in for it.
    return pathops::resolve(*parts, ec ? "/" : cwd.string());
  });
  t.add_sync("path", "normalize", [](const ServiceCall& c) { return with_path(c, pathops::normalize); });
  t.add_sync("path", "dirname", [](const ServiceCall& c) { return with_path(c, pathops::dirname); });
  t.add_sync("path", "extname", [](const ServiceCall& c) { return with_path(c, pathops::extname); });
  t.add_sync("path", "basename", [](const ServiceCall& call) -> ServiceResult {
    auto p = arg_string(call, "path");
    if (!p) return std::unexpected(p.error());
    return pathops::basename(*p, opt_string(call, "ext").value_or(""));
  });
  t.add_sync("path", "is_absolute", [](const ServiceCall& call) -> ServiceResult {
    auto p = arg_string(call, "path");
    if (!p) return std::unexpected(p.error());
    return !p->empty() && p->front() == '/';
  });
}

void add_fs_service(ServiceTable& t, ServiceEnv& env) {
  // The operations below copy this lambda, since it ends with this function; what the copies share
  // is the reference to env. That way, paths picked later are seen by the next call.
  auto path_of = [&env](const ServiceCall& call) { return scoped_path(env, call, "path", base_of(options_of(call))); };

  t.add_sync("fs", "read_text_file", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    auto data = read_whole(*p);
    if (!data) return std::unexpected(data.error());
    return std::move(*data);
  });
  t.add_sync("fs", "read_file", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    auto data = read_whole(*p);
    if (!data) return std::unexpected(data.error());
    // A JSON string has to be UTF-8 text, so arbitrary bytes travel as Base64, which write_file
    // undoes.
    return base64_encode(*data);
  });
  t.add_sync("fs", "write_text_file", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    auto data = arg_string(call, "data");
    if (!data) return std::unexpected(data.error());
    if (auto r = write_whole(*p, *data, options_of(call)); !r) return std::unexpected(r.error());
    return nullptr;
  });
  t.add_sync("fs", "write_file", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    auto text = arg_string(call, "data");
    if (!text) return std::unexpected(text.error());
    auto bytes = base64_decode(*text);
    // Decoding comes before the file is opened, so malformed data leave an existing file
    // untouched.
    if (!bytes) return std::unexpected(invalid_arg(call, "data", "expected Base64 text"));
    if (auto r = write_whole(*p, *bytes, options_of(call)); !r) return std::unexpected(r.error());
    return nullptr;
  });
  t.add_sync("fs", "read_dir", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    std::error_code ec;
    fs::directory_iterator it(*p, ec);
    if (ec) return std::unexpected(fmt::format("Failed to read directory {}: {}", p->string(), ec.message()));
    std::vector<Json> entries;
    for (const auto& e : it) {
      // An entry whose type cannot be read is listed with false instead of failing the whole call.
      // The first two tests follow links, so a link to a file is both isFile and isSymlink.
      std::error_code e1, e2, e3;
      entries.push_back({{"name", e.path().filename().string()},
                         {"isFile", e.is_regular_file(e1)},
                         {"isDirectory", e.is_directory(e2)},
                         {"isSymlink", e.is_symlink(e3)}});
    }
    // A directory is listed in no defined order; sorting by the bytes of the names makes the
    // answer repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const Json& a, const Json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
    return Json(std::move(entries));
  });
  t.add_sync("fs", "exists", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    struct stat st {};
    // Does not follow links, so a dangling link exists. Any failure reads as false, including a
    // directory that may not be searched.
    return ::lstat(p->c_str(), &st) == 0;
  });
  // Registers two operations with one body; follow is captured by value because the loop variable
  // is gone when they run.
  for (bool follow : {true, false}) {
    t.add_sync("fs", follow ? "stat" : "lstat", [path_of, follow](const ServiceCall& call) -> ServiceResult {
      auto p = path_of(call);
      if (!p) return std::unexpected(p.error());
      Json info = file_info(*p, follow);
      // errno still comes from the call in file_info(), so nothing that could change it belongs
      // between the two.
      if (info.is_null()) return std::unexpected(fmt::format("Failed to get information of {}: {}", p->string(), errno_text(errno)));
      return info;
    });
  }
  t.add_sync("fs", "mkdir", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    std::error_code ec;
    // create_directory() reports an existing directory as false without an error. That becomes
    // "file exists" here, while the recursive form accepts it silently.
    if (opt_bool(options_of(call), "recursive").value_or(false))
      fs::create_directories(*p, ec);
    else if (!fs::create_directory(*p, ec) && !ec)
      ec = std::make_error_code(std::errc::file_exists);
    if (ec) return std::unexpected(fmt::format("Failed to create directory {}: {}", p->string(), ec.message()));
    return nullptr;
  });
  t.add_sync("fs", "remove", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    std::error_code ec;
    // remove_all() counts what it deleted and returns the largest number on failure, which also
    // passes as removed; ec then carries the error. Without recursive, a directory must be empty.
    bool removed = opt_bool(options_of(call), "recursive").value_or(false) ? fs::remove_all(*p, ec) > 0 : fs::remove(*p, ec);
    // The library does not treat a missing path as an error, but the page is told about it.
    if (!ec && !removed) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(fmt::format("Failed to remove {}: {}", p->string(), ec.message()));
    return nullptr;
  });
  // Both paths are checked, each against its own base directory, before either file is touched.
  auto two_paths = [&env](const ServiceCall& call, const char* a, const char* b, const char* base_a, const char* base_b)
      -> std::expected<std::pair<fs::path, fs::path>, std::string> {
    const Json& o = options_of(call);
    auto from = scoped_path(env, call, a, base_of(o, base_a));
    if (!from) return std::unexpected(from.error());
    auto to = scoped_path(env, call, b, base_of(o, base_b));
    if (!to) return std::unexpected(to.error());
    return std::pair{*from, *to};
  };
  t.add_sync("fs", "rename", [two_paths](const ServiceCall& call) -> ServiceResult {
    auto p = two_paths(call, "oldPath", "newPath", "oldPathBaseDir", "newPathBaseDir");
    if (!p) return std::unexpected(p.error());
    std::error_code ec;
    // An existing file at the new name is replaced. Moving to another file system fails, as
    // rename() does not copy.
    fs::rename(p->first, p->second, ec);
    if (ec) return std::unexpected(fmt::format("Failed to rename {} to {}: {}", p->first.string(), p->second.string(), ec.message()));
    return nullptr;
  });
  t.add_sync("fs", "copy_file", [two_paths](const ServiceCall& call) -> ServiceResult {
    auto p = two_paths(call, "fromPath", "toPath", "fromPathBaseDir", "toPathBaseDir");
    if (!p) return std::unexpected(p.error());
    std::error_code ec;
    // Without this option an existing target would be an error.
    fs::copy_file(p->first, p->second, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("Failed to copy {} to {}: {}", p->first.string(), p->second.string(), ec.message()));
    return nullptr;
  });
}

void add_os_service(ServiceTable& t) {
  auto fixed = [&t](const char* op, Json value) {
    // The table reference is used only during registration; each stored lambda owns its value and
    // hands out a copy.
    t.add_sync("os", op, [value = std::move(value)](const ServiceCall&) -> ServiceResult { return value; });
  };
  fixed("os_type", "linux");
  fixed("platform", "linux");
  fixed("family", "unix");
  fixed("exe_extension", "");
  t.add_sync("os", "arch", [](const ServiceCall&) -> ServiceResult {
    utsname u{};
    if (::uname(&u) != 0) return std::string("unknown");
    return std::string(u.machine);
  });
  t.add_sync("os", "version", [](const ServiceCall&) -> ServiceResult {
    // The distribution's version is preferred; the kernel's release stands in when none is found.
    if (auto v = os_release_version()) return *v;
    utsname u{};
    if (::uname(&u) != 0) return std::string("unknown");
    return std::string(u.release);
  });
  t.add_sync("os", "locale", [](const ServiceCall&) -> ServiceResult {
    auto l = bcp47_locale();
    return l ? Json(*l) : Json(nullptr);
  });
}

void add_log_service(ServiceTable& t) {
  t.add_sync("log", "log", [](const ServiceCall& call) -> ServiceResult {
    auto level = call.args.find("level");
    if (level == call.args.end() || !level->is_number_integer() || level->get<int>() < 1 || level->get<int>() > 5)
      return std::unexpected(invalid_arg(call, "level", "expected a level from 1 (trace) to 5 (error)"));
    auto message = arg_string(call, "message");
    if (!message) return std::unexpected(message.error());
    // Page levels count up from trace; the host's count up from error.
    static constexpr base::log::Level kLevels[] = {base::log::Level::Trace, base::log::Level::Debug, base::log::Level::Info, base::log::Level::Warn,
                                             base::log::Level::Error};
    // The range check above keeps the index within 0 to 4: level 1 picks Trace, level 5 picks
    // Error. Without a location the target is just "webview:".
    base::log::write(kLevels[level->get<int>() - 1], "webview:" + opt_string(call, "location").value_or(""), *message);
    return nullptr;
  });
}

}  // namespace app_lib::shell
