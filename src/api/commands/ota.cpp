#include "api/commands/ota.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::api {

namespace {

std::string read_error(int err) { return std::string("Failed to read OTA file: ") + std::strerror(err); }

// Reads the whole of a regular file, refusing one above the size limit by its size alone (and by
// what it yields, should it grow while being read). Opening does not block, so a pipe or device
// path is refused instead of waiting or streaming without end.
std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(read_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(read_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_error(EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxOtaFileBytes) return std::unexpected(read_error(EFBIG));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() > kMaxOtaFileBytes) return std::unexpected(read_error(EFBIG));
      out.resize(std::min<std::size_t>(out.size() * 2, kMaxOtaFileBytes + 1));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_error(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

}  // namespace

std::expected<protocol::ota_v1_package::OtaV1FileParseResult, std::string> parse_ota_v1_file(
    const std::string& path, std::optional<std::uint32_t> protocol_cfg_version) {
  auto bytes = read_bounded(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return protocol::ota_v1_package::parse_ota_v1_package(*bytes, path, protocol_cfg_version);
}

std::expected<protocol::ota_v1_package::OtaV1FileParseResult, std::string> parse_ota_v1_bytes(
    const std::vector<std::uint8_t>& bytes, const std::string& file_name) {
  return protocol::ota_v1_package::parse_ota_v1_package(bytes, file_name, std::nullopt);
}

std::expected<std::vector<std::uint8_t>, std::string> read_ota_package_bytes(const std::string& path) {
  return read_bounded(path);
}

}  // namespace app_lib::api
