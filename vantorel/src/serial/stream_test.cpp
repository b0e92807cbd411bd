/*
 * Runs serial streams against real pseudo-terminals, so that opening, line settings, exclusive
 * use, reading and writing go through the kernel instead of a fake. A test opens the slave's path
 * through open_probe_stream or open_serial_stream, plays the device on the master with plain read,
 * write and poll, and drives each coroutine to its end with run_to_completion. Line settings are
 * also checked from the master's side, apart from what the stream itself reports. The port-name
 * test needs no terminal.
 */
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "base/testing/bytes.hpp"
#include "base/testing/run.hpp"
#include "sim/native/line.hpp"
#include "vantorel/serial/stream.hpp"

namespace vantorel::serial {
namespace {

using namespace std::chrono_literals;
using app_lib::base::testing::run_to_completion;
using app_lib::base::testing::bytes;

// A bare pseudo-terminal pair: the port under test is the slave; the master plays the device.
struct Pty {
  // The pair keeps its own slave descriptor open, so closing a stream is not the slave's last
  // close and the master sees no hang-up between two openers.
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[64];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    // Raw from the start: in the default mode the terminal would echo what the master writes and
    // translate line ends.
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    // A test that closes the master itself sets it to -1, which keeps the number from being closed
    // twice.
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  sim::native::Line line() const {
    sim::native::Line l;
    sim::native::read_line(master, l);
    return l;
  }
};

// A failed open is recorded as a test failure and gives null, so callers assert the pointer before
// using it. The state's own baud stays 0; the separate argument sets the rate.
StreamPtr open_at(const std::string& path, std::uint32_t baud, std::uint8_t db = 8, std::uint8_t sb = 1,
                  std::uint8_t parity = 0) {
  auto s = open_probe_stream(app_lib::base::testing::test_runtime(), SerialPortState{path, 0, db, sb, parity, false}, baud);
  EXPECT_TRUE(s) << (s ? "" : s.error().text);
  return s ? *s : nullptr;
}

TEST(SerialStream, EveryBaudIsSetExactlyIncludingNonStandardOnes) {
  Pty pty;
  // 14400, 43000, 76800 and 250000 are absent from kStandardRates and go through BOTHER; the
  // others use their fixed codes. Each stream closes at the end of its turn, which frees the port
  // for the next rate.
  for (std::uint32_t baud : {1200u, 2400u, 4800u, 9600u, 14400u, 19200u, 38400u, 43000u, 57600u, 76800u, 115200u,
                             230400u, 460800u, 921600u, 250000u, 3000000u}) {
    auto s = open_at(pty.path, baud);
    ASSERT_TRUE(s);
    const auto line = pty.line();
    EXPECT_EQ(line.baud, baud);
    EXPECT_TRUE(line.raw) << baud;
    EXPECT_FALSE(line.rts_cts) << baud;
    EXPECT_EQ(s->line_settings()->baud, baud);
  }
}

TEST(SerialStream, FramingFollowsTheHeldNumbers) {
  using termios2::Parity;
  // The last case shows each fallback: 9 data bits become 8, 0 stop bits become 1, and parity 5
  // becomes None.
  struct Case {
    std::uint8_t data_bits, stop_bits, parity;
    termios2::LineSettings want;
  } cases[] = {
      {8, 1, 0, {9600, 8, 1, Parity::None}}, {7, 2, 2, {9600, 7, 2, Parity::Even}},
      {5, 1, 1, {9600, 5, 1, Parity::Odd}},  {6, 1, 0, {9600, 6, 1, Parity::None}},
      {9, 0, 5, {9600, 8, 1, Parity::None}},  // out-of-range values fall back
  };
  for (const auto& c : cases)
    EXPECT_EQ(line_for(9600, c.data_bits, c.stop_bits, c.parity), c.want)
        << int(c.data_bits) << "-" << int(c.stop_bits) << "-" << int(c.parity);

  // A pseudo-terminal keeps only the stop bits of a framing (the kernel reports 8 data bits
  // without parity on it), and opens with any framing.
  Pty pty;
  // For pseudo-terminals apply() compares only the stop bits it reads back, so 5 data bits with
  // odd parity still opens although the kernel reports otherwise.
  for (const auto& c : cases) {
    auto s = open_at(pty.path, 9600, c.data_bits, c.stop_bits, c.parity);
    ASSERT_TRUE(s);
    EXPECT_EQ(pty.line().stop_bits, c.want.stop_bits);
  }
}

TEST(SerialStream, OpenFailuresCarryTheServicesText) {
  const auto dir = std::filesystem::temp_directory_path();
  // The process id in the name keeps test runs going on at the same time from sharing the file.
  const auto file = dir / ("vantorel-plain-" + std::to_string(getpid()));
  std::ofstream(file) << "not a port";
  using app_lib::base::ErrorCode;
  // /dev/null is a character device and so gets past the check that stops the file and the
  // directory; it fails only when its terminal settings are asked for.
  struct Case {
    std::string path;
    std::uint32_t baud;
    app_lib::base::Error want;
  } cases[] = {
      {"/nonexistent/ttyUSB0", 9600, {ErrorCode::NotFound, "No such file or directory", ""}},
      {file.string(), 9600, {ErrorCode::InvalidArgument, "not a character device", ""}},
      {dir.string(), 9600, {ErrorCode::InvalidArgument, "not a character device", ""}},
      {"/dev/null", 9600, {ErrorCode::Io, "cannot set the line settings: Inappropriate ioctl for device", ""}},
  };
  for (const auto& c : cases) {
    auto s = open_probe_stream(app_lib::base::testing::test_runtime(), SerialPortState{c.path, 0, 8, 1, 0, false}, c.baud);
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error(), c.want) << c.path;
  }
  std::filesystem::remove(file);
  Pty pty;
  // apply() refuses a baud of 0 with EINVAL before it touches the terminal. The text is the
  // system's, while the code is Io and not InvalidArgument.
  auto zero = open_probe_stream(app_lib::base::testing::test_runtime(), SerialPortState{pty.path, 0, 8, 1, 0, false}, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), (app_lib::base::Error{ErrorCode::Io, "cannot set the line settings: Invalid argument", ""}));
}

