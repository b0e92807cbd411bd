// The file service: reads, writes and directory operations inside the calling window's scope.
#include "shell/services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace app_lib::shell {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Returns null when the file cannot be examined, and errno then still tells why, which the stat
// handlers turn into their message. With `follow` the facts are the target's, so a link whose
// target is missing gives null; without it they are the link's own.
Json file_info(const fs::path& p, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) return nullptr;
  // stat never reports a link, so a second lstat on the same path finds out whether it is one.
  // With `follow`, a link to a regular file therefore answers true for both isFile and isSymlink.
  struct stat lst {};
  bool link = ::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  // mtime is in milliseconds since the epoch: 12 s and 345678901 ns become 12 * 1000 + 345 =
  // 12345.
  return {
      {"isFile", S_ISREG(st.st_mode)},
      {"isDirectory", S_ISDIR(st.st_mode)},
      {"isSymlink", follow ? link : S_ISLNK(st.st_mode)},
      {"size", static_cast<std::uint64_t>(st.st_size)},
      {"mtime", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000},
  };
}

// Reads at most `limit` bytes: a file whose size already says more is refused before any byte is
// read, and one that grows meanwhile is refused once it passes the limit.
std::expected<std::string, std::string> read_whole(const fs::path& p, std::uintmax_t limit) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("Failed to read {}: {}", p.string(), errno_text(errno)));
  struct stat st {};
  // Opening a directory read-only succeeds, so it has to be turned away here. `e` is picked before
  // ::close, which may change errno; if fstat itself failed, `st` is still zeroed, does not look
  // like a directory, and errno is used.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(fmt::format("Failed to read {}: {}", p.string(), errno_text(e)));
  }
  // Closes the descriptor as well as building the error, so a caller must return its result at
  // once and not touch `fd` again.
  auto too_large = [&] {
    ::close(fd);
    return std::unexpected(fmt::format("Failed to read {}: file larger than {} bytes", p.string(), limit));
  };
  // Only a regular file's size is trusted to mean its length. Pipes and devices go on to the loop,
  // where the count of bytes read enforces the limit.
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit) return too_large();
  std::string out;
  // The check above keeps this reservation within the limit.
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past the limit is enough to know the file is over it.
    std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof buf, limit - out.size() + 1));
    // `out` never holds more than `limit` bytes here, so the subtraction for `want` cannot wrap.
    // With a limit of 10 and 10 bytes read, `want` is 1: a read of 0 bytes means the file fits
    // exactly, a read of 1 means it is too large.
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("Failed to read {}: {}", p.string(), errno_text(e)));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) return too_large();
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The caller's own bound ("maxBytes", a whole number of bytes) when it is below the service's.
std::expected<std::uintmax_t, std::string> read_limit(const ServiceCall& call, const Json& options) {
  auto it = options.find("maxBytes");
  if (it == options.end() || it->is_null()) return kMaxReadBytes;
  // A non-negative number passes whether the JSON value stores it as signed or unsigned; a
  // negative one, a fraction or even 10.0 is refused. Zero is valid and lets only an empty file
  // through.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
    return std::unexpected(invalid_arg(call, "options.maxBytes", "expected a whole number of bytes"));
  // The caller can lower the service's bound but not raise it.
  return std::min<std::uintmax_t>(it->get<std::uintmax_t>(), kMaxReadBytes);
}

// Replaces the file's content and creates the file if need be, unless the options say otherwise:
// "append" keeps what is there, and "create" set to false makes a missing file an error. The data
// go straight into the file, so a failure midway leaves the part written so far.
std::expected<void, std::string> write_whole(const fs::path& p, std::string_view data, const Json& options) {
  bool append = opt_bool(options, "append").value_or(false);
  bool create = opt_bool(options, "create").value_or(true);
  int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0);
  // The mode counts only when the file is created, and the process's umask is taken off it.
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
    // A write may take fewer bytes than asked: if 4 of 10 go out, the next round offers the
    // remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems, such as NFS, report a failed write only at close, so its result decides
  // whether the write succeeded.
  if (::close(fd) != 0) return std::unexpected(fmt::format("Failed to write {}: {}", p.string(), errno_text(errno)));
  return {};
}

const Json& options_of(const ServiceCall& call) { return opt_object(call.args, "options"); }

// A missing key gives null, the same as an explicit null. Calls with two paths name a key for
// each.
Json base_of(const Json& options, const char* key = "baseDir") {
  auto it = options.find(key);
  return it == options.end() ? Json(nullptr) : *it;
}

}  // namespace

