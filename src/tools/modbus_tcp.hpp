#pragma once

// The Modbus TCP server of the toolbox: MBAP framing, one task per accepted connection, all
// answering from the owner's SERVER_STORAGE, under its start/stop guard SERVER_LIFECYCLE.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/app_handle.hpp"
#include "tools/modbus_servers.hpp"
#include "tools/modbus_store.hpp"
#include "tools/tcp_server_lifecycle.hpp"

namespace app_lib::tools {

inline constexpr char kModbusTcpLogTarget[] = "app_lib::tools::modbus_tcp";

// An MBAP length counts the unit id and the PDU; anything outside this closes the connection.
inline constexpr std::size_t max_mbap_length = 1 + modbus::max_pdu_bytes;

// What keeps the server usable when peers misbehave or the process runs out of descriptors.
struct ModbusTcpLimits {
  // A connection that brings no byte (or takes none of an answer) for this long is closed.
  std::chrono::steady_clock::duration idle = std::chrono::seconds(60);
  // A failed accept waits before the next one, doubling from the first wait up to the longest.
  std::chrono::steady_clock::duration accept_retry_first = std::chrono::milliseconds(50);
  std::chrono::steady_clock::duration accept_retry_longest = std::chrono::seconds(1);
  // Bad connections after the first of each peer are only counted, in one line per interval.
  std::chrono::steady_clock::duration bad_connection_summary = std::chrono::minutes(1);
};

// The log of bad connections: the first one of each peer address is written as it is; later
// ones are counted and summed up by summarize(), so a peer that keeps failing adds one line a
// minute rather than one per connection.
class BadConnectionLog {
 public:
  void report(const std::string& peer, std::string_view what);
  // Writes the count since the last summary, if any.
  void summarize();

 private:
  // Past this many peers, new ones are counted like known ones.
  static constexpr std::size_t kMaxPeers = 1024;
  std::mutex mutex_;
  std::unordered_set<std::string> peers_;
  std::size_t counted_ = 0;  // since the last summary
};

// The whole MBAP frames at the front of `bytes`, each answered by `service` into `out` under its
// request's header: the bytes they took, and the complaint about a bad header when one stops the
// reading (the frames before it are answered all the same).
struct MbapFrames {
  std::size_t used = 0;
  std::optional<std::string> bad_header;
};
MbapFrames answer_mbap_frames(std::span<const std::uint8_t> bytes, const ModbusService& service, modbus::Bytes& out);

// Serves one accepted connection until the peer closes it, an error occurs, it stays idle for
// `idle` or the task is cancelled; each response carries the header of its request. Errors go
// to `errors`.
boost::asio::awaitable<void> serve_modbus_tcp_connection(boost::asio::ip::tcp::socket socket, ModbusService service,
                                                         std::chrono::steady_clock::duration idle,
                                                         BadConnectionLog& errors);

// Listens on 0.0.0.0:port. Errors as TcpServerLifecycle::start.
// The owner outlives the awaiting of each; a running server holds only its store.
boost::asio::awaitable<Unit> start_modbus_tcp_server(ModbusServers& servers, std::shared_ptr<base::AppHandle> app,
                                                     std::uint16_t port, ModbusTcpLimits limits = {});
boost::asio::awaitable<Unit> stop_modbus_tcp_server(ModbusServers& servers);
// The port the running server listens on; none when it is stopped or ended by itself.
boost::asio::awaitable<std::optional<std::uint16_t>> running_modbus_tcp_server_port(ModbusServers& servers);

}  // namespace app_lib::tools
