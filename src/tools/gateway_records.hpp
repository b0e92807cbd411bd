#pragma once

// The gateway address tool's records: the console credentials and the report of a query. Their
// declarations are exported to the front end (registered in gateway_records.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ts_export.hpp"

namespace app_lib::tools {

struct GatewayConsoleCredentials {
  std::string port;
  std::string username;
  std::string password;
  bool operator==(const GatewayConsoleCredentials&) const = default;
};
OVTOOLS_TS_CLASS(GatewayConsoleCredentials, (port, username, password))

struct GatewayNetworkInterface {
  std::string name;
  std::string kind;  // "wired" or "wireless"
  std::string status;
  std::vector<std::string> addresses;
  bool operator==(const GatewayNetworkInterface&) const = default;
};
OVTOOLS_TS_CLASS(GatewayNetworkInterface, (name, kind, status, addresses))

struct GatewayStorageUsage {
  std::string mount;
  std::uint64_t total_kib = 0;
  std::uint64_t used_kib = 0;
  bool operator==(const GatewayStorageUsage&) const = default;
};
OVTOOLS_TS_CLASS(GatewayStorageUsage, (mount, total_kib, used_kib))

struct GatewaySystemReport {
  std::vector<GatewayNetworkInterface> interfaces;  // by name, byte-wise
  std::optional<std::uint64_t> memory_total_kib;
  std::optional<std::uint64_t> memory_used_kib;
  std::optional<std::uint64_t> uptime_seconds;
  std::vector<double> load_average;  // empty or the 1, 5 and 15 minute values
  std::vector<GatewayStorageUsage> storage;
  bool operator==(const GatewaySystemReport&) const = default;
};
OVTOOLS_TS_CLASS(GatewaySystemReport,
                 (interfaces, memory_total_kib, memory_used_kib, uptime_seconds, load_average, storage))

}  // namespace app_lib::tools
