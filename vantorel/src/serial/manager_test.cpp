/*
 * Runs the read loop, the manager and the transport above it against simulated devices: a test
 * sends bytes from the device side, then polls until the expected records, reports or log lines
 * have appeared. A Sink's callbacks are called by the loop's own tasks while the test thread polls
 * it, so its lists share one mutex. Each test declares its services first, so they are destroyed
 * last and outlive the ports opened through them. Where a loop can outlive its link, the Sink has
 * to outlive the link too.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "vantorel/serial/manager.hpp"
#include "base/testing/bytes.hpp"
#include "base/testing/log_capture.hpp"
#include "base/testing/run.hpp"
#include "sim/native/simulator.hpp"
#include "vantorel/transport/serial_transport.hpp"
#include "vantorel/vantorel.hpp"

namespace vantorel::serial {
namespace {

using namespace std::chrono_literals;
using sim::native::DeviceSimulator;
using app_lib::base::testing::run_to_completion;
using app_lib::base::testing::bytes;
using app_lib::base::log::testing::LogCapture;

// Holds the bytes as a string so that expected records can be written as literals.
struct Record {
  std::string bytes;
  std::string datatime;
  std::uint32_t id;
};

// Collects what a read loop delivers.
struct Sink {
  std::mutex mutex;
  std::vector<Record> records;
  std::vector<bool> statuses;
  // The callback captures this, so the Sink must live until the read loop has ended or been joined
  // by close.
  transport::DataCallback data() {
    return std::make_shared<const std::function<void(std::vector<std::uint8_t>, std::string, std::uint32_t)>>(
        [this](std::vector<std::uint8_t> b, std::string t, std::uint32_t id) {
          std::lock_guard lock(mutex);
          records.push_back({std::string(b.begin(), b.end()), std::move(t), id});
        });
  }
  // The read loop calls this only with false, when it loses the port; an empty list therefore
  // means that no loss was reported.
  transport::StatusCallback status() {
    return std::make_shared<const std::function<void(bool)>>([this](bool up) {
      std::lock_guard lock(mutex);
      statuses.push_back(up);
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return records.size();
  }
  // Copies under the lock, so a comparison works on a fixed snapshot while the loop may still be
  // adding records.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& r : records) out.push_back(r.bytes);
    return out;
  }
  std::vector<bool> status_list() {
    std::lock_guard lock(mutex);
    return statuses;
  }
};

// The serial services of one test.
struct TestSerial {
  // Declared before the services, which keep a reference to it: members are built in this order
  // and destroyed in reverse.
  app_lib::base::Runtime runtime;
  SerialServices services{runtime};
};

// A failed open is recorded as a test failure but does not stop the test; the transport is
// returned either way.
std::shared_ptr<transport::SerialTransport> open_transport(SerialServices& serial, const std::string& port,
                                                           std::uint32_t baud = 115200, std::uint8_t db = 8,
                                                           std::uint8_t sb = 1, std::uint8_t parity = 0) {
  auto m = std::make_shared<SerialManager>(serial, SerialPortState{port, baud, db, sb, parity, false});
  auto t = std::make_shared<transport::SerialTransport>(m);
  auto opened = run_to_completion(t->open());
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().text);
  return t;
}

TEST(SerialReadLoop, CutsRecordsAtLineEndsAndAfterAPause) {
  TestSerial serial;
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  auto t = open_transport(serial.services, sim.port());
  Sink sink;
  run_to_completion(t->start_read_loop(sink.data(), sink.status()));
  sim.send(bytes("AB\r\nCD"));
  // Waiting for both records matters: "CD" has no line end and comes out only after the 50 ms idle
  // interval. Sending sooner would join the next bytes to it.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sink.count() == 2; }));
  // Adds three records to the two before, hence 5. The \r in "A\rB\n" does not cut because a \n
  // still follows, while "x\ry" gets no \n before the pause and is cut after its \r.
  sim.send(bytes("A\rB\nx\ry"));
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sink.count() == 5; }));
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"AB\r\n", "CD", "A\rB\n", "x\r", "y"}));
  run_to_completion(t->close());
  EXPECT_TRUE(sink.status_list().empty()) << "a closed link reports no loss";
}

TEST(SerialReadLoop, RecordsOfAllLoopsShareOneAscendingNumberingAndCarryTheirTime) {
  TestSerial serial;
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  std::uint32_t before;
  {
    std::lock_guard lock(serial.services.GLOBAL_SERIAL_INDEX.mutex);
    // The expected numbers are relative to this start. With a counter at 0 the two loops deliver
    // 1, 2 and then 3, 4.
    before = serial.services.GLOBAL_SERIAL_INDEX.value;
  }
  std::vector<std::uint32_t> ids;
  // The second pass opens the same port again with a new manager; the numbering goes on because
  // the counter belongs to the services.
  for (int loop = 0; loop < 2; ++loop) {
    auto t = open_transport(serial.services, sim.port());
    Sink sink;
    run_to_completion(t->start_read_loop(sink.data(), sink.status()));
    sim.send(bytes("one\ntwo\n"));
    ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sink.count() == 2; }));
    run_to_completion(t->close());
    // Read without the sink's lock: the link is closed, and the manager's close joins both loop
    // tasks before it returns.
    for (auto& r : sink.records) {
      ids.push_back(r.id);
      EXPECT_TRUE(vantorel::parse_timestamp_to_ms(r.datatime)) << r.datatime;
    }
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{before + 1, before + 2, before + 3, before + 4}));
}

TEST(SerialReadLoop, AHangUpIsOneLossAndEndsTheReadingForGood) {
  TestSerial serial;
  LogCapture logs;
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  auto t = open_transport(serial.services, sim.port());
  Sink sink;
  run_to_completion(t->start_read_loop(sink.data(), sink.status()));
  // The first record shows the whole write has been read from the port (a hang-up discards what
  // the port itself still holds); the rest waits in the assembler for a pause.
  sim.send(bytes("read\npending"));
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sink.count() == 1; }));
  sim.hang_up();
  // The reading ends for good: the assembler's last words are out and the reader task is done,
  // so nothing of the loop is left to report again.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return logs.contains("接收通道关闭") && !t->manager()->reading(); }));
  // The reader reports the loss before its task is done, so the wait above guarantees that the
  // report is already in the list.
  EXPECT_EQ(sink.status_list(), std::vector<bool>{false}) << "no further reports";
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"read\n", "pending"})) << "bytes held at the hang-up are still delivered";
  // Which the kernel reports for a pty whose other end closed depends on timing: a 0-byte read
  // or a hang-up condition (HungUp), or EIO from the read itself (NotConnected).
  EXPECT_EQ(logs.count("Serial read task exiting on fatal read error: kind="), 1u);
  EXPECT_EQ(logs.count("kind=HungUp") + logs.count("kind=NotConnected"), 1u);
  EXPECT_EQ(logs.count("Serial read task exited"), 1u);
  EXPECT_EQ(logs.count("接收通道关闭"), 1u);
  run_to_completion(t->close());
  // The reader task had already ended, so closing afterwards has nothing left that could report a
  // second loss.
  EXPECT_EQ(sink.status_list(), std::vector<bool>{false});
}

TEST(SerialReadLoop, ALinkLetGoAfterItsLossStillDeliversWhatItHeld) {
  TestSerial serial;
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  // Declared outside the block because the assembler still calls into it after the transport is
  // gone.
  Sink sink;
  {
    auto t = open_transport(serial.services, sim.port());
    run_to_completion(t->start_read_loop(sink.data(), sink.status()));
    sim.send(bytes("read\nlast words"));
    ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sink.count() == 1; }));
    sim.hang_up();
    // The reader queues its end marker before it reports the loss. Once the report is here,
    // dropping the link can no longer cut off the chunks ahead of that marker.
    ASSERT_TRUE(DeviceSimulator::wait_until([&] { return !sink.status_list().empty(); }));
  }  // dropped without close, as the registry drops a lost link
  // "last words" comes out after the idle interval, from an assembler that holds the queue by its
  // own shared pointer and needs no manager.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sink.count() == 2; }));
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"read\n", "last words"}));
}

TEST(SerialManager, OpenTrimsTheNameAndLogsTheHeldFraming) {
  TestSerial serial;
  LogCapture logs;
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  // White space around the name must be trimmed, and 9 data bits, 0 stop bits and parity 5 are all
  // outside what the line accepts.
  SerialManager m(serial.services, SerialPortState{"  " + sim.port() + " \n", 9600, 9, 0, 5, false});
  ASSERT_TRUE(run_to_completion(m.open()));
  EXPECT_EQ(m.port_state().port, sim.port());
  EXPECT_TRUE(m.port_state().open);
  EXPECT_TRUE(logs.contains("串口 " + sim.port() + " 已打开 open_path=" + sim.port() + " baud=9600 fmt=9-0-5"));
  // The state and the log keep the requested 9-0-5, while the device is really set to the fallback
  // of 8 data bits, 1 stop bit and no parity.
  EXPECT_EQ(sim.line(), (sim::native::Line{9600, 8, 1, 'N', false, true}));
  run_to_completion(m.close());
  EXPECT_FALSE(m.port_state().open);
  EXPECT_EQ(logs.count("串口 " + sim.port() + " 已关闭"), 2u) << "logged before and after the clean-up";
}

TEST(SerialManager, WritesNeedAnOpenPort) {
  TestSerial serial;
  DeviceSimulator sim(std::make_unique<sim::native::SilentProfile>());
  // The path does not exist, so the open already fails at its first look at the file and the
  // manager keeps no stream.
  SerialManager failed(serial.services, SerialPortState{"/nonexistent/tty", 9600, 8, 1, 0, false});
  auto opened = run_to_completion(failed.open());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), (app_lib::base::Error{app_lib::base::ErrorCode::NotFound,
                                                 "打开串口失败: No such file or directory", ""}));
  EXPECT_EQ(run_to_completion(failed.write_data(bytes("x"))).error().text, "串口未打开");

  auto t = open_transport(serial.services, sim.port());
  ASSERT_TRUE(run_to_completion(t->write_data(bytes("hello"))));
  ASSERT_TRUE(DeviceSimulator::wait_until([&] { return sim.bytes_received() == 5; }));
  EXPECT_EQ(sim.received(), bytes("hello"));
  run_to_completion(t->close());
  EXPECT_FALSE(t->is_open());
  // The transport puts its own prefix before the manager's text.
  EXPECT_EQ(run_to_completion(t->write_data(bytes("x"))).error().display(), "发送失败: 串口未打开");
}

TEST(SerialTransport, StaysOpenWhileAWriteIsInProgress) {
  TestSerial serial;
  // A device that reads nothing: the write fills the line's buffers and waits.
  int master, slave;
  char name[64];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  auto t = open_transport(serial.services, name);
  // Spawned with a future so that the write of 1048576 bytes runs on the runtime while the test
  // thread watches the device side.
  auto pending = boost::asio::co_spawn(serial.runtime.executor(),
                                       t->write_data(std::vector<std::uint8_t>(1 << 20, 'x')), boost::asio::use_future);
  // Under way once its first bytes wait at the device; a megabyte does not fit the line's buffers.
  ASSERT_TRUE(DeviceSimulator::wait_until([&] {
    // On the master side this counts the bytes written to the slave and not yet read.
    int queued = 0;
    return ::ioctl(master, FIONREAD, &queued) == 0 && queued > 0;
  }));
  // A zero wait only looks at the future; a timeout means that the write has not finished.
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
  EXPECT_TRUE(t->is_open());
  close(master);  // the device goes away; the write gives up
  // Blocks until the write has ended, which it does only because the master was closed.
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), transport::TransportError::Kind::Send);
  close(slave);
}

}  // namespace
}  // namespace vantorel::serial
