#include "desktop/resources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "desktop/log_target.hpp"

namespace app_lib::desktop {
namespace fs = std::filesystem;
namespace {

std::string plain(const fs::path& p) { return base::utf8::lossy(p.native()); }

// Callers pass errno by value, so formatting here or a later descriptor close cannot change the
// number being reported.
std::unexpected<std::string> failure(std::string_view what, const fs::path& p, int err) {
  return std::unexpected(fmt::format("{} {}: {}", what, quote_for_log(plain(p)), std::generic_category().message(err)));
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<void, std::string> copy_one_file(const fs::path& from, const fs::path& to) {
  // Opened without blocking so that a FIFO or device cannot hang start-up; only regular files
  // (after following links) are copied.
  Fd in{::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return failure("cannot open", from, errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return failure("cannot inspect", from, errno);
  // Opening a directory for reading succeeds, so it has to be refused here. A link to a directory
  // arrives this way, because copy_dir_all recurses into real directories only.
  if (S_ISDIR(st.st_mode)) return failure("cannot copy", from, EISDIR);
  if (!S_ISREG(st.st_mode)) return failure("cannot copy", from, EINVAL);
  // The umask filters the mode given to open: 0666 under umask 022 creates 0644. The fchmod after
  // the last write restores the full set.
  const mode_t mode = st.st_mode & 07777;
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
  if (out.fd < 0) return failure("cannot create", to, errno);
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("cannot read", from, errno);
    }
    // A write may take fewer bytes than offered. With n = 65536 and 40000 accepted, the next round
    // sends the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return failure("cannot write", to, errno);
      }
      done += w;
    }
  }
  if (::fchmod(out.fd, mode) != 0) return failure("cannot set the permissions of", to, errno);
  // Ownership leaves the guard before the explicit close, so the descriptor is not closed twice.
  // The result is checked because some file systems report a delayed write error at close.
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return failure("cannot write", to, errno);
  return {};
}

// Looks at the entry itself, so a dangling link counts as existing.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string quote_for_log(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    // The C1 controls (U+0080 to U+009F, among them the line break U+0085) are controls too.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

std::expected<void, std::string> copy_dir_all(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return failure("cannot create directory", destination, ec.value());
  fs::directory_iterator it(source, ec);
  if (ec) return failure("cannot list directory", source, ec.value());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return failure("cannot list directory", source, ec.value());
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    // The link itself is classified, not what it points to, so a link back to a parent directory
    // cannot cause endless recursion.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return failure("cannot inspect", from, ec.value());
    if (st.type() == fs::file_type::directory) {
      if (auto r = copy_dir_all(from, to); !r) return r;
    } else {
      if (auto r = copy_one_file(from, to); !r) return r;
    }
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop as if the
  // listing were complete; ec tells the two apart.
  if (ec) return failure("cannot list directory", source, ec.value());
  return {};
}

std::expected<void, std::string> init_app_resources_config(base::AppHandle& app) {
  return init_app_resources_config(app.paths());
}

std::expected<void, std::string> init_app_resources_config(const base::AppPaths& paths) {
  const fs::path& config_dir = paths.config_dir;
  if (config_dir.empty()) return std::unexpected(std::string("unknown path: the application config directory"));
  std::error_code ec;
  if (!exists_no_follow(config_dir)) {
    fs::create_directories(config_dir, ec);
    if (ec) return failure("cannot create directory", config_dir, ec.value());
    base::log::info(kLogTarget, "Created config directory: {}", plain(config_dir));
  }

  if (paths.resource_dir.empty()) return std::unexpected(std::string("unknown path: the application resource directory"));
  const fs::path source = paths.resource_dir / "resources";
  const fs::path target = config_dir / "resources";
  struct stat st {};
  // A missing bundle folder is a warning and still a success, so start-up can go on without it.
  if (::stat(source.c_str(), &st) != 0) {
    base::log::warn(kLogTarget, "Bundled resources directory not found: {}", plain(source));
    return {};
  }
  if (exists_no_follow(target)) {
    base::log::info(kLogTarget, "Resources directory already exists at {}, skipping copy.", quote_for_log(plain(target)));
    return {};
  }
  base::log::info(kLogTarget, "Resources directory not found! Copying full resources folder from {} to {}",
                     quote_for_log(plain(source)), quote_for_log(plain(target)));

  // Staying in the same directory keeps the rename within one file system, and the process id
  // separates simultaneous starts. Leftovers under a reused id are removed first.
  const fs::path partial = config_dir / fmt::format(".resources.partial-{}", ::getpid());
  fs::remove_all(partial, ec);
  auto copied = copy_dir_all(source, partial);
  // A plain rename could replace an empty directory that appeared after the check above;
  // RENAME_NOREPLACE fails with EEXIST instead.
  if (copied && ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) {
      // Another start finished its copy first; that one stands.
      fs::remove_all(partial, ec);
      return {};
    }
    // A failed rename is stored as a failed copy, so both share the clean-up and logging below.
    copied = failure("cannot move the copy to", target, err);
  }
  if (!copied) {
    fs::remove_all(partial, ec);
    base::log::error(kLogTarget, "Failed to copy resources directory: {}", copied.error());
    return std::unexpected(copied.error());
  }
  return {};
}

}  // namespace app_lib::desktop
