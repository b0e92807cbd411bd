#pragma once
// A relayed browser call: how a request body becomes a `Call`, and the two things the relay
// reads from a call (whether it needs the one-operation permit, and how long it may wait).

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app_lib::browser_service {

// Key order of the relayed values is kept as the browser sent it.
using Json = nlohmann::ordered_json;

// One request body may hold at most this much; binary arguments travel as lists of numbers.
inline constexpr std::size_t max_body_bytes = 1024 * 1024;
// Containers nested deeper than this are refused before they are built. Real calls stay far
// below it; the bound keeps a hostile body from costing more than its size.
inline constexpr std::size_t max_body_depth = 64;

// application/json, or any application/ subtype ending in "+json", parameters allowed.
bool is_json_content_type(std::string_view value);

struct Call {
  std::string method;
  Json args;  // null when the body had none
};

struct BodyError {
  enum class Kind {
    NotJson,  // not well-formed JSON, or nested too deep
    NotCall,  // well-formed JSON that is no `Call`, repeated keys anywhere included
  };
  Kind kind;
  std::string detail;  // the parser's message, with the path of the offending field
};

// Accepts {"method": text, "args": any} (args optional, no other key) or the same as an array
// [method, args?]. A key repeated in any object of the body makes it no `Call`: readers
// disagree on which copy wins, and the relay and the desktop must see the same call.
std::expected<Call, BodyError> read_call(std::string_view body, std::size_t max_depth = max_body_depth);

// State polling, bootstrap and the six stop and cancel store actions take no permit, so they
// keep working while a long operation holds it.
bool is_exempt(const Call& call);

// How long the relay waits for the desktop's answer to a call.
struct WaitLimits {
  std::chrono::milliseconds standard{std::chrono::seconds(180)};
  std::chrono::milliseconds write_config{std::chrono::seconds(360)};
  std::chrono::milliseconds dtu_round_test{std::chrono::seconds(1800)};
};

std::chrono::milliseconds wait_limit(const Call& call, const WaitLimits& limits);

}  // namespace app_lib::browser_service
