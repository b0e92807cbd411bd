/*
 * Checks the frame reader and the configuration responder directly on byte vectors, with no pty or
 * thread. Queries are built with encode_frame, and so are the expected replies, so the tests
 * compare whole frames including their check bytes. Replies accumulate in one vector, which has to
 * be cleared between queries.
 */
#include <gtest/gtest.h>

#include "sim/native/frame.hpp"
#include "sim/native/profile.hpp"

namespace sim::native {
namespace {

TEST(FrameReader, FindsValidFramesAmongNoiseAndBadChecks) {
  FrameReader r;
  auto good = encode_frame(0x09, std::vector<std::uint8_t>{1, 2});
  auto bad = good;
  // The frame is CE DE 09 01 02 0A EC ED, where 0A is 09 ^ 01 ^ 02 at index 5.
  bad[5] ^= 0xFF;  // check byte
  // The CE here is followed by 11, so it must not be taken for a header.
  std::vector<std::uint8_t> stream{0x00, 0xCE, 0x11};
  stream.insert(stream.end(), bad.begin(), bad.end());
  stream.insert(stream.end(), good.begin(), good.begin() + 3);
  r.push(stream);
  EXPECT_FALSE(r.next());  // the good frame is still incomplete
  r.push(std::span(good).subspan(3));
  auto f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->command, 0x09);
  EXPECT_EQ(f->payload, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(r.next());
}

TEST(ConfigReadResponder, AnswersReadsOnlyAtItsOwnLine) {
  ConfigReadResponder::Options o;
  o.listen = {76800, 8, 1, 'N'};
  o.identity = {{1, 2, 3, 4, 5, 6, 7, 8}, 0x21, "ABC"};
  ConfigReadResponder dev(o);
  const auto batch = encode_frame(0xFF, std::vector<std::uint8_t>{6, 2, 0x11, 0, 2, 3, 0});
  const auto model = encode_frame(0x02, std::vector<std::uint8_t>{9, 0});

  std::vector<std::uint8_t> reply;
  dev.on_receive(batch, Line{115200, 8, 1, 'N'}, reply);
  // The call before differs in baud, this one only in parity; either is enough for silence.
  dev.on_receive(batch, Line{76800, 8, 1, 'E'}, reply);
  EXPECT_TRUE(reply.empty());

  dev.on_receive(batch, Line{76800, 8, 1, 'N'}, reply);
  // The count 11 is 1 + 8 for the EUI item and 1 + 1 for the type.
  EXPECT_EQ(reply, encode_frame(0xFF, std::vector<std::uint8_t>{11, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0x03, 0x21}));
  reply.clear();
  dev.on_receive(model, Line{76800, 8, 1, 'N'}, reply);
  EXPECT_EQ(reply, encode_frame(0x09, std::vector<std::uint8_t>{'A', 'B', 'C', 0, 0, 0, 0, 0}));
}

TEST(ConfigReadResponder, AnswersTheWakeOnlyWhenAsked) {
  const auto wake = encode_frame(0x02, std::vector<std::uint8_t>{0, 0});
  const Line line{115200, 8, 1, 'N'};
  std::vector<std::uint8_t> reply;
  // The default options listen at this same line, so the silence comes from answer_wake alone.
  ConfigReadResponder(ConfigReadResponder::Options{}).on_receive(wake, line, reply);
  EXPECT_TRUE(reply.empty());

  ConfigReadResponder::Options o;
  o.answer_wake = true;
  ConfigReadResponder(o).on_receive(wake, line, reply);
  EXPECT_EQ(reply, encode_frame(0x01, std::vector<std::uint8_t>{0, 0}));
}

}  // namespace
}  // namespace sim::native
