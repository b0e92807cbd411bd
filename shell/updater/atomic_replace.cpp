/*
 * Swaps a file's contents through a temporary file that is renamed over the target once it is
 * complete. TempFile owns the temporary file from its creation to the rename, so each early return
 * in between closes and deletes it. The flush has to come before the rename, and the folder's own
 * flush after it.
 */
#include "shell/updater/atomic_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace app_lib::shell {
namespace {

std::string failed(std::string_view step, const std::filesystem::path& path, int err) {
  return fmt::format("cannot {} {}: {}", step, path.string(), std::strerror(err));
}

// Closes on scope exit; unlinks the path too until released.
struct TempFile {
  int fd = -1;
  std::string path;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      // A signal arrived before a byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target, int source_fd) {
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(failed("read", target, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("cannot replace {}: not a regular file", target.string()));

  // Beside the target: a rename is atomic only within one file system.
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  TempFile tmp;
  tmp.path = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(tmp.path.begin(), tmp.path.end());
  name.push_back('\0');
  tmp.fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (tmp.fd < 0) {
    // No file was created, so the destructor must not unlink the unfilled template name.
    tmp.path.clear();
    return std::unexpected(failed("write the new file beside", target, errno));
  }
  // mkostemp has replaced the X characters in its buffer; from here on the guard deletes the real
  // name.
  tmp.path = name.data();

  // The caller may leave the offset anywhere, for example at the end after a download. A
  // descriptor that cannot seek, such as a pipe, is refused here.
  if (::lseek(source_fd, 0, SEEK_SET) < 0) return std::unexpected(fmt::format("cannot read the package: {}", std::strerror(errno)));
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t r = ::read(source_fd, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("cannot read the package: {}", std::strerror(errno)));
    }
    if (r == 0) break;
    if (!write_all(tmp.fd, buf.data(), static_cast<std::size_t>(r))) return std::unexpected(failed("write", tmp.path, errno));
  }
  // mkostemp creates the file with mode 0600, so an executable would lose its execute bits without
  // this.
  if (::fchmod(tmp.fd, st.st_mode & 07777) != 0) return std::unexpected(failed("set the permissions of", tmp.path, errno));
  // Without this flush a crash after the rename could leave the target's name on incomplete data.
  if (::fsync(tmp.fd) != 0) return std::unexpected(failed("flush", tmp.path, errno));
  int fd = tmp.fd;
  // Taken from the guard first, so that the destructor does not close the same number again when
  // close reports an error.
  tmp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(failed("close", tmp.path, errno));

  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return std::unexpected(failed("put the new file in place of", target, errno));
  // The temporary name is gone after the rename, so there is nothing left to unlink.
  tmp.keep = true;

  // The rename itself is durable only once the directory is flushed; the new file is in place
  // already, so a failure here is not worth undoing it.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace app_lib::shell
