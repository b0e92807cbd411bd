/*
 * Decides from a request's headers whether it may go on. Header values pass through one reader
 * that yields nothing for absent or non-text values, and the full check runs Host, then Origin,
 * then the bearer token, stopping at the first refusal.
 */
#include "browser_service/authorization.hpp"

#include <optional>
#include <string>

#include <openssl/crypto.h>

namespace app_lib::browser_service {

namespace http = boost::beast::http;

namespace {

// The first value of a header, or nothing when it is absent or not text.
std::optional<std::string_view> first_text(const http::fields& headers, http::field name) {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  const std::string_view value(it->value().data(), it->value().size());
  if (!is_header_text(value)) return std::nullopt;
  return value;
}

}  // namespace

bool is_header_text(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool same_secret(std::string_view given, std::string_view secret) {
  // Sizes are compared first because CRYPTO_memcmp reads secret.size() bytes from both sides and
  // would run past a shorter input.
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

bool host_matches(std::string_view address, const http::fields& headers) {
  const auto host = first_text(headers, http::field::host);
  return host && *host == address;
}

bool authorized(std::string_view address, std::string_view token, const http::fields& headers) {
  if (!host_matches(address, headers)) return false;

  // Presence is tested separately: first_text gives nothing for both a missing and a non-text
  // Origin, but only the missing one may pass.
  if (headers.find(http::field::origin) != headers.end()) {
    const auto origin = first_text(headers, http::field::origin);
    if (!origin || *origin != std::string("http://").append(address)) return false;
  }

  const auto bearer = first_text(headers, http::field::authorization);
  return bearer && same_secret(*bearer, std::string("Bearer ").append(token));
}

}  // namespace app_lib::browser_service