TEST(SerialStream, ASecondOpenerFailsWhileThePortIsOpen) {
  Pty pty;
  auto first = open_at(pty.path, 115200);
  ASSERT_TRUE(first);
  // Opened directly, since open_at would count the expected refusal as a failure.
  auto second = open_probe_stream(app_lib::base::testing::test_runtime(), SerialPortState{pty.path, 0, 8, 1, 0, false}, 9600);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            (app_lib::base::Error{app_lib::base::ErrorCode::Busy, "Device or resource busy", ""}));
  EXPECT_EQ(pty.line().baud, 115200u) << "the refused opener changed nothing";
  // This was the only reference, so the descriptor closes here.
  first.reset();
  EXPECT_TRUE(open_at(pty.path, 9600)) << "free again once closed";
}

TEST(SerialStream, ReadsWritesTimesOutAndSeesTheHangUp) {
  Pty pty;
  auto s = open_at(pty.path, 115200);
  ASSERT_TRUE(s);
  ASSERT_TRUE(run_to_completion(s->write_all(bytes("ping"))));
  // Zeroed so that the four bytes read end in a NUL for the string comparison.
  char got[16] = {};
  ASSERT_EQ(read(pty.master, got, sizeof got), 4);
  EXPECT_STREQ(got, "ping");

  std::uint8_t buf[64];
  // The device has sent nothing yet. The timeout must leave the stream usable, as the next read
  // goes through the same one.
  auto none = run_to_completion(s->read_some_for(buf, 20ms));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, IoError::Kind::TimedOut);

  ASSERT_EQ(write(pty.master, "pong", 4), 4);
  auto r = run_to_completion(s->read_some(buf));
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *r), "pong");

  close(pty.master);
  pty.master = -1;
  // With the master closed the slave is hung up. Any kind that a reader would not retry passes, so
  // a read loop ends instead of spinning.
  auto gone = run_to_completion(s->read_some(buf));
  ASSERT_FALSE(gone);
  EXPECT_FALSE(gone.error().transient());
}

