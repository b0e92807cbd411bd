#include "vantorel/serial/line_assembler.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vantorel::serial {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// Index of the first `byte` in data[from, size), or none.
std::size_t find_byte(const std::uint8_t* data, std::size_t from, std::size_t size, std::uint8_t byte) {
  if (from >= size) return none;
  const void* hit = std::memchr(data + from, byte, size - from);
  return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) : none;
}

}  // namespace

std::vector<LineAssembler::Record> LineAssembler::push(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  std::vector<Record> out;
  const std::uint8_t* const data = buffer_.data();
  const std::size_t size = buffer_.size();
  // The positions of the next LF and CR are kept and looked for again only once the cuts have
  // passed them, so each byte is searched at most once per terminator: searching the whole rest
  // for an LF before every CR cut made a burst of lone CRs quadratic.
  std::size_t next_lf = find_byte(data, 0, size, '\n');
  std::size_t next_cr = none;
  bool cr_searched = false;
  std::size_t start = 0;
  while (start < size) {
    if (next_lf != none && next_lf < start) next_lf = find_byte(data, start, size, '\n');
    // An LF anywhere ends a record before a CR does, so a CR LF pair is never split and a lone
    // CR before a later LF stays inside the record.
    std::size_t end = 0;  // one past the record's last byte
    if (next_lf != none) {
      end = next_lf + 1;
    } else {
      if (!cr_searched || (next_cr != none && next_cr < start)) {
        next_cr = find_byte(data, start, size, '\r');
        cr_searched = true;
      }
      if (next_cr != none) {
        end = next_cr + 1;
      } else if (size - start >= max_record_) {
        end = start + max_record_;  // bound the pending bytes of a stream that never ends a line
      } else {
        break;
      }
    }
    end = std::min(end, start + max_record_);
    out.emplace_back(data + start, data + end);
    start = end;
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
