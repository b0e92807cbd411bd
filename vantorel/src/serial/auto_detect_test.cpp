/*
 * Covers the baud detection in two layers. The frame builders, the reply parser, the buffer
 * trimming, the baud list and the reply limits are checked as plain functions against tables; the
 * probe is then run against simulated devices that answer, stay silent or hang up. Probe tests
 * take their session id by incrementing the shared counter, which makes that session the current
 * one, and a further increment is what overtakes it.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "vantorel/serial/auto_detect.hpp"
#include "base/testing/bytes.hpp"
#include "base/testing/log_capture.hpp"
#include "base/testing/run.hpp"
#include "sim/native/simulator.hpp"
#include "vantorel/vantorel.hpp"

namespace vantorel::serial {
namespace {

using namespace std::chrono_literals;
using sim::native::ConfigReadResponder;
using sim::native::DeviceSimulator;
using sim::native::encode_frame;
using app_lib::base::testing::run_to_completion;
using app_lib::base::testing::bytes_of;
using app_lib::base::log::testing::LogCapture;
using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AutoDetectFrames, QueryAndModelFramesAreExact) {
  // The check byte is 0xEB: FF ^ 06 = F9, ^ 02 = FB, ^ 11 = EA, ^ 00 = EA, ^ 02 = E8, ^ 03 = EB, ^
  // 00 = EB.
  EXPECT_EQ(auto_detect_query_frame(), bytes_of("CE DE FF 06 02 11 00 02 03 00 EB EC ED"));
  EXPECT_EQ(auto_detect_model_frame(), bytes_of("CE DE 02 09 00 0B EC ED"));
  // With an empty payload the check byte equals the command.
  EXPECT_EQ(build_auto_detect_frame(0x07, {}), bytes_of("CE DE 07 07 EC ED"));
}

TEST(AutoDetectReplies, WhatAFrameYields) {
  const Bytes eui = bytes_of("0095690600012345");
  // The leading 11 counts the item bytes after it: 1 + 8 for the EUI and 1 + 1 for the type.
  const Bytes batch = encode_frame(0xFF, concat({{11, 0x11}, eui, {0x03, 0x21}}));
  Bytes bad_check = batch;
  // The third byte from the end is the check, just before the two footer bytes. Flipping one bit
  // leaves the frame well formed but invalid.
  bad_check[bad_check.size() - 3] ^= 1;
  // The expected end is the index just past the frame that yielded the info, counted from the
  // start of all the bytes. Four bytes of noise therefore add 4, and a type frame of 2 + 1 + 1 + 1
  // + 2 = 7 bytes after a bad frame ends at the bad frame's size plus 7. In the case cut at EC ED,
  // the 01 before that pair is taken as the check and does not match the command 0x11.
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<AutoDetectProbeInfo> info;
    std::size_t end = 0;
  } cases[] = {
      {"batch with EUI and type", batch, AutoDetectProbeInfo{"0095690600012345", std::nullopt, 0x21}, batch.size()},
      {"noise before the frame", concat({bytes_of("00 CE 11 DE"), batch}),
       AutoDetectProbeInfo{"0095690600012345", std::nullopt, 0x21}, batch.size() + 4},
      {"a bad check is skipped and the search goes on", concat({bad_check, encode_frame(0x03, Bytes{0x05})}),
       AutoDetectProbeInfo{std::nullopt, std::nullopt, 0x05}, bad_check.size() + 7},
      {"a payload holding EC ED is cut there and fails", encode_frame(0x11, bytes_of("01 EC ED 04 05 06 07 08")),
       std::nullopt},
      {"model: blanks, name, zero", encode_frame(0x09, concat({bytes_of("20 20"), {'A', 'B', 'C', 'D', 'E'}, {0}})),
       AutoDetectProbeInfo{std::nullopt, "ABCDE", std::nullopt}, 14},
      {"model of blanks only", encode_frame(0x09, bytes_of("20 20 20 00")), std::nullopt},
      {"model starting with a zero byte", encode_frame(0x09, bytes_of("00 41 42")), std::nullopt},
      {"short EUI sets nothing", encode_frame(0x11, bytes_of("01 02 03")), std::nullopt},
      {"an empty batch is skipped", encode_frame(0xFF, {}), std::nullopt},
      {"batch length not below the payload length", encode_frame(0xFF, Bytes{3, 0x03, 0x01}), std::nullopt},
      {"batch length just below the payload length", encode_frame(0xFF, Bytes{2, 0x03, 0x01}),
       AutoDetectProbeInfo{std::nullopt, std::nullopt, 0x01}, 9},
      {"batch item running past the length", encode_frame(0xFF, concat({{5, 0x11}, eui})), std::nullopt},
      {"unknown item ends the walk", encode_frame(0xFF, Bytes{4, 0x03, 0x07, 0x42, 0x01}),
       AutoDetectProbeInfo{std::nullopt, std::nullopt, 0x07}, 11},
      {"too short", bytes_of("CE DE 03 03 EC"), std::nullopt},
      {"no footer yet", bytes_of("CE DE 03 01 02 EC"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = find_auto_detect_probe_info(c.bytes);
    if (!c.info) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    // Stops here on failure because the next lines dereference the result.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->second, *c.info) << c.what;
    EXPECT_EQ(got->first, c.end) << c.what;
  }
}

TEST(AutoDetectReplies, TheBufferStaysBounded) {
  // The cases are a buffer at the 15-byte limit, left alone; noise before a header, cut back to
  // the header; 30 bytes without a header, cut to the last 15; and 5002 bytes that start with a
  // header but exceed 4096, where the header is given up too.
  struct Case {
    Bytes in;
    Bytes out;
  } cases[] = {
      {Bytes(15, 7), Bytes(15, 7)},
      {concat({Bytes(20, 7), bytes_of("CE DE 01")}), bytes_of("CE DE 01")},
      {Bytes(30, 7), Bytes(15, 7)},
      {concat({bytes_of("CE DE"), Bytes(5000, 7)}), Bytes(15, 7)},
  };
  for (auto& c : cases) {
    trim_auto_detect_buffer(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(AutoDetectBauds, PreferredFirstThenTheListOrTheDefaultOrder) {
  using B = std::vector<std::uint32_t>;
  // 300 is not an allowed rate, so it vanishes both as the preferred rate and from a list. In the
  // first case 9600 moves to the front and is not repeated at its usual second place.
  struct Case {
    std::uint32_t preferred;
    std::optional<B> list;
    B bauds;
  } cases[] = {
      {9600, std::nullopt,
       {9600, 115200, 230400, 460800, 921600, 76800, 57600, 43000, 38400, 19200, 14400, 4800, 2400, 1200}},
      {300, B{57600, 300, 57600, 1200}, {57600, 1200}},
      {115200, B{}, {115200}},
      {300, B{}, {}},
      {43000, B{76800, 14400, 43000}, {43000, 76800, 14400}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_auto_detect_bauds(c.preferred, c.list), c.bauds) << c.preferred;
}

TEST(AutoDetectBauds, ReplyLimitPerBaud) {
  // At 115200 baud, 310000 / 115200 rounds up to 3, giving 123 ms. For 0 and 1 the quotient would
  // be 310000, so the cap gives 120 + 580 = 700.
  const std::pair<std::uint32_t, int> table[] = {
      {1200, 379},  {2400, 250},  {4800, 185},   {9600, 153},   {14400, 142},  {19200, 137},  {38400, 129},
      {43000, 128}, {57600, 126}, {76800, 125},  {115200, 123}, {230400, 122}, {460800, 121}, {921600, 121},
      {0, 700},     {1, 700},
  };
  for (auto [baud, ms] : table) EXPECT_EQ(auto_detect_timeout_for_baud(baud).count(), ms) << baud;
}

// A simulated device that listens at a single baud with 8N1 framing and a fixed identity. With the
// model answer turned off it still replies to the first query, which separates the two stages of
// the probe.
struct Device {
  std::uint32_t baud;
  bool answers_model = true;
  std::unique_ptr<DeviceSimulator> sim;
  explicit Device(std::uint32_t b, bool model = true) : baud(b), answers_model(model) {
    ConfigReadResponder::Options o;
    o.listen = {baud, 8, 1, 'N'};
    o.identity = {{0x00, 0x95, 0x69, 0x06, 0x00, 0x01, 0x23, 0x45}, 0x21, "RT-200"};
    o.answer_model = model;
    sim = std::make_unique<DeviceSimulator>(std::make_unique<ConfigReadResponder>(o));
  }
};

// Runs one probe to its end with a fresh runtime and fresh services. The probe holds the services
// by reference, so both must stay alive until it has finished, which the blocking call ensures.
std::expected<std::optional<SerialProbeCandidate>, std::string> probe(const std::string& port,
                                                                      std::vector<std::uint32_t> bauds) {
  app_lib::base::Runtime runtime;
  SerialServices serial{runtime};
  const auto id = ++serial.SERIAL_AUTO_DETECT_SESSION;
  return run_to_completion(probe_auto_detect_candidate(serial, SerialPortState{port, 9600, 8, 1, 0, false}, std::move(bauds), id));
}

TEST(AutoDetectProbe, FindsTheDeviceAtItsBaudIncludingNonStandardRates) {
  for (std::uint32_t baud : {115200u, 76800u}) {
    Device dev(baud);
    // The rates are tried in the order 9600, 57600, 76800, 115200, so the device is found only
    // after two or three silent ones.
    auto got = probe(dev.sim->port(), build_auto_detect_bauds(9600, std::vector<std::uint32_t>{57600, 76800, 115200}));
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got) << baud;
    EXPECT_EQ(**got, (SerialProbeCandidate{dev.sim->port(), baud, 8, 1, 0, "0095690600012345", 0x21, "RT-200"}));
    EXPECT_EQ(vantorel::transport::Json(**got).dump(),
              vantorel::transport::Json::parse(
                  R"({"port":")" + dev.sim->port() + R"(","baud":)" + std::to_string(baud) +
                  R"(,"dataBits":8,"stopBits":1,"parityBits":0,"devEui":"0095690600012345","deviceType":33,"deviceModel":"RT-200"})")
                  .dump());
    // The device heard the query at the rates tried before its own, and answered at its own.
    auto lines = dev.sim->lines_seen();
    ASSERT_FALSE(lines.empty());
    // The probe stops at the first match, so the last line setting the device saw is its own.
    EXPECT_EQ(lines.back().baud, baud);
  }
}

TEST(AutoDetectProbe, ADeviceThatAnswersOnlyTheFirstQueryHasNoModel) {
  // The missing model must not cost the candidate: the field is empty, and the JSON omits its key
  // instead of writing null.
  Device dev(9600, false);
  auto got = probe(dev.sim->port(), {9600});
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->device_model, std::nullopt);
  EXPECT_EQ(vantorel::transport::Json(**got).contains("deviceModel"), false);
}

TEST(AutoDetectProbe, ASilentPortAndAnUnopenablePortGiveNoCandidate) {
  LogCapture logs;
  DeviceSimulator silent(std::make_unique<sim::native::SilentProfile>());
  auto got = probe(silent.port(), {921600, 460800});
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  // The query frame is 13 bytes long, so two bauds with three attempts make 78 bytes. The model
  // query is not among them, since it follows only a reply with an EUI.
  EXPECT_EQ(silent.bytes_received(), 2u * 3u * 13u) << "three attempts per baud, one query each";
  auto missing = probe("/nonexistent/ttyACM7", {115200});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A failed open is retried like a silent attempt, hence three log lines for the one baud.
  EXPECT_EQ(logs.count("auto-detect open failed: port=/nonexistent/ttyACM7 baud=115200"), 3u);
  EXPECT_TRUE(logs.contains("auto-detect probe complete without match: port=/nonexistent/ttyACM7"));
}

TEST(AutoDetectProbe, AHangUpDuringTheReplyWaitEndsTheProbeWithTheReadError) {
  app_lib::base::Runtime runtime;
  SerialServices serial{runtime};
  DeviceSimulator dev(std::make_unique<sim::native::SilentProfile>());
  const auto id = ++serial.SERIAL_AUTO_DETECT_SESSION;
  // The device hangs up once the first query's flush has returned, before the probe waits for
  // its reply (a hang-up before the flush is a flush failure, which moves on to the next baud).
  int flushes = 0;
  ProbeFlush hang_up_after_flush = [&](SerialStream& stream) -> boost::asio::awaitable<IoResult<>> {
    auto flushed = co_await stream.drain();
    // Hanging up only on the first flush lets the counter show afterwards whether the probe went
    // on to another attempt.
    if (++flushes == 1) dev.hang_up();
    co_return flushed;
  };
  auto got = run_to_completion(runtime, probe_auto_detect_candidate(serial, SerialPortState{dev.port(), 1200, 8, 1, 0, false},
                                                                    {1200, 9600}, id, hang_up_after_flush));
  // A single flush proves that the read error ended the probe: there was neither a second attempt
  // at 1200 nor a move to 9600.
  EXPECT_EQ(flushes, 1);
  EXPECT_GT(dev.bytes_received(), 0u);
  ASSERT_FALSE(got) << (*got ? "candidate" : "no candidate");
  EXPECT_EQ(got.error(), "device hung up");
}

TEST(AutoDetectProbe, AnOvertakenSessionStopsProbing) {
  app_lib::base::Runtime runtime;
  SerialServices serial{runtime};
  DeviceSimulator silent(std::make_unique<sim::native::SilentProfile>());
  const auto id = ++serial.SERIAL_AUTO_DETECT_SESSION;
  auto fut = boost::asio::co_spawn(runtime.executor(),
                                   probe_auto_detect_candidate(serial, SerialPortState{silent.port(), 9600, 8, 1, 0, false},
                                                               build_auto_detect_bauds(1200, std::nullopt), id),
                                   boost::asio::use_future);
  // Waiting for the first bytes makes sure the probe is under way, so the increment overtakes a
  // running probe and not one that has yet to start.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return silent.bytes_received() > 0; }));
  ++serial.SERIAL_AUTO_DETECT_SESSION;
  // Fourteen bauds with three attempts each, at 50 ms of settling and at least 121 ms of waiting,
  // would come to more than 7 seconds.
  auto got = fut.get();  // a full pass over 14 bauds would take many seconds
  // Being overtaken is an ordinary outcome without a candidate, not an error.
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_LE(silent.lines_seen().size(), 2u);
}

}  // namespace
}  // namespace vantorel::serial
