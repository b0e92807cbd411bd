#include "vantorel/ansi/ansi.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"
#include "vantorel/vantorel.hpp"

namespace vantorel::ansi {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
// The parameter text of a recognised sequence lies within this many bytes after the ESC.
constexpr std::size_t kSequenceWindow = 20;

void reset(AnsiState& s) { s = AnsiState{}; }

void apply_code(AnsiState& s, unsigned code) {
  if (code == 0) {
    reset(s);
  } else if (code == 1) {
    s.bold = true;
  } else if (code == 2) {
    s.dim = true;
  } else if (code == 4) {
    s.underline = true;
  } else if (code == 22) {
    s.bold = false;
    s.dim = false;
  } else if (code == 24) {
    s.underline = false;
  } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
    s.fg = static_cast<std::uint8_t>(code);
  } else if (code == 39) {
    s.fg = 0;
  } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
    s.bg = static_cast<std::uint8_t>(code);
  } else if (code == 49) {
    s.bg = 0;
  }
}

void apply_parameters(AnsiState& s, std::span<const std::uint8_t> params) {
  if (params.empty()) {
    reset(s);
    return;
  }
  std::size_t i = 0;
  while (i <= params.size()) {
    std::size_t j = i;
    while (j < params.size() && params[j] != ';') ++j;
    if (j > i) {
      // Pieces are at most 17 digits, so this cannot overflow.
      std::uint64_t v = 0;
      for (std::size_t k = i; k < j; ++k) v = v * 10 + (params[k] - '0');
      if (v <= 255) apply_code(s, static_cast<unsigned>(v));
    }
    i = j + 1;
  }
}

void emit_segment(std::vector<transport::TextSegment>& out, std::span<const std::uint8_t> run,
                  const AnsiState& s) {
  std::string text = app_lib::base::utf8::lossy(run);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) return;
  out.push_back({std::move(text), vec_to_hex_case(run, true), s.fg, s.bg, s.bold, s.dim, s.underline});
}

// Length of the parameter text when an SGR sequence starts at esc, else nothing.
std::optional<std::size_t> sgr_parameters(std::span<const std::uint8_t> bytes, std::size_t esc) {
  if (esc + 1 >= bytes.size() || bytes[esc + 1] != '[') return std::nullopt;
  const std::size_t end = std::min(bytes.size(), esc + kSequenceWindow);
  for (std::size_t i = esc + 2; i < end; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == 'm') return i - (esc + 2);
    if (!((c >= '0' && c <= '9') || c == ';')) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<transport::TextSegment> parse_ansi_segments(std::span<const std::uint8_t> bytes,
                                                        AnsiState& state) {
  std::vector<transport::TextSegment> out;
  std::size_t start = 0;
  std::size_t search = 0;
  while (search < bytes.size()) {
    const auto* p = static_cast<const std::uint8_t*>(
        std::memchr(bytes.data() + search, kEsc, bytes.size() - search));
    if (!p) break;
    const std::size_t esc = static_cast<std::size_t>(p - bytes.data());
    search = esc + 1;
    const auto params = sgr_parameters(bytes, esc);
    if (!params) continue;
    if (start < esc) emit_segment(out, bytes.subspan(start, esc - start), state);
    apply_parameters(state, bytes.subspan(esc + 2, *params));
    start = esc + 2 + *params + 1;
    search = start;
  }
  if (start < bytes.size()) emit_segment(out, bytes.subspan(start), state);
  if (!bytes.empty() && out.empty())
    out.push_back({std::string(), vec_to_hex_case(bytes, true), state.fg, state.bg, state.bold,
                   state.dim, state.underline});
  return out;
}

// ---- exported declarations ----

std::vector<app_lib::base::MetaPair> ts_enum_meta(AnsiColor color) {
  // "reset", "black", ..., "bright_black", ..., "bg_black", ..., "bg_bright_black", ..., "bold", ...
  static constexpr const char* kColours[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
  const unsigned code = static_cast<unsigned>(color);
  std::string label;
  if (code >= 30 && code <= 37) label = kColours[code - 30];
  else if (code >= 90 && code <= 97) label = std::string("bright_") + kColours[code - 90];
  else if (code >= 40 && code <= 47) label = std::string("bg_") + kColours[code - 40];
  else if (code >= 100 && code <= 107) label = std::string("bg_bright_") + kColours[code - 100];
  else if (code == 0) label = "reset";
  else if (code == 1) label = "bold";
  else if (code == 2) label = "dim";
  else if (code == 4) label = "underline";
  else if (code == 5) label = "blink";
  else if (code == 7) label = "reverse";
  return {{"label", label}};
}

OVTOOLS_TS_REGISTER(AnsiColor)
OVTOOLS_TS_REGISTER(AnsiState)

}  // namespace vantorel::ansi
