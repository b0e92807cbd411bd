// The native firmware package reader under each kind of file name, and its LZMA and XZ decoders:
// a decode never gives more than its bound, and a reading fails only with a text.
#include <optional>
#include <string_view>

#include "fuzz_input.hpp"
#include "protocol/ota_v1_package/ota_v1_package.hpp"

using namespace app_lib::protocol::ota_v1_package;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovtools_fuzz::Input in(data, size);
  static constexpr std::string_view names[] = {"release.otapack", "node.bl.ota", "node.ota", "C:\\fw\\NODE.BL.OTA"};
  const std::string_view name = names[in.byte() % 4];
  const std::uint8_t version = in.byte();
  const std::optional<std::uint32_t> cfg = version < 128 ? std::nullopt : std::optional<std::uint32_t>(version % 8);
  const auto bytes = in.rest();

  const auto parsed = parse_ota_v1_package(bytes, name, cfg);
  if (!parsed) OVTOOLS_FUZZ_CHECK(!parsed.error().empty());

  for (const UnpackMode mode : {UnpackMode::Lzma, UnpackMode::Xz}) {
    const std::size_t bound = 1 + version * 64u;
    if (const auto out = decompress(bytes, mode, bound)) OVTOOLS_FUZZ_CHECK(out->size() <= bound);
  }
  return 0;
}
