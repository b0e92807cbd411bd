#pragma once

// The commands through which the page reads the safe-startup status and opens and closes the
// one authorization of a safe serial connect, and the safe-startup side of the port listing.

#include <expected>
#include <string>
#include <vector>

#include "safe_startup/rovaline_safe_startup.hpp"

namespace app_lib::api {

using rovaline_safe_startup::RovalineSafeSerialConnectConfig;
using rovaline_safe_startup::RovalineSafeSerialStatus;
using rovaline_safe_startup::RovalineSerialStartup;

inline RovalineSafeSerialStatus get_rovaline_safe_serial_status(const RovalineSerialStartup& startup) {
  return startup.status();
}

inline std::expected<RovalineSafeSerialConnectConfig, std::string> authorize_rovaline_safe_serial_connect(
    RovalineSerialStartup& startup) {
  auto binding = startup.authorize_connect_once();
  if (!binding) return std::unexpected(std::move(binding.error()));
  return RovalineSafeSerialConnectConfig::from_binding(*binding);
}

inline void revoke_rovaline_safe_serial_connect(RovalineSerialStartup& startup) { startup.revoke_serial_session(); }

// get_serial_ports: the serial layer is asked only in production mode; in the other modes the
// answer is empty and nothing is enumerated. The row, once the serial layer exists:
//   in_place("get_serial_ports",
//            [](RovalineSerialStartup& s) { return get_serial_ports(s, &SerialManager::list_ports); },
//            inject::startup),
template <typename ListPorts>
std::vector<std::string> get_serial_ports(const RovalineSerialStartup& startup, ListPorts&& list_ports) {
  if (!startup.serial_discovery_allowed()) return {};
  return std::forward<ListPorts>(list_ports)();
}

}  // namespace app_lib::api
