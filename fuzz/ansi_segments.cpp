// The ANSI segmenter of the serial terminal: text runs are well-formed UTF-8, each run's bytes
// come from the input in order, and the style only ever holds codes it knows.
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "fuzz_input.hpp"
#include "vantorel/ansi/ansi.hpp"

namespace {

bool colour(std::uint8_t code, std::uint8_t low, std::uint8_t bright) {
  return code == 0 || (code >= low && code <= low + 7) || (code >= bright && code <= bright + 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovtools_fuzz::Input in(data, size);
  vantorel::ansi::AnsiState state;
  while (!in.empty()) {
    const auto record = in.take(1 + in.byte() % 64);
    const auto segments = vantorel::ansi::parse_ansi_segments(record, state);
    OVTOOLS_FUZZ_CHECK(record.empty() || !segments.empty());
    std::string all(reinterpret_cast<const char*>(record.data()), record.size());
    std::size_t from = 0;
    for (const auto& s : segments) {
      OVTOOLS_FUZZ_CHECK(app_lib::base::utf8::is_valid(s.text));
      const auto bytes = app_lib::base::decode_hex_pairs_ignoring_spaces(s.hex);
      OVTOOLS_FUZZ_CHECK(bytes.has_value());
      // A run's bytes lie in the record after the previous run's.
      const auto at = all.find(std::string(bytes->begin(), bytes->end()), from);
      OVTOOLS_FUZZ_CHECK(at != std::string::npos);
      from = at + bytes->size();
      OVTOOLS_FUZZ_CHECK(colour(s.fg, 30, 90) && colour(s.bg, 40, 100));
    }
    OVTOOLS_FUZZ_CHECK(colour(state.fg, 30, 90) && colour(state.bg, 40, 100));
  }
  return 0;
}
