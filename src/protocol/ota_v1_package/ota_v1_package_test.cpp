// The reader's bounds and inspection boundaries on bytes made here; the package files themselves
// are the fixture cases run through the commands (src/api/commands/ota_test.cpp).
#include "protocol/ota_v1_package/ota_v1_package.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

namespace app_lib::protocol::ota_v1_package {
namespace {

// Packs data into one XZ stream. The buffer has liblzma's worst-case size, so the single encoding
// call cannot run out of room.
std::vector<std::uint8_t> xz_of(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(lzma_stream_buffer_bound(data.size()));
  std::size_t pos = 0;
  // The helpers return a value, so they use EXPECT; googletest's ASSERT macros only work in
  // functions returning void.
  EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(), out.data(), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

std::vector<std::uint8_t> lzma_alone_of(const std::vector<std::uint8_t>& data) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&s, &opt), LZMA_OK);
  // The extra 1024 bytes leave room for the header and for small inputs that do not shrink, since
  // the encoder gets just one call to finish.
  std::vector<std::uint8_t> out(data.size() + 1024);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

TEST(OtaV1Decompress, OutputAboveTheCapIsAFailedDecode) {
  struct Case {
    UnpackMode mode;
    std::size_t length;
    std::size_t cap;
    bool decodes;
  };
  // Each format is tested at the cap and one byte above it. The 300 KiB case makes the output
  // buffer grow three times, by 64, 128 and 256 KiB, so it also checks that the data survives
  // those moves.
  const Case cases[] = {
      {UnpackMode::Xz, 1000, 1000, true},      {UnpackMode::Xz, 1001, 1000, false},
      {UnpackMode::Lzma, 1000, 1000, true},    {UnpackMode::Lzma, 1001, 1000, false},
      {UnpackMode::Xz, 300 << 10, kMaxDecodedBytes, true},
      {UnpackMode::Lzma, 10 << 20, kMaxDecodedBytes, false},  // a small stream of many zeros
      {UnpackMode::Xz, 10 << 20, kMaxDecodedBytes, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> data(c.length, 0);
    const auto packed = c.mode == UnpackMode::Xz ? xz_of(data) : lzma_alone_of(data);
    const auto out = decompress(packed, c.mode, c.cap);
    EXPECT_EQ(out.has_value(), c.decodes) << c.length << " cap " << c.cap;
    if (out) {
      EXPECT_EQ(*out, data);
    }
  }
}

TEST(OtaV1Decompress, HostileHeadersFailWithoutDecoding) {
  // LZMA-alone header: properties 0x5D, a 4 GiB dictionary, then an unknown size and no data.
  const std::vector<std::uint8_t> huge_dictionary = {0x5D, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF};
  // The declared dictionary is far above kDecoderMemoryLimit, so the decoder refuses it instead of
  // allocating it.
  EXPECT_FALSE(decompress(huge_dictionary, UnpackMode::Lzma).has_value());
  EXPECT_FALSE(decompress({}, UnpackMode::Lzma).has_value());
  EXPECT_FALSE(decompress({}, UnpackMode::Xz).has_value());
  const std::vector<std::uint8_t> data(5000, 7);
  auto xz = xz_of(data);
  // Cuts into the stream footer: the data itself is complete, but without a proper end the decode
  // must still fail.
  xz.resize(xz.size() - 3);
  EXPECT_FALSE(decompress(xz, UnpackMode::Xz).has_value());
}

// Appends the checksum of the image low byte first, as inspect_payload reads it, then the padding,
// which the checksum does not cover.
std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> image, std::size_t padding) {
  const auto crc = static_cast<std::uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size())));
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  image.insert(image.end(), padding, 0xEE);
  return image;
}

// `length` must be at least 8196, because the four bytes of the field are written without a check.
std::vector<std::uint8_t> app_with_length_field(std::size_t length, std::uint32_t field) {
  std::vector<std::uint8_t> image(length, 0x11);
  for (int i = 0; i < 4; ++i) image[8192 + i] = static_cast<std::uint8_t>(field >> (8 * i));
  return image;
}

