#pragma once
// A shell service's operations, the table the router finds them in, and the readers of their
// arguments. The shell owns the table for the length of the run.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/permissions.hpp"

namespace app_lib::shell {

using Json = nlohmann::ordered_json;

// One admitted call of a service operation ("plugin:<service>|<op>").
struct ServiceCall {
  std::string name;  // as the page sent it
  std::string service;
  std::string op;
  Json args;           // always an object
  std::string window;  // label of the calling window
  context::Admission admission;
};

using ServiceResult = std::expected<Json, std::string>;
using ServiceReply = std::function<void(ServiceResult)>;
// Runs on the main thread; replies exactly once, now or later (on the main thread).
using ServiceFn = std::function<void(ServiceCall, ServiceReply)>;
using SyncServiceFn = std::function<ServiceResult(const ServiceCall&)>;

class ServiceTable {
 public:
  void add(std::string_view service, std::string_view op, ServiceFn fn);
  void add_sync(std::string_view service, std::string_view op, SyncServiceFn fn);
  const ServiceFn* find(std::string_view service, std::string_view op) const;

 private:
  std::map<std::string, ServiceFn, std::less<>> ops_;
};

// ---- reading arguments ----
// Errors name the key and the command the way the dispatcher does.

std::string invalid_arg(const ServiceCall& call, std::string_view key, std::string_view detail);

std::expected<std::string, std::string> arg_string(const ServiceCall& call, std::string_view key);
std::optional<std::string> opt_string(const ServiceCall& call, std::string_view key);
std::optional<bool> opt_bool(const Json& obj, std::string_view key);
std::optional<double> opt_number(const Json& obj, std::string_view key);
// An object under key, or an empty object when absent or null.
const Json& opt_object(const Json& obj, std::string_view key);

}  // namespace app_lib::shell
