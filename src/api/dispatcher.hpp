#pragma once

// The invoke dispatcher: one table maps every command name to how its arguments are read, what
// the host injects, where it runs and which body it calls.
//
// A row is declared with `in_place(...)` or `task(...)`: the name, the body, then one reader per
// body parameter in the order the body takes them:
//
//   task("transport_send", transport_send,
//        arg<std::string>("data"), arg<bool>("sendHex"), opt<DataSource>("source"),
//        inject::app_handle, inject::startup),
//
// - arg<T>("key"): required; the key must be present and its value convert to T.
// - opt<T>("key"): std::optional<T>; a missing key and JSON null both mean "not given".
// - inject::app_handle / inject::app / inject::startup / inject::runtime / inject::serial /
//   inject::bluetooth / inject::links / inject::modbus / inject::gateway: filled by the host, never
//   read from the page; the body takes `T&` or `std::shared_ptr<T>` (the latter to keep it in
//   spawned work).
//
// Keys are the camelCase forms of the parameter names; unknown keys are ignored. A body answers
// void, a value, std::expected<value or void, text or base::Error>, or (task rows only) an
// awaitable of any of these. Values become JSON through to_json for CommandJson (ordered keys);
// a base::Error reaches the page as its text alone, its code and detail go to the log.

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "api/command_args.hpp"
#include "api/services.hpp"
#include "base/app_handle.hpp"
#include "base/command_call.hpp"
#include "base/error.hpp"
#include "base/ts_export.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"

namespace app_lib::browser_service {
class BrowserService;
}

