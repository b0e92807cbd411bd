/*
 * Keeps at most one TCP server task in slot_. start binds and listens before it spawns, so a bind
 * error reaches the caller and leaves slot_ empty; the acceptor then moves into the task, which
 * runs on its own strand. stop sets the shared event and joins the task. A task that ended by
 * itself stays in slot_ until the next start or stop joins it.
 */
#include "tools/tcp_server_lifecycle.hpp"

#include <fmt/format.h>

#include "base/private_socket.hpp"


namespace app_lib::tools {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<Unit> TcpServerLifecycle::start(tcp::endpoint address, std::string address_text, ServerTask task,
                                                asio::any_io_executor executor) {
  auto guard = co_await mutex_.lock();
  if (slot_ && !slot_->task.done()) co_return base::fail(base::ErrorCode::AlreadyRunning, "Server is already running");
  if (slot_) {
    // A server that ended by itself (an accept failure): collect it, whatever its outcome.
    co_await slot_->task.join();
    slot_.reset();
  }

  auto strand = asio::make_strand(executor);
  tcp::acceptor acceptor(strand);
  boost::system::error_code ec;
  const auto fail = [&] {
    return base::fail(base::ErrorCode::Io, fmt::format("Failed to bind to {}: {}", address_text, ec.message()));
  };
  if (base::open_private(acceptor, address.protocol(), ec); ec) co_return fail();
  // Lets an immediate restart bind while the last run's closed connections sit in TIME_WAIT;
  // a port another socket listens on stays refused.
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) co_return fail();
  if (acceptor.bind(address, ec); ec) co_return fail();
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) co_return fail();

  // Asked from the socket, not copied from address: with port 0 the system picks the port, and
  // running_at has to report that one.
  const auto bound = acceptor.local_endpoint(ec);
  auto stop = std::make_shared<vantorel::async::AsyncEvent>();
  auto spawned = vantorel::async::Task::spawn_on(
      strand, [task = std::move(task), acceptor = std::move(acceptor), stop]() mutable {
        return task(std::move(acceptor), stop);
      });
  slot_ = RunningServer{std::move(spawned), std::move(stop), bound};
  co_return Unit{};
}

asio::awaitable<std::optional<tcp::endpoint>> TcpServerLifecycle::running_at() {
  auto guard = co_await mutex_.lock();
  // A finished task can still sit in slot_, so a filled slot alone does not mean a running server.
  if (!slot_ || slot_->task.done()) co_return std::nullopt;
  co_return slot_->bound;
}

asio::awaitable<Unit> TcpServerLifecycle::stop() {
  auto guard = co_await mutex_.lock();
  if (!slot_) co_return base::fail(base::ErrorCode::NotRunning, "Server is not running");
  // Moving out of an optional leaves it engaged, hence the reset. It comes before the join, so a
  // task that failed still leaves the slot free.
  RunningServer server = std::move(*slot_);
  slot_.reset();
  server.stop->set();  // a task that ended already ignores it
  co_await server.task.join();
  if (auto failure = server.task.failure())
    co_return base::fail(base::ErrorCode::Internal,
                         fmt::format("Modbus server shutdown failed: {}", vantorel::async::describe(failure)));
  co_return Unit{};
}

}  // namespace app_lib::tools
