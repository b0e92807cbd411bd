/*
 * Runs a table of frame lengths and MTUs through the payload size and the splitter together,
 * checking both the chunk sizes and the joined content.
 */
#include "vantorel/bluetooth/write_split.hpp"

#include <numeric>

#include <gtest/gtest.h>

namespace vantorel::bluetooth {
namespace {

TEST(WriteSplit, ChunksAtMtuMinusThreeInOrder) {
  struct Case {
    std::size_t bytes;
    std::optional<std::uint16_t> mtu;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {40, 23, {20, 20}},
      {41, 23, {20, 20, 1}},
      {20, 23, {20}},
      {40, std::nullopt, {20, 20}},  // unknown MTU: the minimum every link has
      {10, 5, {10}},                 // an impossible MTU counts as the minimum
      {300, 247, {244, 56}},
      {0, 23, {0}},
  };
  // For 300 bytes at MTU 247 a write carries 244, which leaves 56 for the second chunk.
  for (const auto& c : cases) {
    std::vector<std::uint8_t> frame(c.bytes);
    // Rising byte values, wrapping after 255, make a swapped or repeated chunk show up in the
    // joined bytes.
    std::iota(frame.begin(), frame.end(), std::uint8_t{0});
    auto chunks = split_for_write(frame, write_payload_bytes(c.mtu));
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> joined;
    for (auto chunk : chunks) {
      sizes.push_back(chunk.size());
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.bytes << " bytes";
    EXPECT_EQ(joined, frame) << "chunks keep the frame's order";
  }
}

}  // namespace
}  // namespace vantorel::bluetooth
