#pragma once

// Port listing and the baud auto-detect sessions of the command layer, and the serial lease
// that serial tools take before they open a port of their own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/commands/link.hpp"
#include "base/app_handle.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"
#include "vantorel/async/sync.hpp"
#include "vantorel/transport/types.hpp"

namespace app_lib::api {

using safe_startup::RovalineSerialStartup;
using vantorel::transport::SerialConfig;

struct AutoDetectRequest {
  SerialConfig config;  // only the baud is used, as the preferred baud
  std::optional<std::vector<std::string>> preferred_ports;
  std::optional<std::vector<std::uint32_t>> preferred_bauds;
  std::optional<std::uint64_t> max_concurrency;
};

// Returns the new session id at once; the session runs as a background task (only in
// production mode; otherwise it completes as cancelled at once). Parameters in the order the
// dispatcher reads them.
std::uint64_t scan_serial_auto_detect_stream(SerialConfig config, std::optional<std::vector<std::string>> preferred_ports,
                                             std::optional<std::vector<std::uint32_t>> preferred_bauds,
                                             std::optional<std::uint64_t> max_concurrency,
                                             std::shared_ptr<base::AppHandle> app,
                                             const RovalineSerialStartup& startup,
                                             std::shared_ptr<vantorel::serial::SerialServices> serial);
void cancel_serial_auto_detect(vantorel::serial::SerialServices& serial);

// The session keeps the services alive while it runs.
boost::asio::awaitable<void> run_serial_auto_detect_session(std::shared_ptr<vantorel::serial::SerialServices> serial,
                                                            std::shared_ptr<base::AppHandle> app, std::uint64_t id,
                                                            AutoDetectRequest request);

// Ends a running session and waits, at most `limit`, until it has closed the ports it probes, so
// that a feature about to open a port of its own does not find it busy with the search. The
// permit, when it came in time, is for the caller to hold until its port is open (a session
// started meanwhile then finds that port taken and passes it by); empty when it did not.
boost::asio::awaitable<vantorel::async::Unlocker> end_serial_auto_detect(
    vantorel::serial::SerialServices& serial, std::chrono::steady_clock::duration limit = std::chrono::seconds(3));

// Held by a serial tool while its own port is open; gives the permit back when destroyed.
struct SerialToolLease {
  vantorel::async::Unlocker permit;
};
// Ends a running session, waits for the permit, and fails with "portBusy" (busy) while a serial
// link is open.
boost::asio::awaitable<base::Result<SerialToolLease>> acquire_serial_tool_lease(LinkState& links);

}  // namespace app_lib::api
