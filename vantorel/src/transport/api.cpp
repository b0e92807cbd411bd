/*
 * Wraps the registry's operations in its lock: connect and disconnect take it for writing, while
 * send and the two queries share it for reading.
 */
#include "vantorel/transport/api.hpp"

#include "vantorel/transport/manager.hpp"

namespace vantorel::transport {

namespace asio = boost::asio;

asio::awaitable<TransportResult<>> TransportApi::connect(LockedTransportManager& reg, TransportConfig config) {
  // The guard lives in the coroutine frame, so the lock stays held across the awaited connect,
  // including the close of an older link; sends and queries wait that long.
  auto guard = co_await reg.lock.write();
  co_return co_await reg.manager.connect(std::move(config));
}

asio::awaitable<TransportResult<>> TransportApi::disconnect(LockedTransportManager& reg,
                                                           std::optional<DataSource> source) {
  auto guard = co_await reg.lock.write();
  co_return co_await reg.manager.disconnect(source);
}

asio::awaitable<TransportResult<>> TransportApi::send(LockedTransportManager& reg, std::vector<std::uint8_t> bytes,
                                                     std::optional<DataSource> source) {
  auto guard = co_await reg.lock.read();
  auto link = reg.manager.get_transport(source);
  // A source without a link and a link that is not open give the same error, so callers can't tell
  // them apart.
  if (!link || !link->is_open()) co_return std::unexpected(TransportError::not_initialized());
  co_return co_await link->write_data(std::move(bytes));
}

asio::awaitable<std::optional<DataSource>> TransportApi::get_source(LockedTransportManager& reg) {
  auto guard = co_await reg.lock.read();
  co_return reg.manager.active_source();
}

asio::awaitable<bool> TransportApi::is_connected(LockedTransportManager& reg, std::optional<DataSource> source) {
  auto guard = co_await reg.lock.read();
  auto link = reg.manager.get_transport(source);
  co_return link && link->is_open();
}

}  // namespace vantorel::transport
