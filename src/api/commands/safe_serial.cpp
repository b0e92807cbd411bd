/*
 * Passes the page's safe serial commands to the startup object, which holds the state. Authorizing
 * turns the binding it returns into a connect config; a refusal keeps its own error.
 */
#include "api/commands/safe_serial.hpp"

namespace app_lib::api {

RovalineSafeSerialStatus get_rovaline_safe_serial_status(const RovalineSerialStartup& startup) {
  return startup.status();
}

base::Result<RovalineSafeSerialConnectConfig> authorize_rovaline_safe_serial_connect(
    RovalineSerialStartup& startup) {
  auto binding = startup.authorize_connect_once();
  if (!binding) return std::unexpected(std::move(binding.error()));
  return RovalineSafeSerialConnectConfig::from_binding(*binding);
}

void revoke_rovaline_safe_serial_connect(RovalineSerialStartup& startup) { startup.revoke_serial_session(); }

}  // namespace app_lib::api
