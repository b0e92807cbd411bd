#include "browser_service/token.hpp"

#include <uuid/uuid.h>

#include <algorithm>

namespace app_lib::browser_service {

namespace {

// libuuid draws random UUIDs from getrandom(), the kernel's cryptographic source.
std::string random_uuid_text() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace

std::string make_token() {
  std::string token;
  token.reserve(64);
  for (int i = 0; i < 2; ++i) {
    std::string part = random_uuid_text();
    std::erase(part, '-');
    token += part;
  }
  return token;
}

std::string make_request_id() { return random_uuid_text(); }

}  // namespace app_lib::browser_service
