#pragma once
// Random identifiers of the browser service: the per-start token and the per-call request id.

#include <string>

namespace app_lib::browser_service {

// 64 lower-case hexadecimal digits: two random version-4 UUIDs without hyphens. Made fresh at
// every start and held only in memory, so no token can be built in or guessed from an old run.
std::string make_token();

// A random version-4 UUID in hyphenated lower-case form (36 characters).
std::string make_request_id();

}  // namespace app_lib::browser_service