TEST(SerialStream, AnOpenDropsStaleInputAndKeepsWhatTheLastHolderWrote) {
  // The last holder's words sit in the pseudo-terminal until its other end reads them, and
  // tcdrain does not wait for that; the next opener (an auto-detect probe right after a console
  // query) must not wipe them. Whether they are still in flight at the next open is up to the
  // kernel's scheduling, hence the rounds.
  using Opened = app_lib::base::Result<StreamPtr>;
  struct Case {
    const char* name;
    // A round opens twice, so 25 rounds of the link's open spend at least 25 * 2 * 24 ms = 1.2 s
    // in pauses; the probe has no pause and can afford far more.
    int rounds;  // the link's open pauses 24 ms
    Opened (*open)(const std::string& path);
  } cases[] = {
      {"probe", 2000,
       [](const std::string& path) {
         return open_probe_stream(app_lib::base::testing::test_runtime(), SerialPortState{path, 0, 8, 1, 0, false}, 115200);
       }},
      {"link", 25,
       [](const std::string& path) {
         return run_to_completion(open_serial_stream(app_lib::base::testing::test_runtime(), path, 115200, 8, 1, 0));
       }},
  };
  for (const auto& c : cases) {
    Pty pty;
    // The closed stream lets go of the port once its last pending operation has ended.
    const auto reopen = [&] {
      Opened s = c.open(pty.path);
      // Retries on any error, up to 200 times 5 ms, about one second, before the failure is
      // reported.
      for (int tries = 0; !s && tries < 200; ++tries) {
        std::this_thread::sleep_for(5ms);
        s = c.open(pty.path);
      }
      EXPECT_TRUE(s) << c.name << ": " << (s ? "" : s.error().text);
      return s ? *s : nullptr;
    };
    for (int round = 0; round < c.rounds; ++round) {
      auto last = reopen();
      ASSERT_TRUE(last);
      ASSERT_TRUE(run_to_completion(last->write_all(bytes("exit\r")))) << c.name;
      // The port is exclusive, so the last holder must go before the next one opens; the window
      // between its write and that open is what the test is about.
      last.reset();
      auto next = reopen();
      ASSERT_TRUE(next);
      char got[16] = {};
      // The wait is bounded, so dropped bytes fail the round instead of blocking the read below
      // for good. That read also empties the queue for the next round.
      pollfd p{pty.master, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 1000), 1) << c.name << " round " << round << ": the last holder's bytes were dropped";
      ASSERT_EQ(std::string(got, read(pty.master, got, sizeof got)), "exit\r") << c.name << " round " << round;
    }
    // What the device sent before the open is gone.
    ASSERT_EQ(write(pty.master, "stale", 5), 5);
    // No stream was open when the bytes were written, so they wait in the slave's input queue
    // until this open clears it.
    auto next = reopen();
    ASSERT_TRUE(next);
    std::uint8_t buf[16];
    auto none = run_to_completion(next->read_some_for(buf, 20ms));
    ASSERT_FALSE(none) << c.name << ": stale input was kept";
    EXPECT_EQ(none.error().kind, IoError::Kind::TimedOut) << c.name;
  }
}

TEST(PortName, TrimsUnicodeWhiteSpaceAtBothEnds) {
  // The wide blanks take several bytes in UTF-8, so trimming byte by byte would miss them. A blank
  // inside the name stays, and a name of blanks alone becomes empty.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  /dev/ttyUSB0\t\n", "/dev/ttyUSB0"},
      {"\u3000/dev/tty USB0\u00a0", "/dev/tty USB0"},
      {"/dev/ttyACM0", "/dev/ttyACM0"},
      {" \u2003 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_port_name(c.in), c.out);
}

}  // namespace
}  // namespace vantorel::serial
