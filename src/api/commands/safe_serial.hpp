#pragma once

// The commands through which the page reads the safe-startup status and opens and closes the
// one authorization of a safe serial connect.

#include <expected>
#include <string>

#include "base/error.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"

namespace app_lib::api {

using safe_startup::RovalineSafeSerialConnectConfig;
using safe_startup::RovalineSafeSerialStatus;
using safe_startup::RovalineSerialStartup;

RovalineSafeSerialStatus get_rovaline_safe_serial_status(const RovalineSerialStartup& startup);

// Refused outside safe-bound mode, busy while a connect is armed or connected.
base::Result<RovalineSafeSerialConnectConfig> authorize_rovaline_safe_serial_connect(
    RovalineSerialStartup& startup);

void revoke_rovaline_safe_serial_connect(RovalineSerialStartup& startup);

}  // namespace app_lib::api
