#include "api/command_table.hpp"

#include "api/host_commands.hpp"
#include "browser_service/commands.hpp"
#include "commands/link_command_rows.hpp"
#include "api/safe_serial_commands.hpp"

namespace app_lib::api {

using ovtools::browser_service::BrowserService;

std::span<const CommandRow> command_table() {
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> r = {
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

      // The browser service and its call relay.
      task("start_browser_service",
           [](ovtools::app::AppHandle& app, BrowserService& service) -> std::expected<Json, std::string> {
             auto status = ovtools::browser_service::start_browser_service(app, service);
             if (!status) return std::unexpected(std::move(status.error()));
             return ovtools::browser_service::to_json(*status);
           },
           inject::app, inject::state),
      task("stop_browser_service",
           [](std::shared_ptr<ovtools::app::AppHandle> app,
              std::shared_ptr<BrowserService> service) -> boost::asio::awaitable<Json> {
             co_return ovtools::browser_service::to_json(
                 co_await ovtools::browser_service::stop_browser_service(*app, *service));
           },
           inject::app, inject::state),
      in_place("browser_service_status",
               [](BrowserService& service) {
                 return ovtools::browser_service::to_json(ovtools::browser_service::browser_service_status(service));
               },
               inject::state),
      in_place("complete_browser_request",
               [](BrowserService& service, const std::string& id, Json result) {
                 ovtools::browser_service::complete_browser_request(service, id, std::move(result));
               },
               inject::state, arg<std::string>("id"), arg<Json>("result")),

      // Bluetooth, OTA, Modbus and gateway commands join here with their modules.
    };
    // The link layer: transport, port listing and auto-detect commands.
    for (CommandRow& row : link_command_rows()) r.push_back(std::move(row));
    return r;
  }();
  return rows;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const CommandRow& r : command_table()) names.push_back(r.name);
  return names;
}

}  // namespace app_lib::api
