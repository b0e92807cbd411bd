#pragma once
// The HTTP side of the browser service: the listener on the loopback address, one coroutine per
// keep-alive connection, the router between the relay and the asset route, and the graceful
// shutdown.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "browser_service/session.hpp"

namespace app_lib::browser_service {

struct ServerLimits {
  // How long open connections may take to finish their current response after a stop.
  std::chrono::milliseconds drain_limit{std::chrono::seconds(2)};
  // A keep-alive connection whose last request carried the token is closed when its next
  // request does not arrive (or its header takes) this long. The browser page polls every
  // 250 ms, so its connection never waits that long.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(15)};
  // The same for a connection that has not shown the token: a fresh one, or one that only
  // fetched assets.
  std::chrono::milliseconds untrusted_idle_timeout{std::chrono::seconds(5)};
  // Time for reading one request body and for writing one response.
  std::chrono::milliseconds transfer_timeout{std::chrono::seconds(30)};
  // How long a connection that refused a body keeps reading (and dropping) it before closing.
  std::chrono::milliseconds linger_timeout{std::chrono::seconds(2)};
  // Open connections at most; a browser opens a handful. At the cap a new connection takes the
  // place of an idle one, or of one whose request lacks the token; only when every connection
  // serves an authorized request is it refused, with a 503.
  std::size_t max_connections = 128;
  // Refused connections waiting at once for their 503 to be read; beyond that a refused
  // connection is closed unanswered.
  std::size_t max_refusals = 16;
  std::chrono::milliseconds refusal_linger{std::chrono::milliseconds(500)};
};

// The body of the 503 that refuses a connection at the cap.
inline constexpr std::string_view too_many_connections_text = "Too many connections to the browser service";

class Connection;

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Where the next connection runs: an executor that never runs two of its handlers at once (a
  // strand, or an event loop of one thread); called on the server's strand.
  using ExecutorSource = std::function<boost::asio::any_io_executor()>;

  // The acceptor is bound and listening already; its executor (a strand) becomes the server's.
  // Every connection runs on the executor `executors` gives it.
  Server(ExecutorSource executors, boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<Session> session,
         ServerLimits limits);

  void start();

  // Stops accepting, closes idle connections, lets busy ones finish their response, and closes
  // what is left once the drain limit has passed. Callable from any thread, more than once.
  void shutdown();

  // Completes once the server has ended: every connection closed, or the drain limit passed.
  boost::asio::awaitable<void> wait();

 private:
  friend class Connection;
  struct Tracked {
    std::shared_ptr<Connection> connection;
    bool evicted = false;  // told to close to make room; no longer counted
  };

  boost::asio::awaitable<void> accept_loop();
  // Closes the connection that can best give up its place; false when every one is busy with an
  // authorized request.
  bool make_room();
  void refuse(boost::asio::ip::tcp::socket socket);
  void on_shutdown();
  void on_connection_ended(std::uint64_t id);
  void finish_if_drained();
  void finish();

  ExecutorSource executors_;
  // Everything below is touched only on the strand.
  boost::asio::any_io_executor strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Session> session_;
  ServerLimits limits_;
  std::unordered_map<std::uint64_t, Tracked> connections_;
  std::size_t evicted_ = 0;
  std::size_t refusing_ = 0;
  std::size_t refused_unreported_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_refusal_report_;
  std::uint64_t next_id_ = 0;
  bool accepting_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  boost::asio::steady_timer drain_timer_;
  // Closed when the server has ended; a closed channel completes every wait at once.
  std::shared_ptr<boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>> ended_;
};

}  // namespace app_lib::browser_service
