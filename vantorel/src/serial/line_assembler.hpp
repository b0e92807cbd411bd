#pragma once

// Cuts a received byte stream into records: at a line end (LF, else CR, a CR LF pair staying
// together), after a pause of the idle interval, or at a fixed size when neither comes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantorel::serial {

inline constexpr std::size_t kMaxRecordBytes = 16 * 1024;

class LineAssembler {
 public:
  using Record = std::vector<std::uint8_t>;

  explicit LineAssembler(std::size_t max_record = kMaxRecordBytes) : max_record_(max_record) {}

  // Appends the bytes and returns the records they complete, in order.
  std::vector<Record> push(std::span<const std::uint8_t> bytes);
  // The idle interval passed with nothing new: the pending bytes as one record (none if empty).
  std::vector<Record> idle();
  bool pending() const { return !buffer_.empty(); }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t max_record_;
};

}  // namespace vantorel::serial
