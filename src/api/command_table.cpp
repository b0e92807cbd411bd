#include "api/command_table.hpp"

#include "api/commands/bluetooth.hpp"
#include "api/commands/browser_service.hpp"
#include "api/commands/gateway.hpp"
#include "api/commands/host.hpp"
#include "api/commands/link.hpp"
#include "api/commands/modbus.hpp"
#include "api/commands/ota.hpp"
#include "api/commands/safe_serial.hpp"
#include "api/commands/serial_auto_detect.hpp"

namespace app_lib::api {

// One row per command, written here and nowhere else; each group names the file of its bodies,
// and every body is the function named in its row. A row in relayed(...) is one a page in browser
// mode may have the desktop run for it; the front end's generated command list carries that.
std::span<const CommandRow> command_table() {
  using vantorel::transport::SerialConfig;
  static const std::vector<CommandRow> rows = {
      // src/api/commands/host.cpp: the host's directories, the platform, the splash hand-over.
      relayed(in_place("get_log_dir", get_log_dir, inject::app_handle)),
      relayed(in_place("get_config_dir", get_config_dir, inject::app_handle)),
      relayed(in_place("open_log_dir_native", open_log_dir_native, inject::app_handle)),
      relayed(in_place("open_config_dir_native", open_config_dir_native, inject::app_handle)),
      relayed(in_place("get_platform", get_platform)),
      task("window_start",
           [](const std::shared_ptr<base::AppHandle>& app, base::Runtime& runtime) { return window_start(app, runtime); },
           inject::app_handle, inject::runtime),  // window_start, with its default second-close delay

      // src/api/commands/safe_serial.cpp: the safe serial session.
      relayed(in_place("get_rovaline_safe_serial_status", get_rovaline_safe_serial_status, inject::startup)),
      relayed(in_place("authorize_rovaline_safe_serial_connect", authorize_rovaline_safe_serial_connect,
                       inject::startup)),
      relayed(in_place("revoke_rovaline_safe_serial_connect", revoke_rovaline_safe_serial_connect, inject::startup)),

      // src/api/commands/browser_service.cpp: the browser service and its call relay.
      task("start_browser_service", start_browser_service, inject::app, inject::state),
      task("stop_browser_service", stop_browser_service, inject::app, inject::state),
      in_place("browser_service_status", browser_service_status, inject::state),
      // The answers are written to the browser as the page sent them: kept as text, they are not
      // built into a tree on the window's thread only to be written out again.
      with_text_args(in_place("complete_browser_request", complete_browser_request, inject::state,
                              arg<std::string>("id"), arg<Json>("result")),
                     {{"result"}}),
      with_text_args(in_place("complete_browser_requests", complete_browser_requests, inject::state,
                              arg<Json>("answers"), opt<Json>("stores")),
                     {{"answers", "*", "result"}, {"stores", "*"}}),

      // src/api/commands/link.cpp: device links and the port listing.
      relayed(task("transport_connect", transport_connect, arg<TransportConfig>("config"), inject::app_handle,
                   inject::startup, inject::links)),
      relayed(task("transport_disconnect", transport_disconnect, opt<DataSource>("source"), inject::startup,
                   inject::links)),
      relayed(task("transport_send", transport_send, arg<std::string>("data"), arg<bool>("sendHex"),
                   opt<DataSource>("source"), inject::app_handle, inject::startup, inject::links)),
      relayed(task("transport_status", transport_status, opt<DataSource>("source"), inject::links)),
      relayed(task("get_serial_connection_info", get_serial_connection_info, inject::links)),
      relayed(in_place("get_serial_ports", get_serial_ports, inject::startup, inject::serial)),

      // src/api/commands/serial_auto_detect.cpp: the baud auto-detect sessions.
      in_place("scan_serial_auto_detect_stream", scan_serial_auto_detect_stream, arg<SerialConfig>("config"),
               opt<std::vector<std::string>>("preferredPorts"), opt<std::vector<std::uint32_t>>("preferredBauds"),
               opt<std::uint64_t>("maxConcurrency"), inject::app_handle, inject::startup, inject::serial),
      relayed(in_place("cancel_serial_auto_detect", cancel_serial_auto_detect, inject::serial)),

      // src/api/commands/ota.cpp: the firmware package reader and package files.
      relayed(in_place("parse_ota_v1_file", parse_ota_v1_file, arg<std::string>("path"),
                       opt<std::uint32_t>("protocolCfgVersion")),
              BrowserRelay::RelayedForPath),
      relayed(in_place("parse_ota_v1_bytes", parse_ota_v1_bytes, arg<std::vector<std::uint8_t>>("bytes"),
                       arg<std::string>("fileName"))),
      relayed(in_place("read_ota_package_bytes", read_ota_package_bytes, arg<std::string>("path")),
              BrowserRelay::RelayedForPath),

      // src/api/commands/modbus.cpp: the Modbus servers, their stores and the client transactions.
      relayed(task("start_modbus_server", start_modbus_server, arg<std::uint16_t>("port"), inject::app_handle,
                   inject::modbus)),
      relayed(task("stop_modbus_server", stop_modbus_server, inject::modbus)),
      task("get_modbus_server_status", get_modbus_server_status, inject::modbus),
      relayed(in_place("get_modbus_server_data", get_modbus_server_data, inject::modbus)),
      relayed(in_place("set_modbus_server_data", set_modbus_server_data, arg<ModbusRegType>("regType"),
                       arg<std::uint16_t>("address"), arg<std::uint16_t>("value"), inject::modbus)),
      relayed(task("start_modbus_rtu_server", start_modbus_rtu_server, arg<std::string>("port"),
                   arg<std::uint32_t>("baud"), arg<std::uint8_t>("unitId"), inject::app_handle, inject::startup,
                   inject::modbus, inject::serial)),
      relayed(in_place("stop_modbus_rtu_server", stop_modbus_rtu_server, inject::modbus)),
      in_place("get_modbus_rtu_server_status", get_modbus_rtu_server_status, inject::modbus),
      relayed(in_place("get_modbus_rtu_server_data", get_modbus_rtu_server_data, inject::modbus)),
      relayed(in_place("set_modbus_rtu_server_data", set_modbus_rtu_server_data, arg<ModbusRegType>("regType"),
                       arg<std::uint16_t>("address"), arg<std::uint16_t>("value"), inject::modbus)),
      relayed(task("modbus_client_request", modbus_client_request, arg<ModbusRequest>("req"))),
      relayed(task("modbus_rtu_client_request", modbus_rtu_client_request, arg<ModbusRtuRequest>("req"),
                   inject::startup, inject::serial)),

      // src/api/commands/bluetooth.cpp: Bluetooth LE scans and the Bluetooth link.
      task("scan_bluetooth", scan_bluetooth, opt<std::uint64_t>("durationSecs"), inject::bluetooth),
      task("scan_bluetooth_stream", scan_bluetooth_stream, opt<std::uint64_t>("durationSecs"), inject::app_handle,
           inject::bluetooth),
      task("stop_bluetooth_scan", stop_bluetooth_scan, inject::bluetooth),
      task("connect_bluetooth", connect_bluetooth, arg<BluetoothConfigDto>("config"), inject::app_handle,
           inject::links),
      task("disconnect_bluetooth", disconnect_bluetooth, inject::app_handle, inject::links),
      task("get_bluetooth_status", get_bluetooth_status, inject::links),
      task("send_bluetooth_data", send_bluetooth_data, arg<std::string>("data"), arg<bool>("sendHex"), inject::links),
      task("receive_bluetooth_data", receive_bluetooth_data, inject::bluetooth),

      // src/api/commands/gateway.cpp: the gateway console query, its credentials, the load calculator.
      task("gateway_address_query", gateway_address_query, arg<GatewayConsoleCredentials>("credentials"),
           arg<std::string>("requestId"), inject::startup, inject::links, inject::gateway),
      in_place("gateway_address_cancel", gateway_address_cancel, arg<std::string>("requestId"), inject::gateway),
      task("gateway_address_credentials_load", gateway_address_credentials_load, inject::runtime),
      task("gateway_address_credentials_save", gateway_address_credentials_save,
           arg<GatewayConsoleCredentials>("credentials"), inject::runtime),
      task("gateway_address_credentials_clear", gateway_address_credentials_clear, inject::runtime),
      relayed(in_place("calculate_gateway_load", calculate_gateway_load, arg<GatewayLoadInput>("config"))),

  };
  return rows;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const CommandRow& r : command_table()) names.push_back(r.name);
  return names;
}

}  // namespace app_lib::api
