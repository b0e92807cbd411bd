#pragma once

// Bodies of the link commands and the per-source read loop that turns what a link reports into
// `transport_data` and `transport_status` events.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "commands/serial_gate.hpp"
#include "transport/types.hpp"

namespace ovtools::api {

inline constexpr char kApiLogTarget[] = "app_lib::api";

using vantorel::transport::DataSource;
using vantorel::transport::TransportConfig;
using Unit = std::expected<void, std::string>;

// Number of the next "tx" echo (first 1, wrapping).
extern std::atomic<std::uint32_t> TRANSPORT_TX_EVENT_ID;

struct SerialConnectionInfo {
  bool connected = false;
  std::optional<std::string> port;  // always null
  std::optional<std::uint32_t> baud;  // always null
};
nlohmann::ordered_json to_json(const SerialConnectionInfo& info);

// `app` must outlive the links: the read loops and sessions keep emitting through it.
boost::asio::awaitable<Unit> transport_connect(app::AppHandle& app, SerialGate& startup, TransportConfig config);
boost::asio::awaitable<Unit> transport_disconnect(SerialGate& startup, std::optional<DataSource> source);
boost::asio::awaitable<Unit> transport_send(app::AppHandle& app, SerialGate& startup, std::string data,
                                            bool send_hex, std::optional<DataSource> source);
boost::asio::awaitable<bool> transport_status(std::optional<DataSource> source);
boost::asio::awaitable<SerialConnectionInfo> get_serial_connection_info();

// Spawns the loop task on the shared runtime and returns at once; at most one loop per source.
void start_transport_read_loop(app::AppHandle& app, DataSource source);
boost::asio::awaitable<void> stop_transport_read_loop(std::optional<DataSource> source);
// The sources whose read loop is marked as running.
std::set<DataSource> transport_read_loops_running();

// Hex text to bytes after removing every space; errors are the decoder's message.
std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text);

}  // namespace ovtools::api
