// The Bluetooth state of one owner without a radio: what the link operations answer for a link
// that is missing or only partly there, and that a release at shutdown lets go of every wait on
// it. The connected paths run against the BlueZ mock in tests/e2e/bluetooth.test.ts.
#include "vantorel/bluetooth/services.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "base/testing/run.hpp"
#include "vantorel/bluetooth/bluetooth.hpp"

namespace vantorel::bluetooth {
namespace {

using app_lib::base::Error;
using app_lib::base::ErrorCode;
using app_lib::base::testing::run_to_completion;
using namespace std::chrono_literals;

// Each reader names the first value it misses; none of them reaches for the bus.
TEST(BluetoothServices, AMissingOrPartLinkIsNotConnected) {
  const CharacteristicInfo rx{"0000FFE2-0000-1000-8000-00805F9B34FB", kPropRead, "/org/bluez/hci0/dev_AA/char1"};
  const auto device = std::make_shared<const platforms::linux::Peripheral>(
      platforms::linux::Peripheral{"AA:00:00:00:00:01", "/org/bluez/hci0/dev_AA"});
  struct Case {
    const char* what;
    bool with_device, with_rx;
    const char* send_text;
    const char* receive_text;
  } cases[] = {
      {"no link", false, false, "No connected device", "No connected device"},
      {"a peripheral alone", true, false, "No TX characteristic found", "No RX characteristic found"},
      // The adapter was never obtained: there is nothing to read the characteristic through.
      {"no TX, RX without an adapter", true, true, "No TX characteristic found", "No connected device"},
  };
  for (const auto& c : cases) {
    BluetoothServices bt;
    if (c.with_device) bt.CONNECTED_DEVICE = device;
    if (c.with_rx) bt.RX_CHARACTERISTIC = rx;
    const auto sent = run_to_completion(send_data(bt, {0xCE}));
    ASSERT_FALSE(sent) << c.what;
    EXPECT_EQ(sent.error(), (Error{ErrorCode::NotConnected, c.send_text, ""})) << c.what;
    const auto received = run_to_completion(receive_data(bt));
    ASSERT_FALSE(received) << c.what;
    EXPECT_EQ(received.error(), (Error{ErrorCode::NotConnected, c.receive_text, ""})) << c.what;
    const auto all = run_to_completion(receive_all(bt));
    ASSERT_FALSE(all) << c.what;
    EXPECT_EQ(all.error(), received.error()) << c.what;
  }
}

TEST(BluetoothServices, QueuedNotificationsComeFirstAndAResetDropsThem) {
  BluetoothServices bt;
  bt.RX_QUEUE->messages.push({{0x01}, 1});
  bt.RX_QUEUE->messages.push({{0x02}, 2});
  EXPECT_EQ(run_to_completion(receive_data(bt)), (Result<std::optional<Bytes>>(Bytes{0x01})));
  bt.RX_QUEUE->messages.push({{0x03}, 3});
  EXPECT_EQ(run_to_completion(receive_all(bt)), (Result<std::vector<Bytes>>(std::vector<Bytes>{{0x02}, {0x03}})));
  bt.RX_QUEUE->messages.push({{0x04}, 4});
  reset_connection_state(bt);
  EXPECT_EQ(bt.RX_QUEUE->messages.size(), 0u);
}

// The owner's shutdown: the threads are joined, the Bluetooth state released, the queued work
// destroyed. A read loop waiting for a notification and a scan waiting for the adapter's next
// event both end with the queued work; left parked in the state, they would outlive the executors
// their resumption belongs to (the sanitizer build sees the access, or the leak).
TEST(BluetoothServices, ReleaseLetsGoOfEveryWaitBeforeTheQueuedWorkGoes) {
  app_lib::base::Runtime runtime;
  BluetoothServices bt;
  auto scan_events = std::make_shared<WakeQueue<platforms::linux::BluezEvent>>(8);
  {
    std::lock_guard lock(bt.scans_mutex);
    bt.running_scans.push_back(scan_events);
  }
  auto held = std::make_shared<int>(0);  // what the waiting work holds
  std::promise<void> reader_waits, scan_waits;
  boost::asio::co_spawn(
      runtime.strand(),
      [&bt, held, &reader_waits]() -> boost::asio::awaitable<void> {
        reader_waits.set_value();
        co_await wait_for_received(bt, 1h);
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      runtime.link_io_executor(),
      [scan_events, held, &scan_waits]() -> boost::asio::awaitable<void> {
        scan_waits.set_value();
        co_await scan_events->wait_for(1h);
      },
      boost::asio::detached);
  reader_waits.get_future().wait();
  scan_waits.get_future().wait();
  scan_events.reset();
  // Once the threads are joined, each coroutine is parked in its queue's wait.
  runtime.stop();
  EXPECT_GT(held.use_count(), 1);
  bt.release();
  runtime.drop_queued_work();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(bt.SCAN_STOP_REQUESTED);
}

}  // namespace
}  // namespace vantorel::bluetooth
