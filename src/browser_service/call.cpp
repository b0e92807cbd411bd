/*
 * Turns the text of a request body into a `Call` and then answers two questions about it: whether
 * it may run without the permit, and how long its answer may take. A body goes through the bounded
 * parser, then the check for repeated keys, then the check of its shape, and the first failure
 * ends the reading. The two questions look only at the method and, for store calls, at the action
 * text. No state is kept between calls.
 */
#include "browser_service/call.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/bounded_json.hpp"

namespace app_lib::browser_service {

namespace {

// Returns a view into the caller's text, which has to outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned because `std::tolower` is undefined for negative values, which bytes
  // above 127 may have as plain char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_token_char(unsigned char c) {
  static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
  return std::isalnum(c) || specials.find(static_cast<char>(c)) != std::string_view::npos;
}

// Outside text is quoted in refusals only so far.
constexpr std::size_t kQuotedTextBytes = 64;

std::string describe(const Json& v) { return base::describe_json(v, kQuotedTextBytes); }

std::expected<std::string, BodyError> read_method(const Json& v) {
  if (!v.is_string())
    return std::unexpected(BodyError{BodyError::Kind::NotCall,
                                     fmt::format("method: invalid type: {}, expected a string", describe(v))});
  return v.get<std::string>();
}

BodyError not_call(std::string detail) { return BodyError{BodyError::Kind::NotCall, std::move(detail)}; }

}  // namespace

bool is_json_content_type(std::string_view value) {
  // Without a ';' `find` gives npos and `substr` takes the whole value. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  const std::string essence = lower(trim(value.substr(0, value.find(';'))));
  static constexpr std::string_view prefix = "application/";
  if (!essence.starts_with(prefix)) return false;
  const std::string_view subtype = std::string_view(essence).substr(prefix.size());
  if (subtype.empty() || !std::ranges::all_of(subtype, [](unsigned char c) { return is_token_char(c); })) return false;
  // "+json" alone has five characters, so the size test demands a name in front of it: "ld+json"
  // passes, "+json" does not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::expected<Call, BodyError> read_call(std::string_view body, std::size_t max_depth) {
  auto parsed = base::parse_bounded_json(body, {max_body_bytes, max_depth});
  if (!parsed) return std::unexpected(BodyError{BodyError::Kind::NotJson, std::move(parsed.error().detail)});
  // Comes before the shape check, so a body with two `method` keys is reported as a repetition and
  // neither copy is used.
  if (parsed->duplicate) return std::unexpected(not_call(std::move(*parsed->duplicate)));

  Json root = std::move(parsed->value);
  Call call;
  if (root.is_object()) {
    // A flag is needed because an empty method text is accepted and so cannot stand for a missing
    // one.
    bool has_method = false;
    for (auto& [key, value] : root.items()) {
      if (key == "method") {
        auto method = read_method(value);
        if (!method) return std::unexpected(method.error());
        call.method = std::move(*method);
        has_method = true;
      } else if (key == "args") {
        // An explicit null ends up the same as no `args`, since a default `Json` is null too.
        call.args = std::move(value);
      } else {
        return std::unexpected(not_call(fmt::format("unknown field `{}`, expected `method` or `args`", key)));
      }
    }
    if (!has_method) return std::unexpected(not_call("missing field `method`"));
    return call;
  }
  if (root.is_array()) {
    // Refusing the empty array here is what makes `root[0]` valid below.
    if (root.empty() || root.size() > 2)
      return std::unexpected(not_call(fmt::format("invalid length {}, expected an array of one or two elements", root.size())));
    auto method = read_method(root[0]);
    if (!method) return std::unexpected(method.error());
    call.method = std::move(*method);
    if (root.size() == 2) call.args = std::move(root[1]);
    return call;
  }
  return std::unexpected(not_call(fmt::format("invalid type: {}, expected struct Call", describe(root))));
}

namespace {

// The "action" text of a store call, when there is one.
std::optional<std::string_view> store_action(const Call& call) {
  if (call.method != "store" || !call.args.is_object()) return std::nullopt;
  const auto it = call.args.find("action");
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  // The view points into `call.args`, so it must not be used after the call is changed or gone.
  return std::string_view(it->get_ref<const std::string&>());
}

}  // namespace

bool is_exempt(const Call& call) {
  if (call.method == "state" || call.method == "bootstrap") return true;
  static constexpr std::array<std::string_view, 6> stop_and_cancel = {
      "stopScan", "stopAutoDetect", "cancelAutoDetect", "cancelCurrentTask", "cancelReadOperation", "cancelConnectionAttempt",
  };
  const auto action = store_action(call);
  // The whole text has to match, letter case included: "StopScan" still needs the permit.
  return action && std::ranges::find(stop_and_cancel, *action) != stop_and_cancel.end();
}

std::chrono::milliseconds wait_limit(const Call& call, const WaitLimits& limits) {
  const auto action = store_action(call);
  // An empty optional never equals a text, so calls without an action fall through to the standard
  // limit.
  if (action == "dtuRoundTest") return limits.dtu_round_test;
  if (action == "writeConfig") return limits.write_config;
  return limits.standard;
}

}  // namespace app_lib::browser_service
