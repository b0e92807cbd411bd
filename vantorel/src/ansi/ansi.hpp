#pragma once

// Cuts received bytes into styled text runs, consuming ANSI select-graphic-rendition sequences.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "transport/types.hpp"

namespace vantorel::ansi {

// The style in force; owned by the caller so colours carry over from one record to the next.
struct AnsiState {
  std::uint8_t fg = 0;  // 0 default, else the SGR code (30-37, 90-97)
  std::uint8_t bg = 0;  // 0 default, else the SGR code (40-47, 100-107)
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool operator==(const AnsiState&) const = default;
};

std::vector<transport::TextSegment> parse_ansi_segments(std::span<const std::uint8_t> bytes,
                                                        AnsiState& state);

// UTF-8 decoding that replaces every invalid sequence (maximal subpart) by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace vantorel::ansi
