#include "api/command_table.hpp"

#include "api/host_commands.hpp"
#include "api/safe_serial_commands.hpp"

namespace app_lib::api {

std::span<const CommandRow> command_table() {
  static const std::vector<CommandRow> rows = {
      // The host: its directories, the platform, the splash hand-over.
      in_place("get_log_dir", get_log_dir, inject::app_handle),
      in_place("get_config_dir", get_config_dir, inject::app_handle),
      in_place("open_log_dir_native", open_log_dir_native, inject::app_handle),
      in_place("open_config_dir_native", open_config_dir_native, inject::app_handle),
      in_place("get_platform", get_platform),
      task("window_start", [](const std::shared_ptr<ovtools::app::AppHandle>& app) { return window_start(app); },
           inject::app_handle),

      // The safe serial session.
      in_place("get_rovaline_safe_serial_status", get_rovaline_safe_serial_status, inject::startup),
      in_place("authorize_rovaline_safe_serial_connect", authorize_rovaline_safe_serial_connect, inject::startup),
      in_place("revoke_rovaline_safe_serial_connect", revoke_rovaline_safe_serial_connect, inject::startup),

      // The browser service (start/stop with inject::app, status/complete with its `state`), the
      // serial, transport and auto-detect commands (get_serial_ports: see safe_serial_commands.hpp),
      // Bluetooth, OTA, Modbus and gateway commands join here with their modules.
  };
  return rows;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const CommandRow& r : command_table()) names.push_back(r.name);
  return names;
}

}  // namespace app_lib::api
