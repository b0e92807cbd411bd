#pragma once

// Cuts received bytes into styled text runs, consuming ANSI select-graphic-rendition sequences.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vantorel/transport/types.hpp"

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
OVTOOLS_TS_CLASS(AnsiState, (fg, bg, bold, dim, underline))

// The SGR codes by name, for the front end (declaration order is the export order).
enum class AnsiColor : std::uint8_t {
  Reset = 0,
  Black = 30, Red = 31, Green = 32, Yellow = 33, Blue = 34, Magenta = 35, Cyan = 36, White = 37,
  BrightBlack = 90, BrightRed = 91, BrightGreen = 92, BrightYellow = 93,
  BrightBlue = 94, BrightMagenta = 95, BrightCyan = 96, BrightWhite = 97,
  BgBlack = 40, BgRed = 41, BgGreen = 42, BgYellow = 43, BgBlue = 44, BgMagenta = 45, BgCyan = 46, BgWhite = 47,
  BgBrightBlack = 100, BgBrightRed = 101, BgBrightGreen = 102, BgBrightYellow = 103,
  BgBrightBlue = 104, BgBrightMagenta = 105, BgBrightCyan = 106, BgBrightWhite = 107,
  Bold = 1, Dim = 2, Underline = 4, Blink = 5, Reverse = 7,
};
OVTOOLS_TS_ENUM(AnsiColor, Reset, Black, Red, Green, Yellow, Blue, Magenta, Cyan, White, BrightBlack, BrightRed,
                BrightGreen, BrightYellow, BrightBlue, BrightMagenta, BrightCyan, BrightWhite, BgBlack, BgRed, BgGreen,
                BgYellow, BgBlue, BgMagenta, BgCyan, BgWhite, BgBrightBlack, BgBrightRed, BgBrightGreen,
                BgBrightYellow, BgBrightBlue, BgBrightMagenta, BgBrightCyan, BgBrightWhite, Bold, Dim, Underline,
                Blink, Reverse)
std::vector<app_lib::base::MetaPair> ts_enum_meta(AnsiColor color);

std::vector<transport::TextSegment> parse_ansi_segments(std::span<const std::uint8_t> bytes,
                                                        AnsiState& state);

// Segments the received records of one link in order, with the style carried from one to the
// next. An SGR sequence or a UTF-8 character that the end of a record cuts (at most kMaxCarry
// bytes) is held back and read at the front of the next record, so that where the link splits
// its bytes changes neither the text nor its colours. Hex stays with the record a byte came in:
// a record ends with an empty-text segment for the bytes it holds back, and the text they become
// in the next record has no hex for them. `flush` gives the held bytes as they stand, for when no
// next record comes.
class AnsiStream {
 public:
  static constexpr std::size_t kMaxCarry = 16;

  std::vector<transport::TextSegment> push(std::span<const std::uint8_t> record);
  // The text of the held bytes (none when nothing is held), with no hex: their record showed it.
  // Nothing is held afterwards.
  std::vector<transport::TextSegment> flush();
  bool holding() const { return !carry_.empty(); }

 private:
  AnsiState state_;
  std::vector<std::uint8_t> carry_;
};

}  // namespace vantorel::ansi
