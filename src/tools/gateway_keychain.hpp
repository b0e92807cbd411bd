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
std::expected<std::optional<GatewayConsoleCredentials>, std::string> load_gateway_credentials();
std::expected<void, std::string> save_gateway_credentials(const GatewayConsoleCredentials& credentials);
std::expected<void, std::string> clear_gateway_credentials();

}  // namespace app_lib::tools
