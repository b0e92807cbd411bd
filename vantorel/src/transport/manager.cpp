#include "vantorel/transport/manager.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "vantorel/serial/manager.hpp"
#include "vantorel/serial/stream.hpp"
#include "vantorel/transport/bluetooth_transport.hpp"
#include "vantorel/transport/serial_transport.hpp"

namespace vantorel::transport {

namespace asio = boost::asio;
namespace log = app_lib::base::log;

TransportPtr TransportManager::get_transport(std::optional<DataSource> source) const {
  const auto t = target(source);
  if (!t) return nullptr;
  auto it = links_.find(*t);
  return it == links_.end() ? nullptr : it->second;
}

void TransportManager::set_transport(DataSource source, TransportPtr transport) {
  // A link already registered for the source is dropped here without being closed, so connect
  // closes it beforehand.
  links_[source] = std::move(transport);
  active_ = source;
}

void TransportManager::clear_transport_source(DataSource source) {
  links_.erase(source);
  // Removing an inactive source leaves the active one alone. Otherwise a remaining link takes
  // over; the map is unordered, so with several left the choice is arbitrary.
  if (active_ == source) {
    if (links_.empty())
      active_.reset();
    else
      active_ = links_.begin()->first;
  }
}

bool TransportManager::clear_transport_source_if(DataSource source, const Transport* which) {
  auto it = links_.find(source);
  if (it == links_.end() || it->second.get() != which) return false;
  clear_transport_source(source);
  return true;
}

asio::awaitable<TransportResult<>> TransportManager::close_registered(DataSource source) {
  // at() throws for an absent source, so both callers check contains() first. The copied pointer
  // keeps the link alive for the close task.
  auto link = links_.at(source);
  // The close runs as a task of its own so that a close that overruns the limit goes on in the
  // background while the link stays registered.
  // (Lambdas and braced temporaries stay out of co_await expressions throughout: g++ 12
  // destroys such temporaries twice.)
  const auto ex = co_await asio::this_coro::executor;
  auto close_link = [link]() -> asio::awaitable<void> { co_await link->close(); };
  auto closing = async::Task::spawn(ex, close_link);
  const bool closed = co_await closing.join_for(kCloseLimit);
  if (!closed) {
    const auto message = fmt::format("{} close timeout({}ms); transport remains owned",
                                     debug_name(source), kCloseLimit.count());
    log::error(kManagerLogTarget, "TransportManager: {}", message);
    co_return std::unexpected(TransportError::other(message, TransportError::Code::Timeout));
  }
  // Reached only after a close in time, so a source that timed out still has its link and the next
  // connect or disconnect tries the close again.
  clear_transport_source(source);
  log::info(kManagerLogTarget, "TransportManager: {} 连接已断开", debug_name(source));
  co_return TransportResult<>{};
}

asio::awaitable<TransportResult<>> TransportManager::connect(TransportConfig config) {
  if (links_.contains(config.source)) {
    auto closed = co_await close_registered(config.source);
    if (!closed) co_return closed;
  }
  switch (config.source) {
    case DataSource::WiFi:
    case DataSource::Http:
      co_return std::unexpected(TransportError::other("暂不支持此数据源类型", TransportError::Code::Unsupported));
    case DataSource::Serial: {
      if (!config.serial)
        co_return std::unexpected(TransportError::connection("Missing serial config", TransportError::Code::InvalidArgument));
      const auto& s = *config.serial;
      // Blank as the port opens: the same trimming, Unicode white space included.
      if (serial::normalize_port_name(s.port).empty())
        co_return std::unexpected(TransportError::connection("串口端口不能为空", TransportError::Code::InvalidArgument));
      serial::SerialPortState state{s.port, s.baud, s.data_bits, s.stop_bits, s.parity_bits, false};
      auto manager = std::make_shared<serial::SerialManager>(serial_, std::move(state));
      auto transport = std::make_shared<SerialTransport>(manager);
      auto opened = co_await transport->open();
      if (!opened) co_return std::unexpected(TransportError::connection(opened.error().text, opened.error().code));
      set_transport(DataSource::Serial, std::move(transport));
      log::info(kManagerLogTarget, "TransportManager: 串口连接成功");
      co_return TransportResult<>{};
    }
    case DataSource::Bluetooth: {
      log::info(kManagerLogTarget, "TransportManager: 蓝牙连接开始");
      if (!config.bluetooth)
        co_return std::unexpected(
            TransportError::connection("Missing bluetooth config", TransportError::Code::InvalidArgument));
      BluetoothConnector connector =
          connector_ ? connector_ : BluetoothConnector([&bt = bluetooth_, scale = time_scale_](BluetoothConnectConfig c) {
            return open_bluetooth_link(bt, std::move(c), scale);
          });
      auto link = co_await connector(std::move(*config.bluetooth));
      if (!link) co_return std::unexpected(link.error());
      set_transport(DataSource::Bluetooth, std::move(*link));
      log::info(kManagerLogTarget, "TransportManager: 蓝牙连接成功");
      co_return TransportResult<>{};
    }
  }
  co_return std::unexpected(TransportError::other("暂不支持此数据源类型", TransportError::Code::Unsupported));
}

asio::awaitable<TransportResult<>> TransportManager::disconnect(std::optional<DataSource> source) {
  const auto t = target(source);
  if (!t) {
    log::info(kManagerLogTarget, "TransportManager: 全部连接已断开");
    co_return TransportResult<>{};
  }
  // A named source without a link is already in the wanted state: success, with no log line.
  if (!links_.contains(*t)) co_return TransportResult<>{};
  co_return co_await close_registered(*t);
}

}  // namespace vantorel::transport
