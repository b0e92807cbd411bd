#pragma once

// The Modbus TCP server of the toolbox: MBAP framing, one task per accepted connection, all
// answering from SERVER_STORAGE, under the process-wide start/stop guard SERVER_LIFECYCLE.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/app_handle.hpp"
#include "tools/modbus_store.hpp"
#include "tools/tcp_server_lifecycle.hpp"

namespace app_lib::tools {

inline constexpr char kModbusTcpLogTarget[] = "app_lib::tools::modbus_tcp";

// An MBAP length counts the unit id and the PDU; anything outside this closes the connection.
inline constexpr std::size_t max_mbap_length = 1 + modbus::max_pdu_bytes;

TcpServerLifecycle& SERVER_LIFECYCLE();

// The one thread on which the server's listener and connections run: handing each request
// between the shared runtime's threads costs more than answering it.
boost::asio::any_io_executor server_io_executor();

// The whole MBAP frames at the front of `bytes`, each answered by `service` into `out` under its
// request's header: the bytes they took, and the complaint about a bad header when one stops the
// reading (the frames before it are answered all the same).
struct MbapFrames {
  std::size_t used = 0;
  std::optional<std::string> bad_header;
};
MbapFrames answer_mbap_frames(std::span<const std::uint8_t> bytes, const ModbusService& service, modbus::Bytes& out);

// Serves one accepted connection until the peer closes it, an error occurs or the task is
// cancelled; each response carries the header of its request.
boost::asio::awaitable<void> serve_modbus_tcp_connection(boost::asio::ip::tcp::socket socket, ModbusService service);

// Listens on 0.0.0.0:port. Errors as TcpServerLifecycle::start.
boost::asio::awaitable<Unit> start_modbus_tcp_server(std::shared_ptr<base::AppHandle> app, std::uint16_t port);
boost::asio::awaitable<Unit> stop_modbus_tcp_server();

}  // namespace app_lib::tools
