// The Bluetooth link with no peripheral behind it: what the read loop reports, what a write
// answers and that a close is quick. The connected paths run against the BlueZ mock in
// tests/e2e/bluetooth.test.ts.
#include "vantorel/transport/bluetooth_transport.hpp"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "base/testing/run.hpp"

namespace vantorel::transport {
namespace {

using app_lib::base::testing::run_to_completion;
using namespace std::chrono_literals;

TEST(BluetoothTransport, ALinkAlreadyGoneIsReportedLostAtOnce) {
  bluetooth::BluetoothServices services;
  auto reported = std::make_shared<std::promise<bool>>();
  auto on_status = std::make_shared<const std::function<void(bool)>>([reported](bool up) {
    reported->set_value(up);
  });
  auto records = std::make_shared<std::atomic<int>>(0);
  auto on_data = std::make_shared<const std::function<void(std::vector<std::uint8_t>, std::string, std::uint32_t)>>(
      [records](std::vector<std::uint8_t>, std::string, std::uint32_t) { ++*records; });
  BluetoothTransport link(services);
  run_to_completion(link.start_read_loop(on_data, on_status));
  auto first = reported->get_future();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_EQ(*records, 0);
  EXPECT_FALSE(link.is_open());
  run_to_completion(link.close());
}

TEST(BluetoothTransport, WritesWithoutAPeripheralFailAndCloseIsQuick) {
  bluetooth::BluetoothServices services;
  BluetoothTransport link(services);
  auto written = run_to_completion(link.write_data({0xCE, 0xDE}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "发送失败: No connected device");
  EXPECT_EQ(written.error().code(), app_lib::base::ErrorCode::NotConnected);
  run_to_completion(link.close());
  EXPECT_FALSE(link.is_open());
}

// A start without automation waits the full 12 s; a scaled one that share of it, and a scale
// outside (0, 1] is no scale.
TEST(BluetoothTransport, ConnectWaitIsTheFixedLimitAtTheTimeScale) {
  EXPECT_EQ(kBluetoothConnectLimit, 12000ms);
  const struct {
    double scale;
    std::chrono::milliseconds wait;
  } cases[] = {{1.0, 12000ms}, {0.1, 1200ms}, {0.3, 3600ms}, {0.00001, 1ms}, {0.0, 12000ms}, {-1.0, 12000ms}, {2.0, 12000ms}};
  for (const auto& c : cases) EXPECT_EQ(bluetooth_connect_wait(c.scale), c.wait) << c.scale;
}

}  // namespace
}  // namespace vantorel::transport
