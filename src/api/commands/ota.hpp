#pragma once

// The firmware package commands: the package reader over a file or over bytes from the page, and
// the bytes of a package file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "protocol/ota_v1_package/ota_v1_package.hpp"

namespace app_lib::api {

// A package is a few hundred KiB at most; a larger file is refused before it is read.
inline constexpr std::uint64_t kMaxOtaFileBytes = 16u << 20;

// A file that cannot be read fails with code io, the path in the detail; a package that cannot
// be read, with invalid_argument.
base::Result<protocol::ota_v1_package::OtaV1FileParseResult> parse_ota_v1_file(
    const std::string& path, std::optional<std::uint32_t> protocol_cfg_version);

base::Result<protocol::ota_v1_package::OtaV1FileParseResult> parse_ota_v1_bytes(const std::vector<std::uint8_t>& bytes,
                                                                                const std::string& file_name);

base::Result<std::vector<std::uint8_t>> read_ota_package_bytes(const std::string& path);

}  // namespace app_lib::api
