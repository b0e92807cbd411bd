#pragma once
// The HTTP side of the browser service: the listener on the loopback address, one coroutine per
// keep-alive connection, the router between the relay and the asset route, and the graceful
// shutdown.

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "browser_service/session.hpp"

namespace app_lib::browser_service {

struct ServerLimits {
  // How long open connections may take to finish their current response after a stop.
  std::chrono::milliseconds drain_limit{std::chrono::seconds(2)};
  // An idle keep-alive connection, or one that sends its header this slowly, is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // Time for reading one request body and for writing one response.
  std::chrono::milliseconds transfer_timeout{std::chrono::seconds(30)};
  // How long a connection that refused a body keeps reading (and dropping) it before closing.
  std::chrono::milliseconds linger_timeout{std::chrono::seconds(2)};
  // Connections beyond this many are closed at once; a browser opens a handful.
  std::size_t max_connections = 128;
};

class Connection;

class Server : public std::enable_shared_from_this<Server> {
 public:
  // The acceptor is bound and listening already; its executor (a strand) becomes the server's.
  // Every connection gets a strand of its own on `executor`.
  Server(boost::asio::any_io_executor executor, boost::asio::ip::tcp::acceptor acceptor,
         std::shared_ptr<Session> session, ServerLimits limits);

  void start();

  // Stops accepting, closes idle connections, lets busy ones finish their response, and closes
  // what is left once the drain limit has passed. Callable from any thread, more than once.
  void shutdown();

  // Completes once the server has ended: every connection closed, or the drain limit passed.
  boost::asio::awaitable<void> wait();

 private:
  friend class Connection;
  boost::asio::awaitable<void> accept_loop();
  void on_shutdown();
  void on_connection_ended(std::uint64_t id);
  void finish_if_drained();
  void finish();

  boost::asio::any_io_executor executor_;
  // Everything below is touched only on the strand.
  boost::asio::any_io_executor strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Session> session_;
  ServerLimits limits_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  std::uint64_t next_id_ = 0;
  bool accepting_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  boost::asio::steady_timer drain_timer_;
  // Closed when the server has ended; a closed channel completes every wait at once.
  std::shared_ptr<boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>> ended_;
};

}  // namespace app_lib::browser_service