TEST(OtaV1Inspect, Boundaries) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> decoded;
    bool bootloader;
    std::string error;  // empty: valid
    // Empty for a refused bootloader, whose length is known only once a checksum matches; a
    // refused application still reports its declared length.
    std::optional<std::uint32_t> image_size;
    std::size_t kept_bytes;
  };
  // The 4097-byte bootloader has a correct checksum and fails on size alone. It keeps all 4101
  // bytes because that is below the cut at 4112.
  const Case cases[] = {
      {"bootloader of 4096 bytes", with_crc(std::vector<std::uint8_t>(4096, 3), 0), true, "", 4096, 4100},
      {"bootloader of 4097 bytes", with_crc(std::vector<std::uint8_t>(4097, 3), 0), true,
       "Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息", std::nullopt, 4101},
      {"one-byte bootloader", with_crc({9}, 0), true, "", 1, 5},
      {"bootloader junk cut to its limit", std::vector<std::uint8_t>(200000, 1), true,
       "Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息", std::nullopt, 4096 + 16},
      {"length field below 8196", app_with_length_field(9000, 8195), false, "固件镜像长度字段无效", 8195, 9000},
      {"application junk cut to its limit", app_with_length_field(300000, 8000), false, "固件镜像长度字段无效", 8000,
       122876 + 16},
      {"largest application", app_with_length_field(122880, 122876), false, "", 122876, 122880},
      {"application padding dropped", app_with_length_field(10000, 9000), false, "", 9000, 9004},
  };
  for (const Case& c : cases) {
    const auto r = inspect_payload(c.decoded, "raw_image", c.decoded.size(), c.bootloader);
    EXPECT_EQ(r.valid, c.error.empty()) << c.what;
    EXPECT_EQ(r.error_message, c.error) << c.what;
    EXPECT_EQ(r.image_size, c.image_size) << c.what;
    EXPECT_EQ(r.decoded_bytes.size(), c.kept_bytes) << c.what;
    // Compares only the bytes kept, so it shows that the result is a prefix of the input, whether
    // cut or whole.
    EXPECT_TRUE(std::equal(r.decoded_bytes.begin(), r.decoded_bytes.end(), c.decoded.begin())) << c.what;
    EXPECT_EQ(r.raw_file_size, c.decoded.size()) << c.what;
  }
}

TEST(OtaV1Package, FileNameRules) {
  struct Case {
    const char* name;
    // Holds the expected error text when `target` is null, and the package kind otherwise.
    const char* package_kind_or_error;
    const char* target;
    const char* file;
  };
  const Case cases[] = {
      {"a/b/FW.OTA", "single", "app", "FW.OTA"},
      {"dir\\x.Bl.Ota", "single", "bootloader", "x.Bl.Ota"},
      {".bl.ota", "single", "bootloader", ".bl.ota"},
      {"bl.ota", "single", "app", "bl.ota"},
      {"dir/", "single", "app", ""},
      {"x.otapack", "otapack 缺少 manifest.json", nullptr, nullptr},
      {".otapack", "otapack 缺少 manifest.json", nullptr, nullptr},
      {"otapack", "single", "app", "otapack"},
  };
  for (const Case& c : cases) {
    // Three bytes are no container and no valid image, yet the single-file cases still succeed,
    // since a bad image is reported inside the result. For the archive names they are too short
    // for a header, which leaves no entries and so no manifest.
    const auto r = parse_ota_v1_package(std::vector<std::uint8_t>{1, 2, 3}, c.name, std::nullopt);
    if (!c.target) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.package_kind_or_error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(r->package_kind, c.package_kind_or_error) << c.name;
    ASSERT_EQ(r->images.size(), 1u);
    EXPECT_EQ(r->images[0].target, c.target) << c.name;
    EXPECT_EQ(r->images[0].file, c.file) << c.name;
    EXPECT_EQ(r->upgrade_order, std::vector<std::string>{c.target}) << c.name;
  }
}

}  // namespace
}  // namespace app_lib::protocol::ota_v1_package
