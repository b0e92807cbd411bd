#include "vantorel/serial/line_assembler.hpp"

#include <cstring>
#include <utility>

namespace vantorel::serial {

std::vector<LineAssembler::Record> LineAssembler::push(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  std::vector<Record> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t left = buffer_.size() - start;
    if (left == 0) break;
    const std::uint8_t* base = buffer_.data() + start;
    // An LF anywhere ends a record before a CR does, so a CR LF pair is never split and a lone
    // CR before a later LF stays inside the record.
    std::size_t cut = 0;
    if (const void* lf = std::memchr(base, '\n', left)) {
      cut = static_cast<const std::uint8_t*>(lf) - base + 1;
    } else if (const void* cr = std::memchr(base, '\r', left)) {
      cut = static_cast<const std::uint8_t*>(cr) - base + 1;
    } else if (left >= max_record_) {
      cut = max_record_;  // bound the pending bytes of a stream that never ends a line
    } else {
      break;
    }
    if (cut > max_record_) cut = max_record_;
    out.emplace_back(base, base + cut);
    start += cut;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
  return out;
}

std::vector<LineAssembler::Record> LineAssembler::idle() {
  std::vector<Record> out;
  if (!buffer_.empty()) out.push_back(std::exchange(buffer_, {}));
  return out;
}

}  // namespace vantorel::serial
