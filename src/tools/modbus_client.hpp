#pragma once

// The toolbox's Modbus master: one transaction per call over TCP or a serial port, shaped into
// one result record. Only a failure to reach the slave rejects a call; what the slave or the
// line did after that travels inside the record.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/ts_export.hpp"
#include "tools/modbus_pdu.hpp"

namespace app_lib::tools {

struct ModbusRequest {
  std::string host;  // IPv4 dotted, or IPv6 in brackets; no name lookup
  std::uint16_t port = 0;
  std::uint8_t unit_id = 0;
  std::uint8_t function_code = 0;
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  std::optional<std::vector<std::uint16_t>> values;
};
OVTOOLS_TS_RECORD(ModbusRequest, ::app_lib::base::json_as_declared,
               (host, port, unit_id, function_code, address, quantity, values))

struct ModbusRtuRequest {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t unit_id = 0;
  std::uint8_t function_code = 0;
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  std::optional<std::vector<std::uint16_t>> values;
};
OVTOOLS_TS_RECORD(ModbusRtuRequest, ::app_lib::base::json_as_declared,
               (port, baud, unit_id, function_code, address, quantity, values))

struct ModbusResponse {
  bool success = false;
  std::optional<std::vector<std::uint16_t>> data;
  std::optional<std::string> error;
  bool operator==(const ModbusResponse&) const = default;
};
OVTOOLS_TS_RECORD(ModbusResponse, ::app_lib::base::json_as_declared, (success, data, error))

// How long a call waits: a slave that never answers must not hold the page.
struct ClientLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(5)};
  std::chrono::milliseconds answer{std::chrono::seconds(3)};
};

inline constexpr std::string_view kUnsupportedFunctionCode = "Unsupported function code";
inline constexpr std::string_view kResponseTimedOut = "Response timed out";

// The request of a function code (1-6, 15, 16) with its data; nullopt for any other code.
std::optional<modbus::Request> client_request(std::uint8_t function_code, std::uint16_t address,
                                              std::uint16_t quantity,
                                              const std::optional<std::vector<std::uint16_t>>& values);
ModbusResponse shape_response(const modbus::ClientOutcome& outcome);

// "host:port" as a socket address, without name lookup.
std::expected<boost::asio::ip::tcp::endpoint, std::string> parse_socket_address(std::string_view text);

// Rejects with "Invalid address: {e}" or "Connection failed: {e}" ("timed out" after the
// connect limit).
boost::asio::awaitable<base::Result<ModbusResponse>> modbus_tcp_request(ModbusRequest req,
                                                                                       ClientLimits limits = {});
// Rejects with "Failed to open port {port}: {e}"; the caller checks the safe-startup mode.
boost::asio::awaitable<base::Result<ModbusResponse>> modbus_rtu_request(base::Runtime& runtime, ModbusRtuRequest req,
                                                                       ClientLimits limits = {});

}  // namespace app_lib::tools
