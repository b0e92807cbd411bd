#pragma once

// The start/stop guard of one spawned TCP server: at most one runs; a start binds the listener
// and spawns the server task, a stop signals it and waits until it has ended, so that after a
// stop nothing serves any more and the port can be bound again at once.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"
#include "vantorel/async/sync.hpp"

namespace app_lib::tools {

using Unit = base::Result<void>;

class TcpServerLifecycle {
 public:
  // The server task gets the bound listener (on the task's strand) and the stop signal; it
  // returns once it has stopped serving, every connection it accepted closed.
  using ServerTask = std::function<boost::asio::awaitable<void>(
      boost::asio::ip::tcp::acceptor, std::shared_ptr<vantorel::async::AsyncEvent> stop)>;

  // Errors: "Server is already running", "Failed to bind to {address_text}: {e}". The listener
  // and the task run on a strand of `executor`.
  boost::asio::awaitable<Unit> start(boost::asio::ip::tcp::endpoint address, std::string address_text,
                                     ServerTask task, boost::asio::any_io_executor executor);
  // Errors: "Server is not running", "Modbus server shutdown failed: {e}".
  boost::asio::awaitable<Unit> stop();
  // Where the running server listens; none when it is stopped or ended by itself.
  boost::asio::awaitable<std::optional<boost::asio::ip::tcp::endpoint>> running_at();

 private:
  struct RunningServer {
    vantorel::async::Task task;
    std::shared_ptr<vantorel::async::AsyncEvent> stop;
    boost::asio::ip::tcp::endpoint bound;
  };
  // Starts and stops are serialized, the wait for a stopping task included.
  vantorel::async::AsyncMutex mutex_;
  std::optional<RunningServer> slot_;  // touched only under mutex_
};

}  // namespace app_lib::tools
