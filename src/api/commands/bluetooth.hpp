#pragma once

// The Bluetooth commands: scans (one-shot, streaming with `bluetooth_scan_update`, stop) and the
// Bluetooth link through the transport facade with source Bluetooth, so a link opened here is the
// registered link the transport commands see.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/commands/link.hpp"
#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/ts_export.hpp"
#include "vantorel/bluetooth/services.hpp"
#include "vantorel/bluetooth/types.hpp"

namespace app_lib::api {

inline constexpr std::string_view BLUETOOTH_SCAN_UPDATE = "bluetooth_scan_update";
inline constexpr std::string_view BLUETOOTH_DATA = "bluetooth_data";
inline constexpr std::string_view BLUETOOTH_DISCONNECT = "bluetooth_disconnect";

// Scans without a duration take this many seconds; a duration outside the range is refused (a
// zero-second scan finds nothing, and a day-long one is a typo that holds the adapter).
inline constexpr std::uint64_t kDefaultScanSeconds = 3;
inline constexpr std::uint64_t kMinScanSeconds = 1;
inline constexpr std::uint64_t kMaxScanSeconds = 300;

struct BluetoothConfigDto {
  std::string device_id;
  std::optional<std::string> service_uuid;
  std::optional<std::string> rx_characteristic_uuid;
  std::optional<std::string> tx_characteristic_uuid;
};
OVTOOLS_TS_RECORD(BluetoothConfigDto, ::app_lib::base::json_as_declared,
               (device_id, service_uuid, rx_characteristic_uuid, tx_characteristic_uuid))

struct BluetoothDeviceDto {
  std::string name;
  std::string id;
  std::string address;
  std::int16_t rssi = 0;
  std::vector<std::string> services;
  bool operator==(const BluetoothDeviceDto&) const = default;
};
OVTOOLS_TS_RECORD(BluetoothDeviceDto, ::app_lib::base::json_as_declared, (name, id, address, rssi, services))

std::vector<BluetoothDeviceDto> map_bluetooth_devices(const std::vector<vantorel::bluetooth::BluetoothDevice>& list);
// Absent, null, empty or only white space: no hint; anything else unchanged.
std::optional<std::string> normalize_uuid_hint(const std::optional<std::string>& hint);
// The seconds a scan runs, or the refusal (invalid_argument).
base::Result<std::uint64_t> scan_seconds(std::optional<std::uint64_t> duration_secs);

// The adapter's failures keep its text and code; link failures are those of the link commands.
using BtUnit = base::Result<void>;
using vantorel::bluetooth::BluetoothServices;

boost::asio::awaitable<base::Result<std::vector<BluetoothDeviceDto>>> scan_bluetooth(
    std::optional<std::uint64_t> duration_secs, BluetoothServices& bluetooth);
boost::asio::awaitable<BtUnit> scan_bluetooth_stream(std::optional<std::uint64_t> duration_secs,
                                                     std::shared_ptr<base::AppHandle> app,
                                                     BluetoothServices& bluetooth);
boost::asio::awaitable<void> stop_bluetooth_scan(BluetoothServices& bluetooth);
boost::asio::awaitable<BtUnit> connect_bluetooth(BluetoothConfigDto config, std::shared_ptr<base::AppHandle> app,
                                                 std::shared_ptr<LinkState> links);
boost::asio::awaitable<BtUnit> disconnect_bluetooth(std::shared_ptr<base::AppHandle> app, LinkState& links);
boost::asio::awaitable<bool> get_bluetooth_status(LinkState& links);
boost::asio::awaitable<BtUnit> send_bluetooth_data(std::string data, bool send_hex, LinkState& links);
// The upper-case hex of one received message, or null when nothing was received.
boost::asio::awaitable<base::Result<std::optional<std::string>>> receive_bluetooth_data(BluetoothServices& bluetooth);

}  // namespace app_lib::api
