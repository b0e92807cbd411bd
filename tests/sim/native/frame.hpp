#pragma once

// The device frame: CE DE, command, payload, XOR check of command and payload, EC ED.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::native {

struct Frame {
  std::uint8_t command = 0;
  std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> encode_frame(std::uint8_t command, std::span<const std::uint8_t> payload);

// Collects received bytes and hands out the valid frames in them; noise and frames with a bad
// check are dropped.
class FrameReader {
 public:
  void push(std::span<const std::uint8_t> bytes);
  std::optional<Frame> next();

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace sim::native
