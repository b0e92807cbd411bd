#pragma once

// The Modbus RTU server of the toolbox on one serial port, answering from the owner's SERVER_RTU_STORAGE,
// and the framing both RTU sides share.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "tools/modbus_servers.hpp"
#include "tools/modbus_store.hpp"
#include "tools/tcp_server_lifecycle.hpp"
#include "vantorel/serial/stream.hpp"

namespace app_lib::tools {

inline constexpr char kModbusRtuLogTarget[] = "app_lib::tools::modbus_rtu";

// The longest RTU frame: address, 253-byte PDU, CRC.
inline constexpr std::size_t max_rtu_frame_bytes = 256;

// The silence that ends a frame whose length its head does not tell (or a damaged one): 3.5
// characters of 11 bits, but never below a few milliseconds, as pseudo-terminals and USB
// adapters deliver a frame in pieces.
std::chrono::microseconds rtu_frame_gap(std::uint32_t baud);

// Serves the port until its stream ends (nullopt) or fails (the error text). Only frames for
// `unit_id` are answered; broadcasts (address 0) apply writes and get no reply.
boost::asio::awaitable<std::optional<std::string>> serve_modbus_rtu(vantorel::serial::SerialStream& stream,
                                                                    ModbusService service, std::uint8_t unit_id,
                                                                    std::uint32_t baud);

// Errors: "RTU Server is already running", "Failed to open port {port}: {e}"; the caller
// checks the safe-startup mode first.
Unit start_modbus_rtu_server(ModbusServers& servers, std::shared_ptr<base::AppHandle> app, const std::string& port,
                             std::uint32_t baud, std::uint8_t unit_id);
struct RtuServerSettings {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t unit_id = 0;
};
// The settings of the running server; none when none runs.
std::optional<RtuServerSettings> running_modbus_rtu_server(ModbusServers& servers);

// Signals the running server and waits (bounded) until it has closed its port. Error: "RTU
// Server is not running".
Unit stop_modbus_rtu_server(ModbusServers& servers);

}  // namespace app_lib::tools
