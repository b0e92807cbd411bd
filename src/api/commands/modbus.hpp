#pragma once

// The Modbus commands: the TCP and RTU servers over their register stores, and the TCP and RTU
// client transactions. The RTU ones act only in production mode. The servers' state is the one
// the dispatcher injects, which outlives each call.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/command_args.hpp"
#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "base/ts_export.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"
#include "tools/modbus_client.hpp"
#include "tools/modbus_servers.hpp"
#include "tools/modbus_store.hpp"
#include "vantorel/serial/services.hpp"

namespace app_lib::api {

using tools::ModbusEntry;
using tools::ModbusRegType;
using tools::ModbusRequest;
using tools::ModbusResponse;
using tools::ModbusRtuRequest;
using tools::ModbusServers;
using ModbusUnit = base::Result<void>;

// What a page shown again reads, as nothing tells it of a server that runs on or ended by itself;
// the settings are null while stopped.
struct ModbusServerStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
};
OVTOOLS_TS_RECORD(ModbusServerStatus, ::app_lib::base::json_camel_case, (running, port))

struct ModbusRtuServerStatus {
  bool running = false;
  std::optional<std::string> port;
  std::optional<std::uint32_t> baud;
  std::optional<std::uint8_t> unit_id;
};
OVTOOLS_TS_RECORD(ModbusRtuServerStatus, ::app_lib::base::json_camel_case, (running, port, baud, unit_id))

// A table travels as its name ("HoldingRegister").
template <>
struct ArgReader<ModbusRegType> {
  static std::expected<ModbusRegType, std::string> read(const Json& v);
};

boost::asio::awaitable<ModbusUnit> start_modbus_server(std::uint16_t port, std::shared_ptr<base::AppHandle> app,
                                                       ModbusServers& servers);
boost::asio::awaitable<ModbusUnit> stop_modbus_server(ModbusServers& servers);
std::vector<ModbusEntry> get_modbus_server_data(ModbusServers& servers);
boost::asio::awaitable<ModbusServerStatus> get_modbus_server_status(ModbusServers& servers);
void set_modbus_server_data(ModbusRegType reg_type, std::uint16_t address, std::uint16_t value,
                            ModbusServers& servers);

// Both RTU tools end a running serial search before they open their port.
boost::asio::awaitable<ModbusUnit> start_modbus_rtu_server(std::string port, std::uint32_t baud, std::uint8_t unit_id,
                                                           std::shared_ptr<base::AppHandle> app,
                                                           const safe_startup::RovalineSerialStartup& startup,
                                                           ModbusServers& servers,
                                                           vantorel::serial::SerialServices& serial);
ModbusUnit stop_modbus_rtu_server(ModbusServers& servers);
ModbusRtuServerStatus get_modbus_rtu_server_status(ModbusServers& servers);
std::vector<ModbusEntry> get_modbus_rtu_server_data(ModbusServers& servers);
void set_modbus_rtu_server_data(ModbusRegType reg_type, std::uint16_t address, std::uint16_t value,
                                ModbusServers& servers);

boost::asio::awaitable<base::Result<ModbusResponse>> modbus_client_request(ModbusRequest req);
boost::asio::awaitable<base::Result<ModbusResponse>> modbus_rtu_client_request(
    ModbusRtuRequest req, const safe_startup::RovalineSerialStartup& startup, vantorel::serial::SerialServices& serial);

}  // namespace app_lib::api
