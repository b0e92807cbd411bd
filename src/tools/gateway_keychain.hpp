#pragma once

// The gateway console credentials in the Secret Service: one generic password item, service
// "com.ov.ovtools.gateway-address", account "default", whose secret is the record's compact JSON.
// Blocking calls; the commands run them off the runtime's threads. Nothing here logs a secret.

#include <expected>
#include <optional>
#include <string>

#include "tools/gateway_address.hpp"

namespace app_lib::tools {

inline constexpr char kGatewayKeychainService[] = "com.ov.ovtools.gateway-address";
inline constexpr char kGatewayKeychainAccount[] = "default";

// Errors: the credentials error text, or "keychainUnavailable" when no Secret Service answers
// (there is no other place the tool would keep a password).
base::Result<std::optional<GatewayConsoleCredentials>> load_gateway_credentials();
base::Result<void> save_gateway_credentials(const GatewayConsoleCredentials& credentials);
base::Result<void> clear_gateway_credentials();

}  // namespace app_lib::tools
