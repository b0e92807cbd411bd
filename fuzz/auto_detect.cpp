// The auto-detect reply scanner, fed the way a probe reads a port: chunks appended to a buffer,
// a reply looked for after each, the buffer trimmed while none is found. A reply never points
// past the buffer, a device EUI is 16 upper-case hex digits, and the buffer stays bounded.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "vantorel/serial/auto_detect.hpp"

using namespace vantorel::serial;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovtools_fuzz::Input in(data, size);
  std::vector<std::uint8_t> buffer;
  while (!in.empty()) {
    const auto chunk = in.take(1 + in.byte() % 128);
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    const auto found = find_auto_detect_probe_info(buffer);
    if (!found) {
      trim_auto_detect_buffer(buffer);
      OVTOOLS_FUZZ_CHECK(buffer.size() <= 4096 + 128);
      continue;
    }
    const auto& [end, info] = *found;
    OVTOOLS_FUZZ_CHECK(end <= buffer.size());
    OVTOOLS_FUZZ_CHECK(!info.empty());
    if (info.dev_eui) {
      OVTOOLS_FUZZ_CHECK(info.dev_eui->size() == 16);
      for (const char c : *info.dev_eui) OVTOOLS_FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c));
    }
    if (info.device_model) OVTOOLS_FUZZ_CHECK(!info.device_model->empty());
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // A device EUI frame the probe's builder makes, with no marker byte in its payload, reads
  // back as the EUI it carries.
  std::vector<std::uint8_t> eui(data, data + (size < 8 ? size : 8));
  if (eui.size() == 8 && std::ranges::none_of(eui, [](std::uint8_t b) { return b == 0xCE || b == 0xEC; })) {
    const auto frame = build_auto_detect_frame(0x11, eui);
    const auto read = find_auto_detect_probe_info(frame);
    OVTOOLS_FUZZ_CHECK(read && read->first == frame.size() && read->second.dev_eui);
    for (std::size_t i = 0; i < 8; ++i)
      OVTOOLS_FUZZ_CHECK(std::stoi(read->second.dev_eui->substr(2 * i, 2), nullptr, 16) == eui[i]);
  }
  return 0;
}
