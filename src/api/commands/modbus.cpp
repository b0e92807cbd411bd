/*
 * Joins the command layer to the Modbus tools: most commands hand their arguments on and return
 * the tool's result as it is. What is added here is the reading of a register table's name, the
 * shape of the two status replies, and the guard on serial access. Starting the RTU server and
 * sending an RTU request first ask the startup state for permission, then end a running device
 * search, and only then reach the tool. The TCP and RTU servers share one ModbusServers but keep
 * separate register stores in it.
 */
#include "api/commands/modbus.hpp"

#include <fmt/format.h>

#include "api/commands/serial_auto_detect.hpp"
#include "tools/modbus_rtu.hpp"
#include "tools/modbus_tcp.hpp"

namespace app_lib::api {

namespace asio = boost::asio;
namespace refusal = safe_startup::refusal;

// The type is checked before the value is taken as text, so the number 3 is reported as a wrong
// type and not as an unknown variant. The returned text is only the reason; the tests show it
// following the argument and command names.
std::expected<ModbusRegType, std::string> ArgReader<ModbusRegType>::read(const Json& v) {
  if (!v.is_string()) return std::unexpected(base::invalid_type(v, "variant identifier"));
  const auto name = v.get<std::string>();
  if (auto t = tools::reg_type_from_name(name)) return *t;
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `Coil`, `DiscreteInput`, `InputRegister`, `HoldingRegister`", name));
}

namespace {

// One refusal for both RTU tools, so the page sees the same code and text from either.
std::unexpected<base::Error> rtu_refused() {
  return base::fail(base::ErrorCode::Refused, std::string(refusal::kModbusRtuDisabled));
}

}  // namespace

// The handle by value: the coroutine starts after its caller's arguments are gone.
asio::awaitable<ModbusUnit> start_modbus_server(std::uint16_t port, std::shared_ptr<base::AppHandle> app,
                                                ModbusServers& servers) {
  co_return co_await tools::start_modbus_tcp_server(servers, app, port);
}

asio::awaitable<ModbusUnit> stop_modbus_server(ModbusServers& servers) {
  co_return co_await tools::stop_modbus_tcp_server(servers);
}

asio::awaitable<ModbusServerStatus> get_modbus_server_status(ModbusServers& servers) {
  const auto port = co_await tools::running_modbus_tcp_server_port(servers);
  // An empty port means no server is running, so the flag and the port come from one answer and
  // cannot disagree.
  co_return ModbusServerStatus{port.has_value(), port};
}

std::vector<ModbusEntry> get_modbus_server_data(ModbusServers& servers) { return servers.SERVER_STORAGE->entries(); }

void set_modbus_server_data(ModbusRegType reg_type, std::uint16_t address, std::uint16_t value,
                            ModbusServers& servers) {
  // Goes straight to the store without asking whether a server runs, so registers can be filled
  // before a start.
  servers.SERVER_STORAGE->set(reg_type, address, value);
}

asio::awaitable<ModbusUnit> start_modbus_rtu_server(std::string port, std::uint32_t baud, std::uint8_t unit_id,
                                                    std::shared_ptr<base::AppHandle> app,
                                                    const safe_startup::RovalineSerialStartup& startup,
                                                    ModbusServers& servers, vantorel::serial::SerialServices& serial) {
  // The gate comes before the search is ended, so a refused call leaves a running search alone.
  if (!startup.serial_discovery_allowed()) co_return rtu_refused();
  // The port may be one the home page's device search is probing.
  auto search_ended = co_await end_serial_auto_detect(serial);
  co_return tools::start_modbus_rtu_server(servers, app, port, baud, unit_id);
}

ModbusUnit stop_modbus_rtu_server(ModbusServers& servers) { return tools::stop_modbus_rtu_server(servers); }

ModbusRtuServerStatus get_modbus_rtu_server_status(ModbusServers& servers) {
  const auto running = tools::running_modbus_rtu_server(servers);
  // The default status has running false and its settings empty, which reach the page as null.
  if (!running) return {};
  return {true, running->port, running->baud, running->unit_id};
}

std::vector<ModbusEntry> get_modbus_rtu_server_data(ModbusServers& servers) {
  return servers.SERVER_RTU_STORAGE->entries();
}

void set_modbus_rtu_server_data(ModbusRegType reg_type, std::uint16_t address, std::uint16_t value,
                                ModbusServers& servers) {
  servers.SERVER_RTU_STORAGE->set(reg_type, address, value);
}

asio::awaitable<base::Result<ModbusResponse>> modbus_client_request(ModbusRequest req) {
  // No startup gate here, as this request opens no serial port; it goes through in invalid mode
  // too.
  co_return co_await tools::modbus_tcp_request(std::move(req));
}

asio::awaitable<base::Result<ModbusResponse>> modbus_rtu_client_request(
    ModbusRtuRequest req, const safe_startup::RovalineSerialStartup& startup, vantorel::serial::SerialServices& serial) {
  if (!startup.serial_discovery_allowed()) co_return rtu_refused();
  // The result is kept in a named local so that it lives until the request has finished, not just
  // until the search has ended.
  auto search_ended = co_await end_serial_auto_detect(serial);
  co_return co_await tools::modbus_rtu_request(serial.runtime, std::move(req));
}

}  // namespace app_lib::api
