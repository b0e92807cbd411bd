// The RTU server on a pseudo-terminal whose master side plays the bus: which frames it answers,
// the exclusive port, and its start/stop rules.
#include "tools/modbus_rtu.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testing/bytes.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/run.hpp"
#include "tools/modbus_client.hpp"

namespace app_lib::tools {
namespace {

using base::ErrorCode;
using base::testing::bytes_of;
using base::testing::FakeAppHandle;
using base::testing::run_to_completion;
using modbus::Bytes;

// Owns both ends of a pseudo-terminal. The test reads and writes the master end, while the code
// under test opens the other end by its path like a serial port.
class Bus {
 public:
  Bus() {
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path_ = name;
    // Kept open so the line stays up while the server reopens its side.
    slave_ = slave;
  }
  ~Bus() {
    ::close(master_);
    ::close(slave_);
  }
  const std::string& path() const { return path_; }
  // ASSERT_EQ needs a function returning void, and on failure it leaves only this function; the
  // calling test carries on.
  void send(const Bytes& b) { ASSERT_EQ(::write(master_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // What arrives until a quiet spell of quiet_ms.
  Bytes receive(int quiet_ms = 300) {
    Bytes out;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      // Zero is the timeout and a negative result an error; both end the collection with what has
      // arrived. The default of 300 ms has to stay above the server's 20 ms frame gap, since some
      // requests are answered only after that silence.
      if (::poll(&p, 1, quiet_ms) != 1) return out;
      std::uint8_t buf[256];
      const auto n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return out;
      out.insert(out.end(), buf, buf + n);
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Takes address and PDU as hex and appends the CRC, so the tables can leave it out.
Bytes frame(std::string_view hex) {
  const Bytes b = bytes_of(hex);
  return modbus::rtu_frame(b[0], std::span(b).subspan(1));
}

class ModbusRtuServer : public ::testing::Test {
 protected:
  // The server is stopped while the runtime still runs, because its coroutine needs the runtime to
  // close the port and report its end. The result is ignored, as a test may have stopped the
  // server itself or never started one.
  void TearDown() override {
    (void)stop_modbus_rtu_server(servers);
    runtime.stop();
  }
  // Declared before the servers, which keep a reference to it, and so destroyed after them.
  base::Runtime runtime;
  ModbusServers servers{runtime};
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
  Bus bus;
};

TEST_F(ModbusRtuServer, AnswersOnlyItsUnitAndObeysBroadcastWritesSilently) {
  servers.SERVER_RTU_STORAGE->set(ModbusRegType::HoldingRegister, 0, 0x1234);
  ASSERT_TRUE(start_modbus_rtu_server(servers, app, bus.path(), 9600, 5));
  // The rows share one server and depend on their order: the broadcast stores 0x2A in register 1,
  // and a later row reads it back. The last row reads registers 65535 and 0 across the wrap,
  // giving 0 for the one never written and then 0x1234. The updates column counts handled
  // requests, so a broadcast write counts although it gets no reply.
  struct Case {
    const char* name;
    Bytes request;
    Bytes response;
    std::size_t updates;
  } cases[] = {
      {"its unit", frame("05 03 00 00 00 01"), frame("05 03 02 12 34"), 1},
      {"another unit", frame("09 03 00 00 00 01"), {}, 0},
      {"broadcast write", frame("00 06 00 01 00 2A"), {}, 1},
      {"broadcast read", frame("00 03 00 00 00 01"), {}, 0},
      {"write lands", frame("05 03 00 01 00 01"), frame("05 03 02 00 2A"), 1},
      {"damaged CRC", bytes_of("05 03 00 00 00 01 00 00"), {}, 0},
      {"unknown function ends at the silence", frame("05 11"), frame("05 91 01"), 0},
      {"split frame", frame("05 03 FF FF 00 02"), frame("05 03 04 00 00 12 34"), 1},
  };
  for (const auto& c : cases) {
    app->clear_events();
    bus.send(c.request);
    // Waiting out the quiet spell also gives the server time to discard a damaged frame before the
    // next row is sent, and to emit its events before they are counted.
    EXPECT_EQ(bus.receive(), c.response) << c.name;
    EXPECT_EQ(app->events_named(MODBUS_RTU_SERVER_UPDATE_EVENT).size(), c.updates) << c.name;
  }
}

TEST_F(ModbusRtuServer, HoldsThePortExclusivelyAndFreesItOnStop) {
  ASSERT_TRUE(start_modbus_rtu_server(servers, app, bus.path(), 9600, 1));
  EXPECT_EQ(start_modbus_rtu_server(servers, app, bus.path(), 9600, 1),
            base::fail(ErrorCode::AlreadyRunning, "RTU Server is already running"));
  // The port is held by the server, so the master already fails at opening it and returns an error
  // rather than a failed ModbusResponse.
  const auto client = run_to_completion(modbus_rtu_request(runtime, {bus.path(), 9600, 1, 3, 0, 1, std::nullopt}));
  EXPECT_EQ(client,
            base::fail(ErrorCode::Busy, fmt::format("Failed to open port {}: Device or resource busy", bus.path())));

  EXPECT_TRUE(stop_modbus_rtu_server(servers));
  EXPECT_EQ(stop_modbus_rtu_server(servers), base::fail(ErrorCode::NotRunning, "RTU Server is not running"));
  // The port is closed by the time the stop returns, so a start at once takes it again.
  ASSERT_TRUE(start_modbus_rtu_server(servers, app, bus.path(), 9600, 1));
  bus.send(frame("01 05 00 03 FF 00"));
  // The answer to a single coil write is an echo, so the expected bytes equal the request.
  EXPECT_EQ(bus.receive(), frame("01 05 00 03 FF 00"));
  EXPECT_TRUE(stop_modbus_rtu_server(servers));
}

TEST_F(ModbusRtuServer, RefusesAPortThatCannotBeOpened) {
  EXPECT_EQ(start_modbus_rtu_server(servers, app, "/dev/does-not-exist", 9600, 1),
            base::fail(ErrorCode::NotFound, "Failed to open port /dev/does-not-exist: No such file or directory"));
  // A start that failed must leave the slot empty, or this stop would find a run.
  EXPECT_EQ(stop_modbus_rtu_server(servers), base::fail(ErrorCode::NotRunning, "RTU Server is not running"));
}

// The RTU master against the bus: its frame, the answer shapes and the bounded wait.
TEST(ModbusRtuMaster, SendsOneFrameAndShapesTheAnswer) {
  base::Runtime runtime;
  // The port is left empty here and filled in for each row. The coil row has quantity 0 and three
  // values: the count comes from the values, and 3 counts as on, so the bits 1, 0, 1 pack to 0x05.
  struct Case {
    const char* name;
    ModbusRtuRequest request;
    Bytes sent;
    Bytes answer;
    ModbusResponse want;
  } cases[] = {
      {"registers", {"", 9600, 7, 3, 0, 2, std::nullopt}, frame("07 03 00 00 00 02"), frame("07 03 04 00 00 00 07"),
       {true, std::vector<std::uint16_t>{0, 7}, std::nullopt}},
      {"exception", {"", 9600, 7, 3, 0, 2, std::nullopt}, frame("07 03 00 00 00 02"), frame("07 83 02"),
       {false, std::nullopt, "Modbus Exception: IllegalDataAddress"}},
      {"write coils", {"", 9600, 1, 15, 0, 0, std::vector<std::uint16_t>{1, 0, 3}}, frame("01 0F 00 00 00 03 01 05"),
       frame("01 0F 00 00 00 03"), {true, std::nullopt, std::nullopt}},
      {"damaged answer", {"", 9600, 1, 6, 1, 0, std::vector<std::uint16_t>{5}}, frame("01 06 00 01 00 05"),
       bytes_of("01 06 00 01 00 05 00 00"), {false, std::nullopt, "Invalid response: CRC mismatch"}},
      {"silent slave", {"", 9600, 1, 4, 0, 1, std::nullopt}, frame("01 04 00 00 00 01"), {},
       {false, std::nullopt, "Response timed out"}},
  };
  for (auto& c : cases) {
    Bus bus;
    c.request.port = bus.path();
    // The slave needs its own thread because run_to_completion blocks this one until the master is
    // done. It answers after 150 ms of quiet, which both client limits exceed.
    std::thread slave([&] {
      const Bytes got = bus.receive(150);
      EXPECT_EQ(got, c.sent) << c.name;
      if (!c.answer.empty()) bus.send(c.answer);
    });
    const auto got = run_to_completion(
        modbus_rtu_request(runtime, c.request, ClientLimits{std::chrono::seconds(5), std::chrono::milliseconds(600)}));
    // The thread uses the bus and the row by reference, so it must end before they go out of
    // scope.
    slave.join();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace app_lib::tools
