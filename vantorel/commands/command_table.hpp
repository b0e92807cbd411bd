#pragma once

// The link commands as the dispatcher registers them: each reads its arguments from the call's
// JSON object (argument errors worded as the dispatcher words them) and runs its body.

#include <functional>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "app/command_call.hpp"
#include "commands/serial_gate.hpp"

namespace ovtools::api {

struct LinkCommand {
  std::string_view name;
  // Quick commands answer in place; the others run as one task on the shared runtime.
  std::function<app::CommandResult(app::AppHandle&, SerialGate&, const app::Json&)> quick;
  std::function<boost::asio::awaitable<app::CommandResult>(app::AppHandle&, SerialGate&, const app::Json&)> task;
};

// transport_connect, transport_disconnect, transport_send, transport_status,
// get_serial_connection_info, get_serial_ports, scan_serial_auto_detect_stream,
// cancel_serial_auto_detect.
std::span<const LinkCommand> link_commands();
const LinkCommand* find_link_command(std::string_view name);

}  // namespace ovtools::api