void add_fs_service(ServiceTable& t, ServiceEnv& env) {
  // Each handler keeps its own copy of this lambda, because the local is gone once the function
  // returns. The copies still refer to `env`, which must outlive the handlers in the table.
  auto path_of = [&env](const ServiceCall& call) { return scoped_path(env, call, "path", base_of(options_of(call))); };

  t.add_sync("fs", "read_text_file", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    auto limit = read_limit(call, options_of(call));
    if (!limit) return std::unexpected(limit.error());
    auto data = read_whole(*p, *limit);
    if (!data) return std::unexpected(data.error());
    return std::move(*data);
  });
  t.add_sync("fs", "read_file", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    auto limit = read_limit(call, options_of(call));
    if (!limit) return std::unexpected(limit.error());
    auto data = read_whole(*p, *limit);
    if (!data) return std::unexpected(data.error());
    // The limit applies to the file's bytes, not to this text, which is about a third longer: 3
    // bytes become 4 characters.
    return base64_encode(*data);
  });
  t.add_sync("fs", "write_text_file", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    // Arguments are checked before write_whole opens the file, since opening may already truncate
    // it.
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
    // Decoded in full before the file is opened, so malformed Base64 leaves an existing file as it
    // was.
    auto bytes = base64_decode(*text);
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
      // Separate error codes that are not looked at: an entry whose type cannot be told, such as a
      // dangling link, is listed with false instead of failing the whole listing. The first two
      // tests follow links, so a link to a directory is both isDirectory and isSymlink.
      std::error_code e1, e2, e3;
      entries.push_back({{"name", e.path().filename().string()},
                         {"isFile", e.is_regular_file(e1)},
                         {"isDirectory", e.is_directory(e2)},
                         {"isSymlink", e.is_symlink(e3)}});
    }
    // The file system gives entries in no particular order. Names compare byte by byte, so "B"
    // comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const Json& a, const Json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
    return Json(std::move(entries));
  });
  t.add_sync("fs", "exists", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    struct stat st {};
    // lstat makes a dangling link count as existing. Every failure answers false, not an error.
    return ::lstat(p->c_str(), &st) == 0;
  });
  for (bool follow : {true, false}) {
    // `follow` is captured by value because the loop variable ends with each round.
    t.add_sync("fs", follow ? "stat" : "lstat", [path_of, follow](const ServiceCall& call) -> ServiceResult {
      auto p = path_of(call);
      if (!p) return std::unexpected(p.error());
      Json info = file_info(*p, follow);
      if (info.is_null()) return std::unexpected(fmt::format("Failed to get information of {}: {}", p->string(), errno_text(errno)));
      return info;
    });
  }
  t.add_sync("fs", "mkdir", [path_of](const ServiceCall& call) -> ServiceResult {
    auto p = path_of(call);
    if (!p) return std::unexpected(p.error());
    std::error_code ec;
    // create_directory returns false without an error when the directory is already there, which
    // is turned into file_exists. In the recursive case an existing directory counts as success.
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
    // Neither call treats a missing path as an error: remove returns false and remove_all returns
    // 0. The next line makes it one, but only when `ec` is clear, so that a real failure keeps its
    // own message. Without "recursive" a directory must be empty.
    bool removed = opt_bool(options_of(call), "recursive").value_or(false) ? fs::remove_all(*p, ec) > 0 : fs::remove(*p, ec);
    if (!ec && !removed) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(fmt::format("Failed to remove {}: {}", p->string(), ec.message()));
    return nullptr;
  });
  // Resolves both paths, each against its own base directory, before the caller touches either
  // file; the first that fails gives the error.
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
    // An existing file at the new path is replaced. A move to another file system fails, as there
    // is no fallback to copying.
    fs::rename(p->first, p->second, ec);
    if (ec) return std::unexpected(fmt::format("Failed to rename {} to {}: {}", p->first.string(), p->second.string(), ec.message()));
    return nullptr;
  });
  t.add_sync("fs", "copy_file", [two_paths](const ServiceCall& call) -> ServiceResult {
    auto p = two_paths(call, "fromPath", "toPath", "fromPathBaseDir", "toPathBaseDir");
    if (!p) return std::unexpected(p.error());
    std::error_code ec;
    // Without overwrite_existing, a target that already exists would be an error.
    fs::copy_file(p->first, p->second, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("Failed to copy {} to {}: {}", p->first.string(), p->second.string(), ec.message()));
    return nullptr;
  });
}

}  // namespace app_lib::shell
