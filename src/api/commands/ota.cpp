/*
 * Reads firmware package files into memory under a size limit and passes packages to the parser.
 * Both commands that take a path go through read_bounded, so they share its checks and its errors;
 * the one that takes bytes from the page goes straight to the parser. Parser failures, which are
 * plain text, become command errors in as_result.
 */
#include "api/commands/ota.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::api {

namespace {

// The error number comes in as an argument, so it is fixed before the descriptor is closed on
// return, which could change errno.
std::unexpected<base::Error> read_error(const std::string& path, int err) {
  const char* why = std::strerror(err);
  return base::fail(base::ErrorCode::Io, std::string("Failed to read OTA file: ") + why, path + ": " + why);
}

base::Result<protocol::ota_v1_package::OtaV1FileParseResult> as_result(
    std::expected<protocol::ota_v1_package::OtaV1FileParseResult, std::string> parsed) {
  if (!parsed) return base::fail(base::ErrorCode::InvalidArgument, std::move(parsed.error()));
  return std::move(*parsed);
}

// Reads the whole of a regular file, refusing one above the size limit by its size alone (and by
// what it yields, should it grow while being read). Opening does not block, so a pipe or device
// path is refused instead of waiting or streaming without end.
base::Result<std::vector<std::uint8_t>> read_bounded(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return read_error(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Asks the open descriptor and not the path, so the checks hold for the very file that is read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_error(path, errno);
  if (S_ISDIR(st.st_mode)) return read_error(path, EISDIR);
  if (!S_ISREG(st.st_mode)) return read_error(path, EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxOtaFileBytes) return read_error(path, EFBIG);
  // One byte more than the reported size leaves room for the read that finds the end: 1000 bytes
  // go into a buffer of 1001, and the next read returns 0 without growing it.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      // The buffer never exceeds the limit plus one, 16777217 bytes. A file of exactly 16777216
      // leaves one byte free and passes; one byte more fills the buffer and is refused here.
      if (out.size() > kMaxOtaFileBytes) return read_error(path, EFBIG);
      out.resize(std::min<std::size_t>(out.size() * 2, kMaxOtaFileBytes + 1));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      // A signal can interrupt a read before any data arrives; that is no failure, so it is tried
      // again.
      if (errno == EINTR) continue;
      return read_error(path, errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Cuts off the spare room, so that the caller gets only bytes that came from the file; an empty
  // file gives an empty vector.
  out.resize(have);
  return out;
}

}  // namespace

base::Result<protocol::ota_v1_package::OtaV1FileParseResult> parse_ota_v1_file(
    const std::string& path, std::optional<std::uint32_t> protocol_cfg_version) {
  auto bytes = read_bounded(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return as_result(protocol::ota_v1_package::parse_ota_v1_package(*bytes, path, protocol_cfg_version));
}

base::Result<protocol::ota_v1_package::OtaV1FileParseResult> parse_ota_v1_bytes(const std::vector<std::uint8_t>& bytes,
                                                                                const std::string& file_name) {
  // Bytes from the page come with no protocol configuration version, so the parser is told there
  // is none.
  return as_result(protocol::ota_v1_package::parse_ota_v1_package(bytes, file_name, std::nullopt));
}

base::Result<std::vector<std::uint8_t>> read_ota_package_bytes(const std::string& path) {
  return read_bounded(path);
}

}  // namespace app_lib::api
