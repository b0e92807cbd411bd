/*
 * Builds frames for the wire and finds them again in a byte stream that arrives in arbitrary
 * pieces. push only collects bytes; next does the parsing and removes what it has used up. Callers
 * therefore push a block and then call next until it returns nothing.
 */
#include "sim/native/frame.hpp"

#include <algorithm>
#include <string>

namespace sim::native {

std::vector<std::uint8_t> encode_frame(std::uint8_t command, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> f{0xCE, 0xDE, command};
  std::uint8_t check = command;
  for (auto b : payload) {
    f.push_back(b);
    check ^= b;
  }
  f.insert(f.end(), {check, 0xEC, 0xED});
  return f;
}

void FrameReader::push(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  // Past 65536 bytes only the newest 1024 stay, so a header whose trailer never comes cannot grow
  // the buffer without limit.
  if (buffer_.size() > 64 * 1024) buffer_.erase(buffer_.begin(), buffer_.end() - 1024);
}

std::optional<Frame> FrameReader::next() {
  for (;;) {
    auto pair_at = [&](std::size_t from, std::uint8_t a, std::uint8_t b) -> std::size_t {
      for (std::size_t i = from; i + 1 < buffer_.size(); ++i)
        if (buffer_[i] == a && buffer_[i + 1] == b) return i;
      return std::string::npos;
    };
    const std::size_t h = pair_at(0, 0xCE, 0xDE);
    if (h == std::string::npos) {
      // The last byte stays because it may be the CE of a header split between two pushes.
      if (buffer_.size() > 1) buffer_.erase(buffer_.begin(), buffer_.end() - 1);
      return std::nullopt;
    }
    const std::size_t f = pair_at(h + 2, 0xEC, 0xED);
    if (f == std::string::npos) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(h));
      return std::nullopt;
    }
    std::vector<std::uint8_t> frame(buffer_.begin() + static_cast<std::ptrdiff_t>(h),
                                    buffer_.begin() + static_cast<std::ptrdiff_t>(f + 2));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(f + 2));
    // Six bytes is the smallest frame, with an empty payload; the offsets below rely on it.
    if (frame.size() < 6) continue;
    Frame out;
    out.command = frame[2];
    out.payload.assign(frame.begin() + 3, frame.end() - 3);
    std::uint8_t check = out.command;
    for (auto b : out.payload) check ^= b;
    if (check != frame[frame.size() - 3]) continue;
    return out;
  }
}

}  // namespace sim::native
