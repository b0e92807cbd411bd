#pragma once
// The firmware package reader: an .otapack archive, a single legacy package (an image compressed
// with LZMA or XZ inside the legacy encrypted container) or a single raw image, each image
// inspected against the device's OTA 1.0 layout. Works on bytes and a name only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ts_export.hpp"
#include "protocol/types/ota_v1.hpp"

namespace app_lib::protocol::ota_v1_package {

using types::OtaV1PackageParseResult;

struct OtaV1ParsedImage {
  std::string target;
  std::string file;
  std::string version;
  OtaV1PackageParseResult inspection;
};
OVTOOLS_TS_RECORD(OtaV1ParsedImage, ::app_lib::base::json_as_declared, (target, file, version, inspection))

struct OtaV1FileParseResult {
  std::string package_kind;
  std::string format;
  std::optional<std::uint32_t> format_version;
  std::string device;
  std::string region;
  std::vector<std::string> upgrade_order;
  std::vector<OtaV1ParsedImage> images;
};
OVTOOLS_TS_RECORD(OtaV1FileParseResult, ::app_lib::base::json_as_declared,
               (package_kind, format, format_version, device, region, upgrade_order, images))

enum class UnpackMode : std::uint8_t { Lzma, Xz };

// Bounds on one decompression: liblzma's memory use, and the decoded bytes kept. Every real
// container is far below the output cap (an application image is at most 122,880 bytes); a
// stream that would decode to more counts as a failed decode.
inline constexpr std::uint64_t kDecoderMemoryLimit = 64ull << 20;
inline constexpr std::size_t kMaxDecodedBytes = 1u << 20;

inline constexpr std::uint64_t kAppMaxFileSize = 122876;
inline constexpr std::uint64_t kBootloaderMaxFileSize = 4096;
inline constexpr std::uint64_t kSizeFieldOffset = 8192;

// Decompresses the whole input, or nothing on any failure (including output above `max_output`).
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input, UnpackMode mode,
                                                    std::size_t max_output = kMaxDecodedBytes);

// The opened plaintext of a legacy container, or nothing when the decompression fails, the output
// is shorter than the container header or the header text differs.
std::optional<std::vector<std::uint8_t>> try_unpack_upgrade_package(std::span<const std::uint8_t> bytes,
                                                                    UnpackMode mode);

OtaV1PackageParseResult inspect_payload(std::vector<std::uint8_t> decoded, std::string_view input_kind,
                                        std::uint64_t raw_file_size, bool is_bootloader);

OtaV1FileParseResult single_image_result(std::string_view file_name, bool is_bootloader,
                                         OtaV1PackageParseResult inspection);

std::expected<OtaV1FileParseResult, std::string> parse_ota_v1_package(std::span<const std::uint8_t> bytes,
                                                                      std::string_view file_name,
                                                                      std::optional<std::uint32_t> protocol_cfg_version);

}  // namespace app_lib::protocol::ota_v1_package
