/*
 * Turns the bytes of a firmware file into inspected images, choosing the route by file name alone.
 * An archive is split into entries, its manifest is checked, and each payload it names is
 * unpacked, inspected and compared with the manifest. Another file is tried as a compressed
 * container in both compressions and, if neither opens, inspected as a raw image. Both routes
 * share try_unpack_upgrade_package and inspect_payload. They differ in how they fail: a bad
 * archive gives an error string, while a bad single file gives a result whose inspection is marked
 * invalid.
 */
#include "protocol/ota_v1_package/ota_v1_package.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "base/bounded_json.hpp"
#include "base/utf8.hpp"

namespace app_lib::protocol::ota_v1_package {

namespace {

constexpr std::string_view kContainerHeader = "This is an upgrade package by quorvalendix";
constexpr std::size_t kKeyBytes = 16;
// The 42 is the length of kContainerHeader, so the encrypted body starts at 42 + 16 = 58. Changing
// the header text means changing this number too.
constexpr std::size_t kContainerPrefix = 42 + kKeyBytes;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::size_t kLocalHeaderBytes = 30;
// A manifest is a few hundred bytes; this only keeps a hostile one from costing more than its size.
constexpr base::JsonLimits kManifestLimits{1u << 20, 32};

// Neither this reader nor le32 checks bounds: the caller must know that the bytes from `at` on
// exist.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Each byte is widened before its shift, which keeps a top byte of 0x80 or more out of the sign
// bit of an int.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, and the bytes of a non-ASCII name are negative
  // where char is signed, hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_archive_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  // The suffix itself is 8 characters long, so a file called just ".otapack" counts as an archive
  // and "otapack" does not.
  return lower.size() >= 8 && lower.ends_with(".otapack");
}

// The part after the last slash, once backslashes count as slashes; letter case kept.
std::string last_path_part(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  const auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

bool is_bootloader_name(std::string_view name) {
  const std::string last = ascii_lower(last_path_part(name));
  // The dot before "bl" is required: "x.bl.ota" is a bootloader, while "bl.ota" is taken as an
  // application.
  return last.size() >= 7 && last.ends_with(".bl.ota");
}

std::uint32_t crc32_of(std::span<const std::uint8_t> data) {
  // This call returns zlib's starting value, which is also the result for empty data.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes a uInt length; images are small, but walk in pieces all the same.
  std::size_t at = 0;
  while (at < data.size()) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(data.size() - at, 1u << 30));
    // Passing the running value back in makes the pieces give the same checksum as one pass over
    // all the data.
    crc = crc32(crc, data.data() + at, n);
    at += n;
  }
  return static_cast<std::uint32_t>(crc);
}

// Electronic code book over whole blocks, no padding handling: the image layout tells its length.
bool aes128_inverse_blocks(std::span<const std::uint8_t> key, std::vector<std::uint8_t>& blocks) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1) return false;
  // With padding left on, the final call would check the last block for padding bytes and strip
  // them, which fails on a body filled up with zeros.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  if (blocks.empty()) return true;
  // The spare 16 bytes give the cipher the extra block of room that its update call may ask for.
  std::vector<std::uint8_t> out(blocks.size() + 16);
  int written = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, blocks.data(), static_cast<int>(blocks.size())) != 1)
    return false;
  int tail = 0;
  // With padding off this fails if a partial block is left over, so `blocks` must be a multiple of
  // 16 bytes long. The caller's rounding sees to that.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return false;
  out.resize(static_cast<std::size_t>(written + tail));
  if (out.size() != blocks.size()) return false;
  blocks = std::move(out);
  return true;
}

