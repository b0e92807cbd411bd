#pragma once

// The link commands as rows of the command table: names, run modes, argument keys and the
// injected state. The table takes them over as they stand:
//
//   for (const CommandRow& r : link_command_rows()) rows.push_back(r);
//
// (and src/api links vantorel_commands).

#include <cstdint>
#include <string>
#include <vector>

#include "api/dispatcher.hpp"
#include "api/safe_serial_commands.hpp"
#include "commands/serial_auto_detect.hpp"
#include "commands/transport_commands.hpp"
#include "serial/listing.hpp"

namespace app_lib::api {

inline std::vector<CommandRow> link_command_rows() {
  using vantorel::transport::SerialConfig;
  return {
      task("transport_connect", transport_connect, arg<TransportConfig>("config"), inject::app_handle,
           inject::startup),
      task("transport_disconnect", transport_disconnect, opt<DataSource>("source"), inject::startup),
      task("transport_send", transport_send, arg<std::string>("data"), arg<bool>("sendHex"), opt<DataSource>("source"),
           inject::app_handle, inject::startup),
      task("transport_status", transport_status, opt<DataSource>("source")),
      task("get_serial_connection_info", get_serial_connection_info),
      in_place("get_serial_ports",
               [](RovalineSerialStartup& s) { return get_serial_ports(s, &vantorel::serial::list_ports); },
               inject::startup),
      in_place("scan_serial_auto_detect_stream", scan_serial_auto_detect_stream, arg<SerialConfig>("config"),
               opt<std::vector<std::string>>("preferredPorts"), opt<std::vector<std::uint32_t>>("preferredBauds"),
               opt<std::uint64_t>("maxConcurrency"), inject::app_handle, inject::startup),
      in_place("cancel_serial_auto_detect", cancel_serial_auto_detect),
  };
}

}  // namespace app_lib::api
