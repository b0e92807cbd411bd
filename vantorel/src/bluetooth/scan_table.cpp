/*
 * Each function here builds a new value and leaves its arguments untouched, so storing a result is
 * up to the caller. A record from refreshed_record can go into a DeviceTable, sorted_devices
 * copies that table into a list, and scan_signature turns the list into text. Equal lists in the
 * same order give equal text.
 */
#include "vantorel/bluetooth/scan_table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vantorel::bluetooth {

std::string trim_white(std::string_view text) {
  constexpr std::string_view white = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(white);
  if (first == std::string_view::npos) return {};
  // For " DTU-1 \t" first is 1 and the last kept index is 5, so the length is 5 - 1 + 1 = 5.
  return std::string(text.substr(first, text.find_last_not_of(white) - first + 1));
}

BluetoothDevice refreshed_record(const std::optional<BluetoothDevice>& existing, const std::string& id,
                                 const std::optional<std::string>& address,
                                 const std::optional<Advertised>& advertised) {
  if (!advertised) {
    if (existing) return *existing;
    return {id, std::string(kUnknownName), address, std::nullopt};
  }
  std::string name = trim_white(advertised->local_name.value_or(""));
  // Tested after trimming, so a name of spaces counts as blank too.
  if (name.empty()) name = existing ? existing->name : std::string(kUnknownName);
  auto rssi = advertised->rssi;
  if (!rssi && existing) rssi = existing->rssi;
  return {id, std::move(name), address, rssi};
}

std::vector<BluetoothDevice> sorted_devices(const DeviceTable& table) {
  std::vector<BluetoothDevice> out;
  out.reserve(table.size());
  for (const auto& [id, device] : table) out.push_back(device);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

std::string scan_signature(const std::vector<BluetoothDevice>& devices) {
  std::string out;
  for (const auto& d : devices) {
    // An entry holds at least its two bars, so out is empty only before the first device.
    if (!out.empty()) out += ';';
    out += fmt::format("{}|{}|{}", d.id, d.name, d.rssi.value_or(0));
  }
  return out;
}

}  // namespace vantorel::bluetooth
