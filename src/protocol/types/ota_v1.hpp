#pragma once
// OTA records shared with the front end: the inspection of one firmware image, and the transfer
// parameter, state and progress declarations the page's own OTA session mirrors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ts_export.hpp"

namespace app_lib::protocol::types {

// What the package reader found in one decoded image.
struct OtaV1PackageParseResult {
  std::string input_kind;
  std::uint64_t raw_file_size = 0;
  std::uint64_t decoded_file_size = 0;
  std::uint64_t max_file_size = 0;
  std::optional<std::uint32_t> image_size;
  std::optional<std::uint64_t> transfer_size;
  std::optional<std::uint32_t> image_crc;
  std::uint64_t size_field_offset = 0;
  std::vector<std::uint8_t> size_field_bytes;
  bool valid = false;
  std::string error_message;
  std::vector<std::uint8_t> decoded_bytes;
};
OVTOOLS_TS_CLASS(OtaV1PackageParseResult,
                 (input_kind, raw_file_size, decoded_file_size, max_file_size, image_size, transfer_size, image_crc,
                  size_field_offset, size_field_bytes, valid, error_message, decoded_bytes))

// The values of a transfer's meta frame.
struct OtaParam {
  std::uint32_t len = 0;
  std::uint32_t crc = 0;
  std::uint32_t key = 0;
  bool clear = false;
};
OVTOOLS_TS_CLASS(OtaParam, (len, crc, key, clear))

struct OtaState {
  bool isbusy = false;
  bool isrun = false;
  std::uint32_t device = 0;
  OtaParam param;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> cache;
  std::uint32_t sector_index = 0;
  std::uint32_t pkg_index = 0;
  std::string path;
  std::uint32_t status = 0;
  std::uint32_t progress = 0;
  std::uint32_t total_blocks = 0;
  std::string error_message;
};
OVTOOLS_TS_CLASS(OtaState, (isbusy, isrun, device, param, data, cache, sector_index, pkg_index, path, status,
                            progress, total_blocks, error_message))

enum class OtaStatus : std::uint8_t { Idle, Preparing, Sending, WaitingFlash, Success, LatestVersion, Failed };

struct OtaProgress {
  std::uint32_t status = 0;
  std::uint32_t progress = 0;
  std::uint32_t current_block = 0;
  std::uint32_t total_blocks = 0;
  std::string error_message;
};
OVTOOLS_TS_CLASS(OtaProgress, (status, progress, current_block, total_blocks, error_message))

}  // namespace app_lib::protocol::types

namespace app_lib::base {

// OtaStatus crosses as its member name, so the page declares it as a union of those names.
template <>
struct TsType<protocol::types::OtaStatus> {
  static std::string ts_name() { return "OtaStatus"; }
  static std::string ts_default() { return "\"Idle\""; }
  static std::string ts_definition() {
    static constexpr std::string_view members[] = {"Idle",    "Preparing",     "Sending", "WaitingFlash",
                                                    "Success", "LatestVersion", "Failed"};
    return render_string_union("OtaStatus", members);
  }
};

}  // namespace app_lib::base
