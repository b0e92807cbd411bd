/*
 * Keeps the operations of the shell's services in one map and gives their handlers common readers
 * for JSON arguments. Both kinds of handler end up in the same asynchronous form: add_sync() wraps
 * a function that returns its result into one that replies at once, so a caller of find() handles
 * them alike. The required reader reports a missing or mistyped value as an error text, while the
 * optional ones treat both as absent and leave the default to the caller.
 */
#include "shell/service.hpp"

#include <fmt/format.h>

#include "base/command_call.hpp"

namespace app_lib::shell {
namespace {

// The separator keeps pairs apart that would otherwise run together: "a" with "bc" gives "a|bc",
// "ab" with "c" gives "ab|c".
std::string op_key(std::string_view service, std::string_view op) {
  std::string k(service);
  k += '|';
  k += op;
  return k;
}

// One shared object that lives until the program ends, so opt_object() can return a reference even
// when nothing was found.
const Json& empty_object() {
  static const Json e = Json::object();
  return e;
}

}  // namespace

// Registering the same pair again replaces the earlier handler.
void ServiceTable::add(std::string_view service, std::string_view op, ServiceFn fn) {
  ops_[op_key(service, op)] = std::move(fn);
}

void ServiceTable::add_sync(std::string_view service, std::string_view op, SyncServiceFn fn) {
  add(service, op, [fn = std::move(fn)](ServiceCall call, ServiceReply reply) { reply(fn(call)); });
}

// Null means an unknown operation. The pointer leads into the map and stays valid while other
// operations are added.
const ServiceFn* ServiceTable::find(std::string_view service, std::string_view op) const {
  auto it = ops_.find(op_key(service, op));
  return it == ops_.end() ? nullptr : &it->second;
}

std::string invalid_arg(const ServiceCall& call, std::string_view key, std::string_view detail) {
  return base::invalid_args(key, call.name, detail);
}

// An explicit null counts as missing. An empty string is accepted, so a handler that needs text
// must test for it.
std::expected<std::string, std::string> arg_string(const ServiceCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null())
    return std::unexpected(invalid_arg(call, key, base::missing_key_detail(call.name, key)));
  if (!it->is_string()) return std::unexpected(invalid_arg(call, key, fmt::format("expected a string, got {}", it->type_name())));
  return it->get<std::string>();
}

std::optional<std::string> opt_string(const ServiceCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> opt_bool(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<double> opt_number(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The result refers into obj or to the shared empty object, so obj must outlive it; do not pass a
// temporary.
const Json& opt_object(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return empty_object();
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object()) return empty_object();
  return *it;
}

}  // namespace app_lib::shell
