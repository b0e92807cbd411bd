#include <gtest/gtest.h>

#include "base/testing/log_capture.hpp"
#include "base/testing/run.hpp"
#include "sim/native/simulator.hpp"
#include "vantorel/transport/api.hpp"
#include "vantorel/transport/manager.hpp"

namespace vantorel::transport {
namespace {

using app_lib::base::testing::run_to_completion;
using app_lib::base::log::testing::LogCapture;

// Starts open, unlike a link that waits for its read loop, so a fake can be sent to as soon as it
// is registered.
class FakeTransport final : public Transport {
 public:
  bool open = true;
  bool close_hangs = false;
  async::AsyncEvent release_close;  // lets a hanging close finish
  // Atomic because the registry runs close() as a task of its own while the test thread reads the
  // count.
  std::atomic<int> closes{0};
  std::vector<std::vector<std::uint8_t>> writes;

  boost::asio::awaitable<void> start_read_loop(DataCallback, StatusCallback) override { co_return; }
  boost::asio::awaitable<TransportResult<>> write_data(std::vector<std::uint8_t> bytes) override {
    writes.push_back(std::move(bytes));
    co_return TransportResult<>{};
  }
  boost::asio::awaitable<void> close() override {
    ++closes;
    // The count has gone up by now, but `open` stays true until the event is set, as with a close
    // that got stuck halfway.
    if (close_hangs) co_await release_close.wait();
    open = false;
  }
  bool is_open() const override { return open; }
};

// The order of the members matters: the serial services take the runtime and the registry refers
// to both services, so each is built before its user and destroyed after it.
struct Registry : ::testing::Test {
  app_lib::base::Runtime runtime;
  serial::SerialServices serial{runtime};
  bluetooth::BluetoothServices bluetooth;
  LockedTransportManager reg{serial, bluetooth};
  std::shared_ptr<FakeTransport> add(DataSource s) {
    auto t = std::make_shared<FakeTransport>();
    // The lambda captures by reference, which holds because run_to_completion blocks and the
    // closure lives to the end of this full expression.
    run_to_completion([&]() -> boost::asio::awaitable<void> {
      auto g = co_await reg.lock.write();
      // Makes `s` the active source, so the last add() in a test decides what a call with no
      // source refers to.
      reg.manager.set_transport(s, t);
    }());
    return t;
  }
};

// The three requests name sources other than Serial, so connect finds no link of theirs to close
// and the registered serial link must come through untouched and active.
TEST_F(Registry, UnsupportedSourcesAndBadSerialRequestsChangeNothing) {
  auto serial = add(DataSource::Serial);
  using Code = TransportError::Code;
  struct Case {
    TransportConfig config;
    const char* text;
    Code code;
  } cases[] = {
      {{DataSource::WiFi, std::nullopt, std::nullopt}, "其他错误: 暂不支持此数据源类型", Code::Unsupported},
      {{DataSource::Http, std::nullopt, std::nullopt}, "其他错误: 暂不支持此数据源类型", Code::Unsupported},
      {{DataSource::Bluetooth, std::nullopt, std::nullopt}, "连接失败: Missing bluetooth config", Code::InvalidArgument},
  };
  for (auto& c : cases) {
    auto r = run_to_completion(TransportApi::connect(reg, c.config));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(r.error().code(), c.code) << c.text;
  }
  EXPECT_EQ(reg.manager.size(), 1u);
  EXPECT_EQ(reg.manager.active_source(), DataSource::Serial);
  EXPECT_EQ(serial->closes, 0);
}

TEST_F(Registry, SerialConnectRefusesMissingConfigBlankPortAndUnopenablePort) {
  using Code = TransportError::Code;
  struct Case {
    std::optional<SerialConfig> serial;
    const char* text;
    Code code;
  } cases[] = {
      {std::nullopt, "连接失败: Missing serial config", Code::InvalidArgument},
      {SerialConfig{" \t ", 9600, 8, 1, 0}, "连接失败: 串口端口不能为空", Code::InvalidArgument},
      // Spaces beyond ASCII (no-break, ideographic) trim away as the port's own name does.
      {SerialConfig{"\u00A0\u3000", 9600, 8, 1, 0}, "连接失败: 串口端口不能为空", Code::InvalidArgument},
      {SerialConfig{"/nonexistent/ttyUSB9", 9600, 8, 1, 0}, "连接失败: 打开串口失败: No such file or directory",
       Code::NotFound},
  };
  for (auto& c : cases) {
    auto r = run_to_completion(TransportApi::connect(reg, {DataSource::Serial, c.serial, std::nullopt}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(r.error().code(), c.code) << c.text;
  }
  EXPECT_EQ(reg.manager.size(), 0u);
  EXPECT_FALSE(run_to_completion(TransportApi::get_source(reg)));
}

// The two successes differ in the log: a named source without a link is silent, while no source at
// all, with none active, logs that everything is disconnected.
TEST_F(Registry, DisconnectOfAnAbsentSourceSucceedsQuietly) {
  LogCapture logs;
  EXPECT_TRUE(run_to_completion(TransportApi::disconnect(reg, DataSource::Bluetooth)));
  EXPECT_TRUE(logs.records().empty());
  EXPECT_TRUE(run_to_completion(TransportApi::disconnect(reg, std::nullopt)));
  EXPECT_TRUE(logs.contains("TransportManager: 全部连接已断开"));
}

// Bluetooth is added last and so is active. With two links the successor is certain: only Serial
// remains once Bluetooth has gone.
TEST_F(Registry, DisconnectClosesTheActiveLinkAndMovesTheActiveSourceOn) {
  LogCapture logs;
  auto serial = add(DataSource::Serial);
  auto bt = add(DataSource::Bluetooth);
  EXPECT_EQ(run_to_completion(TransportApi::get_source(reg)), DataSource::Bluetooth);
  EXPECT_TRUE(run_to_completion(TransportApi::disconnect(reg, std::nullopt)));
  EXPECT_EQ(bt->closes, 1);
  EXPECT_TRUE(logs.contains("TransportManager: Bluetooth 连接已断开"));
  EXPECT_EQ(run_to_completion(TransportApi::get_source(reg)), DataSource::Serial);
  EXPECT_TRUE(run_to_completion(TransportApi::is_connected(reg, std::nullopt)));
  EXPECT_FALSE(run_to_completion(TransportApi::is_connected(reg, DataSource::Bluetooth)));
}

// Disconnect and connect each wait out the full close limit, so this test takes at least 2 * 3500
// = 7000 ms.
TEST_F(Registry, AHangingCloseKeepsTheLinkRegisteredAndBlocksReconnect) {
  LogCapture logs;
  auto serial = add(DataSource::Serial);
  serial->close_hangs = true;
  const char* timeout = "其他错误: Serial close timeout(3500ms); transport remains owned";
  auto r = run_to_completion(TransportApi::disconnect(reg, DataSource::Serial));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), timeout);
  EXPECT_EQ(r.error().code(), TransportError::Code::Timeout);
  EXPECT_TRUE(logs.contains("TransportManager: Serial close timeout(3500ms); transport remains owned"));
  EXPECT_EQ(reg.manager.get_transport(DataSource::Serial), serial);

  // The device path is never opened: connect returns the close error before it looks at the serial
  // config.
  auto again = run_to_completion(TransportApi::connect(reg, {DataSource::Serial, SerialConfig{"/dev/null", 9600, 8, 1, 0}, std::nullopt}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), timeout);
  EXPECT_EQ(reg.manager.get_transport(DataSource::Serial), serial);

  // close_hangs is still true, so the third close also waits on the event, but it is already set.
  // The timed-out link stayed active, so no source needs naming.
  serial->release_close.set();  // the close finishes after all; the next disconnect succeeds
  EXPECT_TRUE(run_to_completion(TransportApi::disconnect(reg, std::nullopt)));
  EXPECT_EQ(reg.manager.size(), 0u);
}

// Covers the refusals in turn: no active source, a named source without a link although Serial is
// active, and an active link that is closed.
TEST_F(Registry, SendNeedsAnOpenLinkOfTheTarget) {
  std::vector<std::uint8_t> bytes{1, 2};
  EXPECT_EQ(run_to_completion(TransportApi::send(reg, bytes, std::nullopt)).error(), TransportError::not_initialized());
  auto serial = add(DataSource::Serial);
  EXPECT_EQ(run_to_completion(TransportApi::send(reg, bytes, DataSource::Bluetooth)).error(), TransportError::not_initialized());
  serial->open = false;
  EXPECT_EQ(run_to_completion(TransportApi::send(reg, bytes, std::nullopt)).error(), TransportError::not_initialized());
  serial->open = true;
  EXPECT_TRUE(run_to_completion(TransportApi::send(reg, bytes, std::nullopt)));
  // Exactly one entry, so the refused sends wrote nothing.
  EXPECT_EQ(serial->writes, (std::vector<std::vector<std::uint8_t>>{bytes}));
}

TEST_F(Registry, ASerialConnectClosesThePreviousSerialLinkFirst) {
  LogCapture logs;
  sim::native::DeviceSimulator one(std::make_unique<sim::native::SilentProfile>());
  sim::native::DeviceSimulator two(std::make_unique<sim::native::SilentProfile>());
  auto bt = add(DataSource::Bluetooth);
  ASSERT_TRUE(run_to_completion(TransportApi::connect(reg, {DataSource::Serial, SerialConfig{one.port(), 9600, 8, 1, 0}, std::nullopt})));
  // Holding the pointer keeps the replaced link alive, so its state can still be asked after the
  // registry has let go of it.
  auto first = reg.manager.get_transport(DataSource::Serial);
  ASSERT_TRUE(run_to_completion(TransportApi::connect(reg, {DataSource::Serial, SerialConfig{two.port(), 9600, 8, 1, 0}, std::nullopt})));
  EXPECT_FALSE(first->is_open());
  EXPECT_NE(reg.manager.get_transport(DataSource::Serial), first);
  EXPECT_EQ(run_to_completion(TransportApi::get_source(reg)), DataSource::Serial);
  // One close for two connects: the first connect had no serial link to close. The count is taken
  // before the final disconnect, which logs the same text again.
  EXPECT_EQ(logs.count("TransportManager: Serial 连接已断开"), 1u);
  EXPECT_EQ(logs.count("TransportManager: 串口连接成功"), 2u);
  EXPECT_EQ(bt->closes, 0) << "the other source's link stays";
  EXPECT_TRUE(run_to_completion(TransportApi::disconnect(reg, DataSource::Serial)));
}

TEST(TransportManager, ClearingKeepsTheActiveSourceAmongTheRemainingLinks) {
  app_lib::base::Runtime runtime;
  serial::SerialServices serial{runtime};
  bluetooth::BluetoothServices bluetooth;
  TransportManager m{serial, bluetooth};
  auto a = std::make_shared<FakeTransport>();
  auto b = std::make_shared<FakeTransport>();
  m.set_transport(DataSource::Serial, a);
  m.set_transport(DataSource::Bluetooth, b);
  // `a` is registered, but for Serial; the pointer has to match the link of the named source, so
  // nothing is removed.
  EXPECT_FALSE(m.clear_transport_source_if(DataSource::Bluetooth, a.get())) << "not the registered link";
  EXPECT_EQ(m.size(), 2u);
  EXPECT_TRUE(m.clear_transport_source_if(DataSource::Bluetooth, b.get()));
  EXPECT_EQ(m.active_source(), DataSource::Serial);
  m.clear_transport_source(DataSource::Serial);
  EXPECT_EQ(m.active_source(), std::nullopt);
  // With no active source to fall back on, a lookup without a source gives null.
  EXPECT_EQ(m.get_transport(std::nullopt), nullptr);
}

}  // namespace
}  // namespace vantorel::transport
