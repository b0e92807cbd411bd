#pragma once

// The Bluetooth LE central of the process: one adapter for the run, at most one connected
// peripheral with the TX and RX characteristics chosen for it, the bounded queue of received
// notifications, and the scans. Every operation forwards to the platform implementation
// (platforms/linux, over BlueZ) and reports failure as one plain English text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vantorel/bluetooth/types.hpp"

namespace vantorel::bluetooth {

template <typename T = void>
using Result = std::expected<T, std::string>;
using Bytes = std::vector<std::uint8_t>;

// At most this many notifications wait for a reader; more push out the oldest.
inline constexpr std::size_t kRxQueueMaxMessages = 4096;

boost::asio::awaitable<Result<>> connect_device(BluetoothConfig config);
// Never fails: problems are logged and the link state is cleared all the same.
boost::asio::awaitable<Result<>> disconnect_device();
// Any doubt clears the link state and answers false.
boost::asio::awaitable<Result<bool>> get_connection_status();
void reset_connection_state();

boost::asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices(std::uint64_t seconds);
using ScanUpdate = std::function<void(std::vector<BluetoothDevice>)>;
boost::asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices_stream(std::uint64_t seconds,
                                                                                ScanUpdate on_update);
boost::asio::awaitable<void> stop_scan();

boost::asio::awaitable<Result<>> send_data(Bytes bytes);
// The oldest queued notification, else (only for an RX characteristic that neither notifies nor
// indicates) a GATT read; nullopt when nothing was received.
boost::asio::awaitable<Result<std::optional<Bytes>>> receive_data();
// Every queued notification, oldest first, else what receive_data gives.
boost::asio::awaitable<Result<std::vector<Bytes>>> receive_all();
// Returns once a notification is queued or the limit has passed.
boost::asio::awaitable<void> wait_for_received(std::chrono::steady_clock::duration limit);

}  // namespace vantorel::bluetooth
