#pragma once

// The records the Bluetooth LE central exchanges with its callers: a connect request, a received
// notification and a device seen by a scan. Device identifiers are the peripherals' MAC
// addresses as BlueZ reports them ("AA:BB:CC:DD:EE:FF").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::bluetooth {

// A UUID hint that is present counts as given whatever its content, an empty text included.
struct BluetoothConfig {
  std::string device_id;
  std::optional<std::string> service_uuid;
  std::optional<std::string> rx_characteristic_uuid;
  std::optional<std::string> tx_characteristic_uuid;
};

struct BluetoothMessage {
  std::vector<std::uint8_t> data;
  std::uint64_t timestamp = 0;  // ms since the Unix epoch
};

struct BluetoothDevice {
  std::string id;
  std::string name;  // "Unknown" while none is known
  std::optional<std::string> address;
  std::optional<std::int16_t> rssi;
  bool operator==(const BluetoothDevice&) const = default;
};

}  // namespace vantorel::bluetooth
