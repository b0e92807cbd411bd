#pragma once

// The Bluetooth LE central: one adapter for the run, at most one connected peripheral with the TX
// and RX characteristics chosen for it, the bounded queue of received notifications, and the
// scans, all kept in the Bluetooth services the caller hands in (which outlive the call). Every
// operation forwards to the platform implementation (platforms/linux, over BlueZ) and reports
// failure as one plain English text with the code of its kind.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "vantorel/bluetooth/services.hpp"
#include "vantorel/bluetooth/types.hpp"

namespace vantorel::bluetooth {

template <typename T = void>
using Result = app_lib::base::Result<T>;
using Bytes = std::vector<std::uint8_t>;

boost::asio::awaitable<Result<>> connect_device(BluetoothServices& bt, BluetoothConfig config);
// Never fails: problems are logged and the link state is cleared all the same.
boost::asio::awaitable<Result<>> disconnect_device(BluetoothServices& bt);
// Any doubt clears the link state and answers false.
boost::asio::awaitable<Result<bool>> get_connection_status(BluetoothServices& bt);
void reset_connection_state(BluetoothServices& bt);

boost::asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices(BluetoothServices& bt,
                                                                         std::uint64_t seconds);
using ScanUpdate = std::function<void(std::vector<BluetoothDevice>)>;
boost::asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices_stream(BluetoothServices& bt,
                                                                                std::uint64_t seconds,
                                                                                ScanUpdate on_update);
boost::asio::awaitable<void> stop_scan(BluetoothServices& bt);

boost::asio::awaitable<Result<>> send_data(BluetoothServices& bt, Bytes bytes);
// The oldest queued notification, else (only for an RX characteristic that neither notifies nor
// indicates) a GATT read; nullopt when nothing was received.
boost::asio::awaitable<Result<std::optional<Bytes>>> receive_data(BluetoothServices& bt);
// Every queued notification, oldest first, else what receive_data gives.
boost::asio::awaitable<Result<std::vector<Bytes>>> receive_all(BluetoothServices& bt);
// Returns once a notification is queued or the limit has passed.
boost::asio::awaitable<void> wait_for_received(BluetoothServices& bt, std::chrono::steady_clock::duration limit);

}  // namespace vantorel::bluetooth