namespace app_lib::api {

using base::CommandResult;
using safe_startup::RovalineSerialStartup;

// The managed state commands may ask for; one instance of each for the whole run. A state built
// without services gets a fresh set of its own.
struct ManagedState {
  std::shared_ptr<base::AppHandle> app_handle;
  std::shared_ptr<RovalineSerialStartup> startup;
  std::shared_ptr<browser_service::BrowserService> browser;
  std::shared_ptr<Services> services = std::make_shared<Services>();
};

template <typename T>
std::shared_ptr<T> managed(const ManagedState&) = delete;
template <>
inline std::shared_ptr<base::AppHandle> managed<base::AppHandle>(const ManagedState& s) {
  return s.app_handle;
}
template <>
inline std::shared_ptr<RovalineSerialStartup> managed<RovalineSerialStartup>(const ManagedState& s) {
  return s.startup;
}
template <>
inline std::shared_ptr<browser_service::BrowserService> managed<browser_service::BrowserService>(
    const ManagedState& s) {
  return s.browser;
}

// A part of the services, kept alive by the whole.
template <>
inline std::shared_ptr<base::Runtime> managed<base::Runtime>(const ManagedState& s) {
  if (!s.services) return nullptr;
  return {s.services, &s.services->runtime};
}
template <>
inline std::shared_ptr<vantorel::serial::SerialServices> managed<vantorel::serial::SerialServices>(
    const ManagedState& s) {
  if (!s.services) return nullptr;
  return {s.services, &s.services->serial};
}
template <>
inline std::shared_ptr<vantorel::bluetooth::BluetoothServices> managed<vantorel::bluetooth::BluetoothServices>(
    const ManagedState& s) {
  if (!s.services) return nullptr;
  return {s.services, &s.services->bluetooth};
}
template <>
inline std::shared_ptr<LinkState> managed<LinkState>(const ManagedState& s) {
  if (!s.services) return nullptr;
  return {s.services, &s.services->links};
}
template <>
inline std::shared_ptr<tools::ModbusServers> managed<tools::ModbusServers>(const ManagedState& s) {
  if (!s.services) return nullptr;
  return {s.services, &s.services->modbus};
}
template <>
inline std::shared_ptr<tools::GatewayQueries> managed<tools::GatewayQueries>(const ManagedState& s) {
  if (!s.services) return nullptr;
  return {s.services, &s.services->gateway};
}

// What a reader sees of one call.
struct CallScope {
  std::string_view command;
  const Json& args;
  const ManagedState& state;
};

using base::invalid_args;
using base::missing_key_detail;
const Json* find_arg(const Json& args, std::string_view key);

// What the front end's generated command list declares of one argument read from the page. The
// type is null for a type without a TypeScript declaration, which the printer refuses.
struct ArgSignature {
  std::string_view key;
  std::string (*ts_type)();
  bool optional;
};

template <typename T>
concept TsNamed = requires {
  { base::TsType<T>::ts_name() } -> std::same_as<std::string>;
};

template <typename T>
constexpr std::string (*ts_name_of())() {
  if constexpr (TsNamed<T>)
    return &base::TsType<T>::ts_name;
  else
    return nullptr;
}

template <typename T>
struct Arg {
  std::string_view key;
  using value_type = T;
  ArgSignature signature() const { return {key, ts_name_of<T>(), false}; }
  std::expected<T, std::string> read(const CallScope& c) const {
    const Json* v = find_arg(c.args, key);
    if (v == nullptr) return std::unexpected(invalid_args(key, c.command, missing_key_detail(c.command, key)));
    auto r = ArgReader<T>::read(*v);
    if (!r) return std::unexpected(invalid_args(key, c.command, r.error()));
    return r;
  }
};

template <typename T>
struct Opt {
  std::string_view key;
  using value_type = std::optional<T>;
  ArgSignature signature() const { return {key, ts_name_of<std::optional<T>>(), true}; }
  std::expected<std::optional<T>, std::string> read(const CallScope& c) const {
    const Json* v = find_arg(c.args, key);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = ArgReader<T>::read(*v);
    if (!r) return std::unexpected(invalid_args(key, c.command, r.error()));
    return std::optional<T>{std::move(*r)};
  }
};

// A managed value handed to a body as T& or as std::shared_ptr<T>.
template <typename T>
struct Managed {
  std::shared_ptr<T> ptr;
  operator T&() const { return *ptr; }
  operator std::shared_ptr<T>() const { return ptr; }
};

template <typename T>
struct Inject {
  std::string_view key;
  using value_type = Managed<T>;
  std::expected<Managed<T>, std::string> read(const CallScope& c) const {
    auto p = managed<T>(c.state);
    if (!p) return std::unexpected(invalid_args(key, c.command, "state not managed"));
    return Managed<T>{std::move(p)};
  }
};

template <typename T>
constexpr Arg<T> arg(std::string_view key) { return {key}; }
template <typename T>
constexpr Opt<T> opt(std::string_view key) { return {key}; }

namespace inject {
inline constexpr Inject<base::AppHandle> app_handle{"appHandle"};
inline constexpr Inject<base::AppHandle> app{"app"};
inline constexpr Inject<RovalineSerialStartup> startup{"startup"};
inline constexpr Inject<browser_service::BrowserService> state{"state"};
inline constexpr Inject<base::Runtime> runtime{"runtime"};
inline constexpr Inject<vantorel::serial::SerialServices> serial{"serial"};
inline constexpr Inject<vantorel::bluetooth::BluetoothServices> bluetooth{"bluetooth"};
inline constexpr Inject<LinkState> links{"links"};
inline constexpr Inject<tools::ModbusServers> modbus{"modbus"};
inline constexpr Inject<tools::GatewayQueries> gateway{"gateway"};
}  // namespace inject

enum class RunMode { InPlace, Task };

// Whether a page in browser mode may have the desktop run the command for it: never, always, or
// only with a "path" that passes the desktop's file guard as a read.
enum class BrowserRelay { DesktopOnly, Relayed, RelayedForPath };

struct CommandRow {
  std::string_view name;
  RunMode mode;
  // In place: reads the arguments and runs the body on the calling thread.
  std::function<CommandResult(const CallScope&)> run_now;
  // Task: the same as one coroutine on the shared runtime.
  std::function<boost::asio::awaitable<CommandResult>(std::string command, Json args, ManagedState state)> run_task;
  // Arguments the command takes as their JSON text as well as a tree (see with_text_args).
  std::vector<base::JsonPathPattern> text_args = {};
  // What the front end's generated command list declares: the page's arguments in order, the
  // TypeScript type of the answer, and the browser relay.
  std::vector<ArgSignature> args = {};
  std::string (*result_ts_type)() = nullptr;
  BrowserRelay browser = BrowserRelay::DesktopOnly;
};

// What the page reads of a body's error: a text as it is; of a base::Error its text, after its
// code and detail are logged under the command's name.
inline std::string page_text(std::string_view, std::string text) { return text; }
std::string page_text(std::string_view command, base::Error error);

namespace detail {

template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <typename T>
struct is_awaitable : std::false_type {};
template <typename T, typename E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {};
template <typename T>
struct awaitable_value;
template <typename T, typename E>
struct awaitable_value<boost::asio::awaitable<T, E>> {
  using type = T;
};

// A value as the page gets it; an empty optional is null.
template <typename V>
Json answer_json(V&& v) {
  if constexpr (base::detail::is_optional<std::remove_cvref_t<V>>::value)
    return v ? Json(*std::forward<V>(v)) : Json(nullptr);
  else
    return Json(std::forward<V>(v));
}

template <typename R>
CommandResult to_result(std::string_view command, R&& r) {
  using V = std::remove_cvref_t<R>;
  if constexpr (is_expected<V>::value) {
    if (!r) return std::unexpected(page_text(command, std::forward<R>(r).error()));
    if constexpr (std::is_void_v<typename V::value_type>)
      return Json(nullptr);
    else
      return answer_json(*std::forward<R>(r));
  } else {
    return answer_json(std::forward<R>(r));
  }
}

// What a body's answer becomes on the bridge: the value of an awaitable or an expected; void and
// an empty expected are null.
template <typename R>
struct answer {
  using type = R;
};
template <typename T, typename E>
struct answer<boost::asio::awaitable<T, E>> : answer<T> {};
template <typename T, typename E>
struct answer<std::expected<T, E>> : answer<T> {};

inline std::string null_ts_name() { return "null"; }

template <typename R>
constexpr std::string (*result_ts_type())() {
  using A = std::remove_cvref_t<typename answer<R>::type>;
  if constexpr (std::is_void_v<A>)
    return &null_ts_name;
  else
    return ts_name_of<A>();
}

// The signatures of the readers that read from the page; injected values are not the page's.
template <typename... Readers>
std::vector<ArgSignature> arg_signatures(const Readers&... readers) {
  std::vector<ArgSignature> out;
  const auto add = [&](const auto& r) {
    if constexpr (requires { r.signature(); }) out.push_back(r.signature());
  };
  (add(readers), ...);
  return out;
}

// Reads the arguments in order and stops at the first that cannot be read.
inline std::expected<std::tuple<>, std::string> read_args(const CallScope&) { return std::tuple<>{}; }

template <typename First, typename... Rest>
std::expected<std::tuple<typename First::value_type, typename Rest::value_type...>, std::string> read_args(
    const CallScope& c, const First& first, const Rest&... rest) {
  auto v = first.read(c);
  if (!v) return std::unexpected(std::move(v.error()));
  auto tail = read_args(c, rest...);
  if (!tail) return std::unexpected(std::move(tail.error()));
  return std::tuple_cat(std::tuple<typename First::value_type>(std::move(*v)), std::move(*tail));
}

template <typename Body, typename Tuple>
CommandResult call_sync(std::string_view command, Body& body, Tuple&& values) {
  using R = decltype(std::apply(body, std::forward<Tuple>(values)));
  if constexpr (std::is_void_v<R>) {
    std::apply(body, std::forward<Tuple>(values));
    return Json(nullptr);
  } else {
    return to_result(command, std::apply(body, std::forward<Tuple>(values)));
  }
}

template <typename Body, typename... Readers>
boost::asio::awaitable<CommandResult> run_task_call(Body body, std::tuple<Readers...> readers, std::string command,
                                                     Json args, ManagedState state) {
  const CallScope scope{command, args, state};
  auto values = std::apply([&](const auto&... r) { return read_args(scope, r...); }, readers);
  if (!values) co_return std::unexpected(std::move(values.error()));
  using R = decltype(std::apply(body, std::move(*values)));
  if constexpr (is_awaitable<R>::value) {
    if constexpr (std::is_void_v<typename awaitable_value<R>::type>) {
      co_await std::apply(body, std::move(*values));
      co_return Json(nullptr);
    } else {
      co_return to_result(command, co_await std::apply(body, std::move(*values)));
    }
  } else {
    co_return call_sync(command, body, std::move(*values));
  }
}

}  // namespace detail

template <typename Body, typename... Readers>
CommandRow in_place(std::string_view name, Body body, Readers... readers) {
  using R = std::invoke_result_t<Body&, typename Readers::value_type...>;
  static_assert(!detail::is_awaitable<R>::value, "a command that awaits runs as a task");
  return CommandRow{name, RunMode::InPlace,
                    [body, readers...](const CallScope& c) mutable -> CommandResult {
                      auto values = detail::read_args(c, readers...);
                      if (!values) return std::unexpected(std::move(values.error()));
                      return detail::call_sync(c.command, body, std::move(*values));
                    },
                    {},
                    {},
                    detail::arg_signatures(readers...),
                    detail::result_ts_type<R>()};
}

template <typename Body, typename... Readers>
CommandRow task(std::string_view name, Body body, Readers... readers) {
  static_assert(std::is_invocable_v<Body&, typename Readers::value_type...>, "readers do not match the body");
  using R = std::invoke_result_t<Body&, typename Readers::value_type...>;
  return CommandRow{name,
                    RunMode::Task,
                    {},
                    [body, readers...](std::string command, Json args, ManagedState state) {
                      return detail::run_task_call(body, std::tuple<Readers...>(readers...), std::move(command),
                                                   std::move(args), std::move(state));
                    },
                    {},
                    detail::arg_signatures(readers...),
                    detail::result_ts_type<R>()};
}

// The row, whose command takes the arguments at these paths (below its args) in either form: a
// tree, or their JSON text as it came from the page (base::json_text), which is cheaper to read
// when the command only writes the value on.
inline CommandRow with_text_args(CommandRow row, std::vector<base::JsonPathPattern> paths) {
  row.text_args = std::move(paths);
  return row;
}

// The row, which a page in browser mode may have the desktop run (see BrowserRelay).
inline CommandRow relayed(CommandRow row, BrowserRelay how = BrowserRelay::Relayed) {
  row.browser = how;
  return row;
}

// The handler of all application commands, over one table.
class InvokeDispatcher final : public base::CommandHandler {
 public:
  InvokeDispatcher(ManagedState state, std::span<const CommandRow> table);
  bool dispatch(base::CommandCall call, base::CommandReply reply) override;
  std::span<const base::JsonPathPattern> text_args(std::string_view command) const override;

 private:
  ManagedState state_;
  std::unordered_map<std::string_view, const CommandRow*> rows_;
};

}  // namespace app_lib::api
