#include "vantorel/transport/api.hpp"

#include "vantorel/transport/manager.hpp"

namespace vantorel::transport {

namespace asio = boost::asio;

asio::awaitable<TransportResult<>> TransportApi::connect(TransportConfig config) {
  auto& reg = TRANSPORT_MANAGER();
  auto guard = co_await reg.lock.write();
  co_return co_await reg.manager.connect(std::move(config));
}

asio::awaitable<TransportResult<>> TransportApi::disconnect(std::optional<DataSource> source) {
  auto& reg = TRANSPORT_MANAGER();
  auto guard = co_await reg.lock.write();
  co_return co_await reg.manager.disconnect(source);
}

asio::awaitable<TransportResult<>> TransportApi::send(std::vector<std::uint8_t> bytes,
                                                     std::optional<DataSource> source) {
  auto& reg = TRANSPORT_MANAGER();
  auto guard = co_await reg.lock.read();
  auto link = reg.manager.get_transport(source);
  if (!link || !link->is_open()) co_return std::unexpected(TransportError::not_initialized());
  co_return co_await link->write_data(std::move(bytes));
}

asio::awaitable<std::optional<DataSource>> TransportApi::get_source() {
  auto& reg = TRANSPORT_MANAGER();
  auto guard = co_await reg.lock.read();
  co_return reg.manager.active_source();
}

asio::awaitable<bool> TransportApi::is_connected(std::optional<DataSource> source) {
  auto& reg = TRANSPORT_MANAGER();
  auto guard = co_await reg.lock.read();
  auto link = reg.manager.get_transport(source);
  co_return link && link->is_open();
}

}  // namespace vantorel::transport
