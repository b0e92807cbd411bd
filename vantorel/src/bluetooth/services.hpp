#pragma once

// The Bluetooth state of one run, under one owner (the command layer's services; a test builds its
// own): the bus connection and the adapter, obtained once and kept; the one link (peripheral, RX
// and TX characteristics, notification subscription) with its queue of received notifications;
// and the scans' stop request.
//
// The link values sit under one plain mutex that is held only to copy or replace a value, never
// across a bus call: readers work on copies, so a reset never waits for a send or a read in
// flight, and every reader treats each missing value as its own failure.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/async/sync.hpp"
#include "vantorel/bluetooth/gatt_choice.hpp"
#include "vantorel/bluetooth/platforms/linux/bluez.hpp"
#include "vantorel/bluetooth/types.hpp"
#include "vantorel/bluetooth/wake_queue.hpp"

namespace vantorel::bluetooth {

// At most this many notifications wait for a reader; more push out the oldest.
inline constexpr std::size_t kRxQueueMaxMessages = 4096;

namespace platforms::linux {

struct Central {
  std::shared_ptr<BluezBus> bus;
  std::string adapter;
};

struct Peripheral {
  std::string id;    // MAC address
  std::string path;  // BlueZ device object
};
using PeripheralPtr = std::shared_ptr<const Peripheral>;

}  // namespace platforms::linux

// Filled on the bus thread by the notification handler, which holds its own reference.
struct RxQueue {
  WakeQueue<BluetoothMessage> messages{kRxQueueMaxMessages};
  std::atomic<std::uint64_t> dropped{0};  // for the log's count of lost notifications
};

struct BluetoothServices {
  BluetoothServices() = default;
  ~BluetoothServices() { release(); }
  BluetoothServices(const BluetoothServices&) = delete;
  BluetoothServices& operator=(const BluetoothServices&) = delete;

  // Held to copy or replace the two below, and while the bus connection is made.
  std::mutex adapter_mutex;
  // The bus connection, kept once made: a later call that finds no adapter asks its mirror again.
  std::shared_ptr<platforms::linux::BluezBus> BLUETOOTH_MANAGER;
  // Obtained once, then copied for every caller; no link operation clears it.
  std::optional<platforms::linux::Central> BLUETOOTH_ADAPTER;

  std::mutex link_mutex;
  platforms::linux::PeripheralPtr CONNECTED_DEVICE;
  std::optional<CharacteristicInfo> RX_CHARACTERISTIC;
  std::optional<CharacteristicInfo> TX_CHARACTERISTIC;
  // The subscription that feeds RX_QUEUE; dropping it ends the delivery.
  std::shared_ptr<platforms::linux::BluezBus::Subscription> NOTIFY_TASK;

  const std::shared_ptr<RxQueue> RX_QUEUE = std::make_shared<RxQueue>();

  // Set once the peripheral given up after a failed write has been disconnected (BlueZ keeps a
  // device connected until asked); null when none was given up. Under link_mutex.
  std::shared_ptr<async::AsyncEvent> RELEASED;

  // Cleared by a starting scan, set by a stop; read before every turn of a scan loop.
  std::atomic<bool> SCAN_STOP_REQUESTED{false};
  // The event queues of the scans running now, woken by a stop so that they notice it at once.
  std::mutex scans_mutex;
  std::vector<std::weak_ptr<WakeQueue<platforms::linux::BluezEvent>>> running_scans;

  // Wakes every running scan's wait; each then reads SCAN_STOP_REQUESTED.
  void wake_scans();

  // At shutdown, once the executors' threads are joined and before their queued work goes, from
  // outside the bus thread: ends the bus's deliveries and fails its calls in flight, lets go of
  // the link and wakes every wait on the link's queue or a scan's, so that each waiting coroutine
  // is queued on its executor and goes with the queued work instead of outliving the executor.
  // Idempotent.
  void release();
};

}  // namespace vantorel::bluetooth
