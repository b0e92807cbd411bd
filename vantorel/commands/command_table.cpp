/*
 * Maps command names to runners that turn JSON arguments into typed calls on the transport and
 * serial auto-detect functions. A caller looks up a name with find_link_command and gets a row
 * holding either a plain or a coroutine runner. The runner reads its arguments through required
 * and optional, which pair a lookup with a reader function and word any failure the same way. The
 * first bad argument ends the command before the underlying function is called; otherwise its
 * result is returned as JSON.
 */
#include "commands/command_table.hpp"

#include <fmt/format.h>

#include "commands/serial_auto_detect.hpp"
#include "commands/transport_commands.hpp"

namespace ovtools::api {

namespace asio = boost::asio;
using vantorel::transport::read_optional_data_source;
using vantorel::transport::read_serial_config;
using vantorel::transport::read_transport_config;

namespace {

using Json = app::Json;

// Carries either the parsed value or an error text, so bad input is returned and not thrown.
template <typename T>
using Arg = std::expected<T, std::string>;

// For a missing config this yields: invalid args `config` for command `transport_connect`: command
// transport_connect missing required key config.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// The value under key, or nullptr when it is missing (for optional arguments also when null).
const Json* find_arg(const Json& args, std::string_view key, bool optional) {
  // Arguments that aren't an object count as having no keys: optional ones read as unset and
  // required ones are reported as missing.
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  // A null under a required key is still returned, so the reader rejects it with a type error
  // instead of a missing-key error.
  if (it == args.end() || (optional && it->is_null())) return nullptr;
  // Points into args, so the result must not be used after args is gone.
  return &*it;
}

// T is named by the caller and Reader is deduced. The reader reports only what is wrong with the
// value; command and key are added here.
template <typename T, typename Reader>
Arg<T> required(std::string_view command, const Json& args, std::string_view key, Reader read) {
  const Json* v = find_arg(args, key, false);
  if (!v) return std::unexpected(
      invalid_args(command, key, fmt::format("command {} missing required key {}", command, key)));
  auto r = read(*v);
  if (!r) return std::unexpected(invalid_args(command, key, r.error()));
  return std::move(*r);
}

// The result has two layers: the outer one holds an error, the inner one is empty when the key is
// absent or null. Callers must check the outer layer before using the inner.
template <typename T, typename Reader>
Arg<std::optional<T>> optional(std::string_view command, const Json& args, std::string_view key, Reader read) {
  const Json* v = find_arg(args, key, true);
  if (!v) return std::optional<T>{};
  auto r = read(*v);
  if (!r) return std::unexpected(invalid_args(command, key, r.error()));
  return std::optional<T>(std::move(*r));
}

Arg<std::string> read_text(const Json& v) {
  if (!v.is_string()) return std::unexpected(std::string("invalid type: expected a string"));
  return v.get<std::string>();
}

Arg<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(std::string("invalid type: expected a boolean"));
  return v.get<bool>();
}

// Negative numbers and floating-point values such as 4.0 are rejected, not converted.
Arg<std::uint64_t> read_u64(const Json& v) {
  if (!v.is_number_unsigned()) return std::unexpected(std::string("invalid type: expected an unsigned integer"));
  return v.get<std::uint64_t>();
}

Arg<std::vector<std::string>> read_texts(const Json& v) {
  if (!v.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    // One element that isn't a string fails the whole list; nothing is skipped. An empty array is
    // valid and gives an empty list.
    auto s = read_text(e);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Arg<std::vector<std::uint32_t>> read_bauds(const Json& v) {
  if (!v.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
  std::vector<std::uint32_t> out;
  for (const auto& e : v) {
    // The type is checked first, then the range at 64 bits, because reading straight into 32 bits
    // would silently turn 4294967296 into 0.
    if (!e.is_number_unsigned() || e.get<std::uint64_t>() > UINT32_MAX)
      return std::unexpected(std::string("invalid value: expected u32"));
    out.push_back(e.get<std::uint32_t>());
  }
  return out;
}

// Turns a result without a value into a command result: success becomes JSON null, and an error is
// passed on unchanged.
app::CommandResult unit(const Unit& r) {
  if (!r) return std::unexpected(r.error());
  return Json();
}

// An asio awaitable starts only when awaited, and the parameters are references, so app, gate and
// args must stay alive until the coroutine has finished.
asio::awaitable<app::CommandResult> run_connect(app::AppHandle& app, SerialGate& gate, const Json& args) {
  auto config = required<TransportConfig>("transport_connect", args, "config", read_transport_config);
  if (!config) co_return std::unexpected(config.error());
  co_return unit(co_await transport_connect(app, gate, std::move(*config)));
}

asio::awaitable<app::CommandResult> run_disconnect(app::AppHandle&, SerialGate& gate, const Json& args) {
  auto source = optional<DataSource>("transport_disconnect", args, "source", [](const Json& v) {
    return vantorel::transport::read_data_source(v);
  });
  if (!source) co_return std::unexpected(source.error());
  // An absent source is passed on as an empty optional, so the choice of default belongs to
  // transport_disconnect.
  co_return unit(co_await transport_disconnect(gate, *source));
}

// Arguments are checked in the order data, sendHex, source, and only the first problem is
// reported. Nothing is sent until all three have been read.
asio::awaitable<app::CommandResult> run_send(app::AppHandle& app, SerialGate& gate, const Json& args) {
  constexpr std::string_view kName = "transport_send";
  auto data = required<std::string>(kName, args, "data", read_text);
  if (!data) co_return std::unexpected(data.error());
  auto hex = required<bool>(kName, args, "sendHex", read_bool);
  if (!hex) co_return std::unexpected(hex.error());
  auto source = optional<DataSource>(kName, args, "source", [](const Json& v) {
    return vantorel::transport::read_data_source(v);
  });
  if (!source) co_return std::unexpected(source.error());
  co_return unit(co_await transport_send(app, gate, std::move(*data), *hex, *source));
}

asio::awaitable<app::CommandResult> run_status(app::AppHandle&, SerialGate&, const Json& args) {
  auto source = optional<DataSource>("transport_status", args, "source", [](const Json& v) {
    return vantorel::transport::read_data_source(v);
  });
  if (!source) co_return std::unexpected(source.error());
  // The status is wrapped directly, not through unit, because the call gives a value to return.
  co_return Json(co_await transport_status(*source));
}

asio::awaitable<app::CommandResult> run_connection_info(app::AppHandle&, SerialGate&, const Json&) {
  co_return Json(to_json(co_await get_serial_connection_info()));
}

app::CommandResult run_ports(app::AppHandle&, SerialGate& gate, const Json&) {
  return Json(get_serial_ports(gate));
}

// A plain function, not a coroutine, so it uses return and goes in the table's first runner
// column.
app::CommandResult run_scan(app::AppHandle& app, SerialGate& gate, const Json& args) {
  constexpr std::string_view kName = "scan_serial_auto_detect_stream";
  auto config = required<SerialConfig>(kName, args, "config", read_serial_config);
  if (!config) return std::unexpected(config.error());
  auto ports = optional<std::vector<std::string>>(kName, args, "preferredPorts", read_texts);
  if (!ports) return std::unexpected(ports.error());
  auto bauds = optional<std::vector<std::uint32_t>>(kName, args, "preferredBauds", read_bauds);
  if (!bauds) return std::unexpected(bauds.error());
  auto concurrency = optional<std::uint64_t>(kName, args, "maxConcurrency", read_u64);
  if (!concurrency) return std::unexpected(concurrency.error());
  // The braces fill the request by position, so the order config, ports, bauds, concurrency must
  // follow the struct's members. Absent options stay empty optionals.
  return Json(scan_serial_auto_detect_stream(
      app, gate, AutoDetectRequest{std::move(*config), std::move(*ports), std::move(*bauds), *concurrency}));
}

// Takes no arguments, so it can't name a particular scan, and it answers null.
app::CommandResult run_cancel(app::AppHandle&, SerialGate&, const Json&) {
  cancel_serial_auto_detect();
  return Json();
}

// Each row sets exactly one runner: the first pointer for plain functions, the second for
// coroutines. A caller must test which one is set. Runners that read arguments repeat their name
// for error messages, so a renamed command must be changed in both places.
const LinkCommand kCommands[] = {
    {"transport_connect", nullptr, run_connect},
    {"transport_disconnect", nullptr, run_disconnect},
    {"transport_send", nullptr, run_send},
    {"transport_status", nullptr, run_status},
    {"get_serial_connection_info", nullptr, run_connection_info},
    {"get_serial_ports", run_ports, nullptr},
    {"scan_serial_auto_detect_stream", run_scan, nullptr},
    {"cancel_serial_auto_detect", run_cancel, nullptr},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole program.
std::span<const LinkCommand> link_commands() { return kCommands; }

// Compares names exactly, including case, and returns a pointer into the static table, or nullptr
// for an unknown name, which the caller must check.
const LinkCommand* find_link_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace ovtools::api
