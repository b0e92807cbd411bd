#pragma once

// The per-scan device table: how a peripheral's advertised name and signal strength refresh its
// record, the list handed out (sorted by id) and the signature that tells a streaming scan
// whether that list changed. Pure functions; the scan loop owns the tables.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/bluetooth/types.hpp"

namespace vantorel::bluetooth {

inline constexpr std::string_view kUnknownName = "Unknown";

// What the platform currently advertises for one peripheral.
struct Advertised {
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;
};

using DeviceTable = std::map<std::string, BluetoothDevice>;

std::string trim_white(std::string_view text);

// The record a refresh stores: a blank name keeps the earlier one (or "Unknown"), a missing rssi
// keeps the earlier one. Without advertised properties the existing record stays as it is.
BluetoothDevice refreshed_record(const std::optional<BluetoothDevice>& existing, const std::string& id,
                                 const std::optional<std::string>& address,
                                 const std::optional<Advertised>& advertised);

// All records ascending by id, compared byte by byte.
std::vector<BluetoothDevice> sorted_devices(const DeviceTable& table);

// id|name|rssi per device (rssi 0 when unknown), joined by ";".
std::string scan_signature(const std::vector<BluetoothDevice>& devices);

}  // namespace vantorel::bluetooth
