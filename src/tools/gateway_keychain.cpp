#include "tools/gateway_keychain.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "base/bounded_json.hpp"
#include "base/log.hpp"

namespace app_lib::tools {

namespace {

// Attributes as a generic password item has them, so `secret-tool lookup service … account …`
// finds the item; the schema name is not matched for the same reason.
const SecretSchema* credentials_schema() {
  static const SecretSchema schema = {
      "com.ov.ovtools.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// No session bus, or nobody owning the Secret Service name on it.
bool service_missing(const GError* e) {
  return e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR;
}

std::unexpected<base::Error> keychain_failure(std::string_view step, GError* raw) {
  std::unique_ptr<GError, ErrorFree> e(raw);
  base::log::warn(kGatewayAddressLogTarget, "Gateway credentials {} failed: {}", step, e->message);
  auto detail = fmt::format("credentials {}: {}", step, e->message);
  if (service_missing(e.get())) return gateway_fail(base::ErrorCode::Unsupported, "keychainUnavailable", std::move(detail));
  return gateway_fail(base::ErrorCode::Io, "credentials", std::move(detail));
}

// The secret is the record's JSON: small, and never deeper than the record.
constexpr base::JsonLimits secret_limits{64 * 1024, 4};

}  // namespace

base::Result<std::optional<GatewayConsoleCredentials>> load_gateway_credentials() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(credentials_schema(), nullptr, &error, "service",
                                              kGatewayKeychainService, "account", kGatewayKeychainAccount, nullptr);
  if (error) return keychain_failure("read", error);
  if (!secret) return std::nullopt;
  const std::string text(secret);
  secret_password_free(secret);
  auto parsed = base::parse_bounded_json(text, secret_limits);
  if (!parsed || parsed->duplicate) {
    base::log::warn(kGatewayAddressLogTarget, "Gateway credentials item holds no credentials record");
    return gateway_fail(base::ErrorCode::Io, "credentials");
  }
  auto record = base::read_json<GatewayConsoleCredentials>(parsed->value);
  if (!record) {
    base::log::warn(kGatewayAddressLogTarget, "Gateway credentials item holds no credentials record");
    return gateway_fail(base::ErrorCode::Io, "credentials");
  }
  return std::optional(std::move(*record));
}

base::Result<void> save_gateway_credentials(const GatewayConsoleCredentials& credentials) {
  const std::string text = base::write_json(credentials).dump();
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      credentials_schema(), SECRET_COLLECTION_DEFAULT, "OVTools gateway console", text.c_str(), nullptr, &error,
      "service", kGatewayKeychainService, "account", kGatewayKeychainAccount, nullptr);
  if (error) return keychain_failure("save", error);
  if (!stored) return gateway_fail(base::ErrorCode::Io, "credentials");
  return {};
}

base::Result<void> clear_gateway_credentials() {
  GError* error = nullptr;
  // FALSE without an error: there was no item, which is what clearing asks for.
  secret_password_clear_sync(credentials_schema(), nullptr, &error, "service", kGatewayKeychainService, "account",
                             kGatewayKeychainAccount, nullptr);
  if (error) return keychain_failure("clear", error);
  return {};
}

}  // namespace app_lib::tools