// The manifest's crc32 text: every leading lower-case "0x" goes, then an optional "+" and
// hexadecimal digits that fit 32 bits.
std::optional<std::uint32_t> parse_manifest_crc(std::string_view text) {
  while (text.starts_with("0x")) text.remove_prefix(2);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Both conditions are needed: the error code catches values above 32 bits, such as "123456789",
  // and the end pointer catches trailing text, such as "12zz", which from_chars would otherwise
  // accept as 0x12.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One image as the manifest declares it. `file` must match an archive entry name exactly,
// `version` is passed on unchecked, and `size` and `crc32` describe the unpacked image, not the
// stored payload.
struct OtaPackManifestImage {
  std::string target;
  std::string file;
  std::string version;
  // Wider than the 32 bits an image length may use, so that read_archive can refuse a larger
  // number with its own message.
  std::uint64_t size = 0;
  std::string crc32;
};
OVTOOLS_RECORD(OtaPackManifestImage, ::app_lib::base::json_as_declared, (target, file, version, size, crc32))

struct OtaPackManifest {
  std::string format;
  std::uint32_t format_version = 0;
  // Device and region may be missing; the result then carries empty strings.
  std::optional<std::string> device;
  std::optional<std::string> region;
  std::vector<std::string> upgrade_order;
  std::vector<OtaPackManifestImage> images;
};
OVTOOLS_RECORD(OtaPackManifest, ::app_lib::base::json_as_declared,
               (format, format_version, device, region, upgrade_order, images))

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

using EntryMap = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// Walks the local file headers from the first byte and never consults the central directory. The
// walk ends at the first position without a local header signature, so input that does not start
// with one gives an empty map rather than an error, and the caller then reports the missing
// manifest.
std::expected<EntryMap, std::string> read_entries(std::span<const std::uint8_t> bytes) {
  EntryMap entries;
  // The loop condition reads four bytes at once, so shorter input has to leave before it.
  if (bytes.size() < 4) return entries;
  std::size_t pos = 0;
  while (le32(bytes, pos) == kLocalHeaderSignature) {
    const std::size_t left = bytes.size() - pos;
    if (left < kLocalHeaderBytes) return fail("otapack ZIP 本地文件头不完整");
    const std::uint16_t flags = le16(bytes, pos + 6);
    const std::uint16_t method = le16(bytes, pos + 8);
    const std::uint32_t data_size = le32(bytes, pos + 18);
    const std::uint16_t name_len = le16(bytes, pos + 26);
    const std::uint16_t extra_len = le16(bytes, pos + 28);
    // Bit 3 says that the sizes follow the data instead of standing in the header, and without
    // them the end of the entry cannot be found here.
    if (flags & 0x0008) return fail("otapack 不支持带数据描述符的 ZIP 条目");
    // Only for stored entries is the compressed size read above also the length of the content.
    if (method != 0) return fail("otapack 内部条目必须使用 ZIP_STORED");
    const std::size_t name_start = pos + kLocalHeaderBytes;
    std::size_t name_end = 0, extra_end = 0, data_end = 0;
    // The three checked sums keep a huge length from wrapping round where size_t has 32 bits and
    // then passing the bounds check. A "manifest.json" entry with no extra field and 200 bytes of
    // data ends at 30 + 13 + 200 = 243, where the next header is looked for.
    if (__builtin_add_overflow(name_start, std::size_t{name_len}, &name_end)) return fail("otapack 文件名长度溢出");
    if (__builtin_add_overflow(name_end, std::size_t{extra_len}, &extra_end)) return fail("otapack 扩展字段长度溢出");
    if (__builtin_add_overflow(extra_end, std::size_t{data_size}, &data_end)) return fail("otapack 条目长度溢出");
    if (data_end > bytes.size()) return fail("otapack ZIP 条目内容不完整");
    const std::string_view name(reinterpret_cast<const char*>(bytes.data() + name_start), name_len);
    if (!base::utf8::is_valid(name)) return fail("otapack ZIP 文件名不是 UTF-8");
    const auto data = bytes.subspan(extra_end, data_size);
    // emplace leaves the first entry in place when the name is taken, so a repeated name has to be
    // refused here or the second copy would be dropped silently.
    if (!entries.emplace(std::string(name), std::vector<std::uint8_t>(data.begin(), data.end())).second)
      return fail("otapack 包含重复条目");
    pos = data_end;
    // Keeps the signature read in the loop condition inside the input; one to three trailing bytes
    // end the walk without an error.
    if (bytes.size() - pos < 4) break;
  }
  return entries;
}

std::expected<OtaV1FileParseResult, std::string> read_archive(std::span<const std::uint8_t> bytes) {
  auto entries = read_entries(bytes);
  if (!entries) return std::unexpected(std::move(entries.error()));

  // Extracting moves the entry out of the map, so no image can name the manifest as its payload.
  // The node must outlive manifest_bytes and manifest_text, which point into it.
  auto manifest_node = entries->extract("manifest.json");
  if (manifest_node.empty()) return fail("otapack 缺少 manifest.json");
  const auto& manifest_bytes = manifest_node.mapped();
  const std::string_view manifest_text(reinterpret_cast<const char*>(manifest_bytes.data()), manifest_bytes.size());
  auto parsed = base::parse_bounded_json(manifest_text, kManifestLimits);
  if (!parsed) return fail("otapack manifest.json 无效: " + parsed.error().detail);
  auto manifest = base::read_json<OtaPackManifest>(parsed->value);
  if (!manifest) return fail("otapack manifest.json 无效: " + manifest.error());

  if (manifest->format != "orvenna.otapack" || manifest->format_version != 1) return fail("不支持的 otapack 格式或版本");
  if (manifest->images.size() != 2) return fail("otapack 必须同时包含 APP 和 Bootloader 镜像");
  // An exact comparison: the same two names in the other order are refused as well.
  if (manifest->upgrade_order != std::vector<std::string>{"app", "bootloader"})
    return fail("otapack upgrade_order 必须为 app、bootloader");

  OtaV1FileParseResult result;
  // Images may be listed in either order, and the result keeps the manifest's order. The first bad
  // image ends the whole parse, so no partial result is returned.
  for (const OtaPackManifestImage& image : manifest->images) {
    if (image.target != "app" && image.target != "bootloader")
      return fail(fmt::format("otapack 包含未知升级目标: {}", image.target));
    // Taking the payload out of the map also means that two images cannot share one file.
    auto node = entries->extract(image.file);
    if (node.empty()) return fail(fmt::format("otapack 缺少载荷: {}", image.file));
    const auto& payload = node.mapped();
    auto plain = try_unpack_upgrade_package(payload, UnpackMode::Lzma);
    // The manifest does not say which compression was used, so both are tried. A payload that
    // opens with neither is an error here; there is no raw image route as there is for single
    // files.
    if (!plain) plain = try_unpack_upgrade_package(payload, UnpackMode::Xz);
    if (!plain) return fail(fmt::format("otapack 载荷无法解包: {}", image.file));
    auto inspection = inspect_payload(std::move(*plain), "otapack", payload.size(), image.target == "bootloader");
    if (!inspection.valid) return fail(fmt::format("otapack {} 镜像无效: {}", image.target, inspection.error_message));
    // Has to come before the narrowing below: a declared size of 4294976296 would become 9000 in
    // 32 bits and could match a real image.
    if (image.size > 0xFFFFFFFFull) return fail(fmt::format("otapack {} 镜像长度超出支持范围", image.target));
    // An unreadable checksum text parses to nothing, which differs from the value a valid
    // inspection holds, so it is refused as a mismatch.
    if (inspection.image_size != static_cast<std::uint32_t>(image.size) ||
        parse_manifest_crc(image.crc32) != inspection.image_crc)
      return fail(fmt::format("otapack {} 镜像与 manifest 校验信息不一致", image.target));
    result.images.push_back({image.target, image.file, image.version, std::move(inspection)});
  }
  const auto has = [&](std::string_view target) {
    return std::ranges::any_of(result.images, [&](const OtaV1ParsedImage& i) { return i.target == target; });
  };
  // Two images with known targets could still be two of the same kind; this is where that is
  // caught.
  if (!has("app") || !has("bootloader")) return fail("otapack 缺少 APP 或 Bootloader 镜像");

  result.package_kind = "otapack";
  result.format = manifest->format;
  result.format_version = 1;
  result.device = manifest->device.value_or("");
  result.region = manifest->region.value_or("");
  result.upgrade_order = {"app", "bootloader"};
  return result;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input, UnpackMode mode,
                                                    std::size_t max_output) {
  lzma_stream strm = LZMA_STREAM_INIT;
  // The XZ decoder also accepts several streams back to back, and then reports the end only when
  // told that no more input will come.
  const lzma_ret init = mode == UnpackMode::Lzma ? lzma_alone_decoder(&strm, kDecoderMemoryLimit)
                                                 : lzma_stream_decoder(&strm, kDecoderMemoryLimit, LZMA_CONCATENATED);
  // An oversized dictionary is not seen here but when the header is decoded, so it surfaces as an
  // error from lzma_code in the loop.
  if (init != LZMA_OK) return std::nullopt;
  std::unique_ptr<lzma_stream, decltype(&lzma_end)> guard(&strm, lzma_end);

  std::vector<std::uint8_t> out;
  strm.next_in = input.data();
  strm.avail_in = input.size();
  // Grow as output comes, one byte past the cap so that overflowing it is seen.
  std::size_t chunk = std::min<std::size_t>(64u << 10, max_output + 1);
  for (;;) {
    // True on the first pass too, since nothing has been allocated yet. With a cap of 1000 the
    // buffer gets 1001 bytes: a stream of 1000 ends with one byte unused, while one of 1001 fills
    // it and is refused, either here or after the loop.
    if (strm.avail_out == 0) {
      const std::size_t have = out.size();
      if (have > max_output) return std::nullopt;
      const std::size_t grow = std::min(chunk, max_output + 1 - have);
      out.resize(have + grow);
      // Set anew after each resize, because growing the vector may move its storage.
      strm.next_out = out.data() + have;
      strm.avail_out = grow;
      chunk = std::min<std::size_t>(chunk * 2, 1u << 20);
    }
    // All the input is handed over at the start, so a truncated stream ends in a buffer error
    // instead of waiting for more.
    const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) return std::nullopt;
  }
  // Drops the part of the last chunk that was never written.
  out.resize(out.size() - strm.avail_out);
  if (out.size() > max_output) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> try_unpack_upgrade_package(std::span<const std::uint8_t> bytes,
                                                                    UnpackMode mode) {
  auto container = decompress(bytes, mode);
  // A container of exactly 58 bytes passes and yields an empty image, which inspect_payload then
  // refuses.
  if (!container || container->size() < kContainerPrefix) return std::nullopt;
  if (!std::equal(kContainerHeader.begin(), kContainerHeader.end(), container->begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    return std::nullopt;
  // The key travels in the container itself, in the 16 bytes right after the header text.
  const std::span<const std::uint8_t> key(container->data() + kContainerHeader.size(), kKeyBytes);
  std::vector<std::uint8_t> blocks(container->begin() + kContainerPrefix, container->end());
  // Rounds up to whole cipher blocks with zeros: 33 bytes become (33 + 15) / 16 * 16 = 48.
  blocks.resize((blocks.size() + 15) / 16 * 16, 0);
  if (!aes128_inverse_blocks(key, blocks)) return std::nullopt;
  return blocks;
}

// Finds where the image ends and cuts off what follows. An application states its length in a
// field, whereas a bootloader's end is found by trying checksums. The sizes and fields read before
// a refusal stay in the result for display.
OtaV1PackageParseResult inspect_payload(std::vector<std::uint8_t> decoded, std::string_view input_kind,
                                        std::uint64_t raw_file_size, bool is_bootloader) {
  OtaV1PackageParseResult r;
  r.input_kind = std::string(input_kind);
  r.raw_file_size = raw_file_size;
  r.decoded_file_size = decoded.size();
  r.max_file_size = is_bootloader ? kBootloaderMaxFileSize : kAppMaxFileSize;
  r.size_field_offset = kSizeFieldOffset;
  if (decoded.size() >= kSizeFieldOffset + 4)
    r.size_field_bytes.assign(decoded.begin() + kSizeFieldOffset, decoded.begin() + kSizeFieldOffset + 4);

  // An invalid image is reported with at most this much of its data: enough to show what it
  // holds, never the whole of a large input.
  const auto refuse = [&](std::string message) {
    r.error_message = std::move(message);
    // The limit plus one cipher block, so 4112 bytes for a bootloader; decoded_file_size still
    // tells the full length.
    if (decoded.size() > r.max_file_size + 16) decoded.resize(r.max_file_size + 16);
    r.decoded_bytes = std::move(decoded);
    return r;
  };
  const auto accept = [&](std::uint64_t transfer) {
    // Both callers have checked that `transfer` bytes exist, so this only ever shortens the data.
    decoded.resize(transfer);
    r.decoded_file_size = transfer;
    r.valid = true;
    r.decoded_bytes = std::move(decoded);
    return r;
  };

  if (decoded.empty()) return refuse("固件文件为空");

  if (is_bootloader) {
    const std::size_t len = decoded.size();
    if (len >= 5) {
      // Tries 0 to 15 bytes of padding after the checksum, the most that filling up a 16-byte
      // block can add. For 107 bytes holding a 100-byte image, its checksum and 3 padding bytes, i
      // = 3 gives j = 100 and matches.
      for (std::size_t i = 0; i < 16; ++i) {
        if (len < i + 4 || len - i - 4 == 0) break;
        const std::size_t j = len - i - 4;
        // Skips rather than stops, because more padding means a smaller image: with 4103 bytes, i
        // = 0 gives 4099, but i = 3 gives 4096, which fits.
        if (j > kBootloaderMaxFileSize) continue;
        const std::uint32_t word = le32(decoded, j);
        if (crc32_of(std::span(decoded).first(j)) == word) {
          r.image_size = static_cast<std::uint32_t>(j);
          r.transfer_size = j + 4;
          r.image_crc = word;
          return accept(j + 4);
        }
      }
    }
    return refuse("Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息");
  }

  if (decoded.size() < kSizeFieldOffset + 4) return refuse("固件镜像缺少 OTA 1.0 长度字段");
  const std::uint32_t n = le32(decoded, kSizeFieldOffset);
  // Stored before the range checks so that a refused image still shows the length it declared.
  r.image_size = n;
  // The image must at least contain its own length field, which ends at 8196.
  if (n < kSizeFieldOffset + 4) return refuse("固件镜像长度字段无效");
  if (n > kAppMaxFileSize) return refuse(fmt::format("镜像声明长度超过 1.0 协议支持上限 ({} 字节)", kAppMaxFileSize));
  r.transfer_size = std::uint64_t{n} + 4;
  if (decoded.size() < std::uint64_t{n} + 4) return refuse("固件镜像缺少尾部 CRC 信息");
  r.image_crc = le32(decoded, n);
  // The four checksum bytes are sent along with the image. With n = 20000 the transfer is 20004
  // bytes, and a body padded to 20016 loses its last 12.
  return accept(std::uint64_t{n} + 4);
}

// Wraps one inspection, valid or not, in the same shape as an archive result. The format, device,
// region and version stay empty because a single file states none of them.
OtaV1FileParseResult single_image_result(std::string_view file_name, bool is_bootloader,
                                         OtaV1PackageParseResult inspection) {
  OtaV1FileParseResult result;
  result.package_kind = "single";
  const std::string target = is_bootloader ? "bootloader" : "app";
  result.upgrade_order = {target};
  result.images.push_back({target, last_path_part(file_name), "", std::move(inspection)});
  return result;
}

std::expected<OtaV1FileParseResult, std::string> parse_ota_v1_package(std::span<const std::uint8_t> bytes,
                                                                      std::string_view file_name,
                                                                      std::optional<std::uint32_t> protocol_cfg_version) {
  // The name settles it: an archive that cannot be read is an error and is not retried as a single
  // file.
  if (is_archive_name(file_name)) return read_archive(bytes);

  const bool is_bootloader = is_bootloader_name(file_name);
  // The version only decides which compression is tried first; without one, LZMA is. The other
  // follows on failure, so a wrong guess costs time, not the result.
  const UnpackMode first = protocol_cfg_version && *protocol_cfg_version > 4 ? UnpackMode::Xz : UnpackMode::Lzma;
  const UnpackMode second = first == UnpackMode::Xz ? UnpackMode::Lzma : UnpackMode::Xz;
  auto plain = try_unpack_upgrade_package(bytes, first);
  if (!plain) plain = try_unpack_upgrade_package(bytes, second);
  // A file that opens with neither compression is inspected as it stands, so this route never
  // returns an error string.
  OtaV1PackageParseResult inspection =
      plain ? inspect_payload(std::move(*plain), "legacy_package", bytes.size(), is_bootloader)
            : inspect_payload(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "raw_image", bytes.size(),
                              is_bootloader);
  return single_image_result(file_name, is_bootloader, std::move(inspection));
}

}  // namespace app_lib::protocol::ota_v1_package
