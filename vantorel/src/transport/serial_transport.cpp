/*
 * Passes every link operation on to the shared SerialManager while holding one coroutine mutex, so
 * operations started through this object take turns. The open flag sits outside that mutex and
 * changes on a successful open and on close.
 */
#include "vantorel/transport/serial_transport.hpp"

namespace vantorel::transport {

namespace asio = boost::asio;

SerialTransport::SerialTransport(std::shared_ptr<serial::SerialManager> manager)
    : manager_(std::move(manager)) {}

asio::awaitable<app_lib::base::Result<void>> SerialTransport::open() {
  auto guard = co_await mutex_.lock();
  auto opened = co_await manager_->open();
  if (opened) open_ = true;
  co_return opened;
}

asio::awaitable<void> SerialTransport::start_read_loop(DataCallback on_data, StatusCallback on_status) {
  auto guard = co_await mutex_.lock();
  co_await manager_->start_read_loop(std::move(on_data), std::move(on_status));
}

asio::awaitable<TransportResult<>> SerialTransport::write_data(std::vector<std::uint8_t> bytes) {
  auto guard = co_await mutex_.lock();
  auto written = co_await manager_->write_data(bytes);
  if (!written) co_return std::unexpected(TransportError::send(written.error().text));
  co_return TransportResult<>{};
}

asio::awaitable<void> SerialTransport::close() {
  // Cleared before waiting for the mutex, so is_open() already answers false while a write still
  // holds the lock.
  open_ = false;
  auto guard = co_await mutex_.lock();
  co_await manager_->close();
}

}  // namespace vantorel::transport
