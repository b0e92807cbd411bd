/*
 * Runs the decoder over a table of texts and compares whole results, so the exact wording of a
 * refusal counts as much as the bytes.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

namespace app_lib::base {
namespace {

TEST(HexPairsIgnoringSpaces, DropsSpacesOnlyAndNamesTheOffendingCharacter) {
  using Bytes = std::vector<std::uint8_t>;
  // Texts meant to fail on a character keep an even byte count once spaces go; an odd one would be
  // refused for its length first.
  struct Case {
    std::string text;
    std::expected<Bytes, std::string> want;
  } cases[] = {
      {" 0a Ff ", Bytes{0x0A, 0xFF}},
      {"", Bytes{}},
      {"CEDE0", std::unexpected("Odd number of digits")},
      {"41 4G", std::unexpected("Invalid character 'G' at position 3")},
      {"41\t2", std::unexpected("Invalid character '\\t' at position 2")},  // only U+0020 is dropped
      {"4\x01", std::unexpected("Invalid character '\\u{1}' at position 1")},
      {"40\xc3\xa9", std::unexpected("Invalid character '\xc3\xa9' at position 2")},  // the whole character
  };
  for (const auto& c : cases) EXPECT_EQ(decode_hex_pairs_ignoring_spaces(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace app_lib::base
