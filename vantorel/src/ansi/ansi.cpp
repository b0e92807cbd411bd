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

transport::TextSegment styled(std::string text, std::string hex, const AnsiState& s) {
  return {std::move(text), std::move(hex), s.fg, s.bg, s.bold, s.dim, s.underline};
}

// The run bytes[start, end) as a segment; its hex leaves out what lies before `shown`.
void emit_segment(std::vector<transport::TextSegment>& out, std::span<const std::uint8_t> bytes, std::size_t start,
                  std::size_t end, std::size_t shown, const AnsiState& s) {
  std::string text = app_lib::base::utf8::lossy(bytes.subspan(start, end - start));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) return;
  const std::size_t from = std::clamp(shown, start, end);
  out.push_back(styled(std::move(text), vec_to_hex_case(bytes.subspan(from, end - from), true), s));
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

// How many bytes at the end of `bytes` begin a sequence that more bytes may complete: an ESC
// alone, ESC "[", or ESC "[" followed by parameter bytes only; else a UTF-8 lead byte with fewer
// continuation bytes than it needs. Nothing longer than `limit` counts.
std::size_t unfinished_tail(std::span<const std::uint8_t> bytes, std::size_t limit) {
  const std::size_t n = bytes.size();
  const std::size_t from = n > limit ? n - limit : 0;
  for (std::size_t i = n; i > from; --i) {
    if (bytes[i - 1] != kEsc) continue;
    const std::size_t esc = i - 1;
    bool open = esc + 1 == n || bytes[esc + 1] == '[';
    for (std::size_t k = esc + 2; open && k < n; ++k) open = (bytes[k] >= '0' && bytes[k] <= '9') || bytes[k] == ';';
    if (open) return n - esc;
    // An earlier ESC would hold this one among its parameters: no open sequence.
    break;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), n);
  for (std::size_t back = 1; back <= 3 && back <= n && back <= limit; ++back) {
    const std::uint8_t b = bytes[n - back];
    if ((b & 0xC0) == 0x80) continue;
    if (b < 0xC2 || b > 0xF4) return 0;
    // A valid lead whose decoding fails exactly at the end of the bytes lacks only what follows.
    const auto step = app_lib::base::utf8::decode_at(text, n - back);
    return !step.ok && step.length == back ? back : 0;
  }
  return 0;
}

// The segments of `bytes`, whose first `shown` bytes another record showed already: their text
// is cut as usual, but no hex is given for them.
std::vector<transport::TextSegment> segments_of(std::span<const std::uint8_t> bytes, AnsiState& state,
                                                std::size_t shown) {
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
    if (start < esc) emit_segment(out, bytes, start, esc, shown, state);
    apply_parameters(state, bytes.subspan(esc + 2, *params));
    start = esc + 2 + *params + 1;
    search = start;
  }
  if (start < bytes.size()) emit_segment(out, bytes, start, bytes.size(), shown, state);
  if (bytes.size() > shown && out.empty()) out.push_back(styled(std::string(), vec_to_hex_case(bytes.subspan(shown), true), state));
  return out;
}

}  // namespace

std::vector<transport::TextSegment> AnsiStream::push(std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t> joined;
  std::span<const std::uint8_t> bytes = record;
  if (!carry_.empty()) {
    joined.reserve(carry_.size() + record.size());
    joined.assign(carry_.begin(), carry_.end());
    joined.insert(joined.end(), record.begin(), record.end());
    bytes = joined;
  }
  const std::size_t carried = carry_.size();
  const std::size_t held = unfinished_tail(bytes, kMaxCarry);
  auto out = segments_of(bytes.first(bytes.size() - held), state_, carried);
  // The record's own bytes held back show in its hex all the same; their text goes with the next.
  const std::size_t own_held = std::min(held, record.size());
  if (own_held > 0) out.push_back(styled(std::string(), vec_to_hex_case(record.last(own_held), true), state_));
  carry_.assign(bytes.end() - static_cast<std::ptrdiff_t>(held), bytes.end());
  return out;
}

std::vector<transport::TextSegment> AnsiStream::flush() {
  auto out = segments_of(carry_, state_, carry_.size());
  carry_.clear();
  return out;
}

std::vector<transport::TextSegment> parse_ansi_segments(std::span<const std::uint8_t> bytes,
                                                        AnsiState& state) {
  return segments_of(bytes, state, 0);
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
