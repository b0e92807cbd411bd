#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace app_lib::base::utf8 {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},                      // valid three-byte character
      {"\xe4\xb8", "\xEF\xBF\xBD"},                          // truncated: one replacement
      {"\xe4\xb8" "A", "\xEF\xBF\xBD" "A"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong lead: every byte
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"ab\xff" "cd", "ab\xEF\xBF\xBD" "cd"},                // an ASCII run on both sides of a stray byte
  };
  for (auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out);
    const std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
    EXPECT_EQ(lossy(std::span(bytes)), c.out);
  }
}

}  // namespace
}  // namespace app_lib::base::utf8
