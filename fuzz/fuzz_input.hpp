#pragma once
// Reading structure out of a fuzz input: a few leading choices, then the bytes left.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ovtools_fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  // The next byte, or 0 once the input is used up.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  // At most `n` of the next bytes.
  std::span<const std::uint8_t> take(std::size_t n) {
    const auto taken = rest_.first(n < rest_.size() ? n : rest_.size());
    rest_ = rest_.subspan(taken.size());
    return taken;
  }
  std::span<const std::uint8_t> rest() const { return rest_; }
  std::string_view rest_text() const {
    return {reinterpret_cast<const char*>(rest_.data()), rest_.size()};
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
};

// A failed property: printed, then abort() so that libFuzzer keeps the input.
[[noreturn]] void fail(std::string_view what);
#define OVTOOLS_FUZZ_CHECK(cond) \
  do {                           \
    if (!(cond)) ::ovtools_fuzz::fail(#cond); \
  } while (0)

}  // namespace ovtools_fuzz
