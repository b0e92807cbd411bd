/*
 * Opens, reads, writes and closes the Bluetooth LE link on top of the shared services.
 * open_bluetooth_link runs the connect against a time limit and gives either a transport or, after
 * a clean-up, an error. start_read_loop then spawns a task that feeds the callbacks until the link
 * is lost or close() stops it. Task and transport share their flags and counter, and a new
 * transport reads as not open until the loop has stored its first status.
 */
#include "vantorel/transport/bluetooth_transport.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "vantorel/bluetooth/bluetooth.hpp"
#include "vantorel/bluetooth/gatt_choice.hpp"
#include "vantorel/transport/manager.hpp"
#include "vantorel/vantorel.hpp"

namespace vantorel::transport {

namespace asio = boost::asio;
namespace bt = vantorel::bluetooth;
namespace log = app_lib::base::log;

namespace {

// A failed status query counts as a link that is down, so read_loop ends on it as on a real loss.
asio::awaitable<bool> link_is_up(bt::BluetoothServices& services) {
  auto status = co_await bt::get_connection_status(services);
  co_return status && *status;
}

asio::awaitable<void> read_loop(bt::BluetoothServices& services, std::shared_ptr<std::atomic<bool>> running,
                                std::shared_ptr<std::atomic<bool>> connected,
                                std::shared_ptr<std::atomic<std::uint32_t>> seq, DataCallback on_data,
                                StatusCallback on_status) {
  bool last = co_await link_is_up(services);
  connected->store(last);
  (*on_status)(last);
  // A link reported lost is the loop's last act: nothing of it polls on or takes what belongs to
  // a later link.
  while (last && running->load()) {
    // Every notification queued since the last turn goes out, each as its own record.
    auto received = co_await bt::receive_all(services);
    if (received) {
      for (auto& bytes : *received) {
        // The counter belongs to the transport, so a loop started again on it goes on numbering
        // where the last one stopped; after 4294967295 it wraps to 0.
        const std::uint32_t number = seq->fetch_add(1);
        (*on_data)(std::move(bytes), vantorel::datatime_now(), number);
      }
    }
    // Asked after the queue was emptied, so the notifications taken in this turn reach on_data
    // before a loss is reported.
    const bool now = co_await link_is_up(services);
    if (now != last) {
      last = now;
      connected->store(now);
      (*on_status)(now);
      if (!now) break;
    }
    co_await bt::wait_for_received(services, kBluetoothPollInterval);
  }
  // Lets a later start_read_loop pass its check once this loop has ended by itself.
  running->store(false);
}

}  // namespace

asio::awaitable<void> BluetoothTransport::start_read_loop(DataCallback on_data, StatusCallback on_status) {
  // Test and set are one step: of two concurrent starts, one spawns the loop and the other returns
  // with its callbacks unused.
  if (running_->exchange(true)) co_return;
  const auto ex = co_await asio::this_coro::executor;
  // The closure holds copies of the shared atomics and not `this`, so the loop touches nothing of
  // the transport object itself.
  auto loop = [&services = bt_, running = running_, connected = connected_, seq = seq_, on_data = std::move(on_data),
               on_status = std::move(on_status)]() -> asio::awaitable<void> {
    co_await read_loop(services, running, connected, seq, on_data, on_status);
  };
  auto task = async::Task::spawn(ex, std::move(loop));
  auto guard = co_await task_mutex_->lock();
  task_ = std::move(task);
}

asio::awaitable<TransportResult<>> BluetoothTransport::write_data(std::vector<std::uint8_t> bytes) {
  auto sent = co_await bt::send_data(bt_, std::move(bytes));
  if (!sent) co_return std::unexpected(TransportError::send(std::move(sent.error().text), sent.error().code));
  co_return TransportResult<>{};
}

asio::awaitable<void> BluetoothTransport::close() {
  // Cleared before the wait for the mutex, so the loop can already leave at its next check.
  running_->store(false);
  {
    auto guard = co_await task_mutex_->lock();
    if (task_) task_.abort();
    task_ = {};
  }
  const auto ex = co_await asio::this_coro::executor;
  auto disconnect = [&services = bt_]() -> asio::awaitable<void> { (void)co_await bt::disconnect_device(services); };
  auto closing = async::Task::spawn(ex, std::move(disconnect));
  // At 2500 ms this limit is shorter than the registry's kCloseLimit of 3500 ms, which leaves
  // close() about a second to return before the registry gives up on it.
  if (!co_await closing.join_for(kBluetoothCloseLimit))
    log::warn(kBluetoothTransportLogTarget, "BluetoothTransport: disconnect timeout({}ms), force close state",
              kBluetoothCloseLimit.count());
  // Stored after a time-out too, so is_open() turns false even while the disconnect is still
  // pending.
  connected_->store(false);
}

namespace {

asio::awaitable<void> cleanup_bluetooth_attempt(bt::BluetoothServices& services) {
  const auto ex = co_await asio::this_coro::executor;
  auto disconnect = [&services]() -> asio::awaitable<void> { (void)co_await bt::disconnect_device(services); };
  auto cleaning = async::Task::spawn(ex, std::move(disconnect));
  if (!co_await cleaning.join_for(kBluetoothCleanupLimit))
    log::warn(kManagerLogTarget, "TransportManager: 蓝牙失败后清理超时({}ms)", kBluetoothCleanupLimit.count());
}

}  // namespace

std::chrono::milliseconds bluetooth_connect_wait(double time_scale) {
  // The negated range test also catches NaN, for which both comparisons are false.
  if (!(time_scale > 0 && time_scale <= 1)) time_scale = 1;
  const auto wait = std::chrono::round<std::chrono::milliseconds>(
      std::chrono::duration<double, std::milli>(static_cast<double>(kBluetoothConnectLimit.count()) * time_scale));
  // Keeps a tiny scale from giving no wait: 0.00001 makes 0.12 ms, which rounds to 0 and is raised
  // to 1 ms.
  return std::max(wait, std::chrono::milliseconds(1));
}

asio::awaitable<TransportResult<TransportPtr>> open_bluetooth_link(bt::BluetoothServices& services,
                                                                  BluetoothConnectConfig config, double time_scale) {
  log::info(kManagerLogTarget, "TransportManager: 蓝牙参数 device_id={} service_uuid={} rx={} tx={}",
            config.device_id, bt::debug_optional(config.service_uuid), bt::debug_optional(config.rx_characteristic_uuid),
            bt::debug_optional(config.tx_characteristic_uuid));
  bt::BluetoothConfig request{config.device_id, config.service_uuid, config.rx_characteristic_uuid,
                              config.tx_characteristic_uuid};
  // Shared with the connect task, which may still be unwinding when this frame has gone. It stays
  // empty unless connect_device returns.
  auto outcome = std::make_shared<std::optional<bt::Result<>>>();
  auto connect = [&services, request = std::move(request), outcome]() -> asio::awaitable<void> {
    *outcome = co_await bt::connect_device(services, request);
  };
  const auto ex = co_await asio::this_coro::executor;
  auto connecting = async::Task::spawn(ex, std::move(connect));
  if (!co_await connecting.join_for(bluetooth_connect_wait(time_scale))) {
    // At scale 1 this path can take 12000 + 500 + 3500 = 16000 ms before the caller gets its
    // error.
    connecting.abort();
    // The aborted connect hands its peripheral to the clean-up as it unwinds; wait for that.
    (void)co_await connecting.join_for(std::chrono::milliseconds(500));
    const auto text = fmt::format("蓝牙连接超时({}ms)", kBluetoothConnectLimit.count());
    log::error(kManagerLogTarget, "TransportManager: {}", text);
    co_await cleanup_bluetooth_attempt(services);
    co_return std::unexpected(TransportError::connection(text, TransportError::Code::Timeout));
  }
  if (!outcome->has_value()) {
    // The connect task ended by an exception: a fault, reported like a failed connect.
    const auto text = async::describe(connecting.failure());
    log::error(kManagerLogTarget, "TransportManager: 蓝牙底层连接失败: {}", text);
    co_await cleanup_bluetooth_attempt(services);
    co_return std::unexpected(TransportError::connection(text, TransportError::Code::Internal));
  }
  if (!**outcome) {
    const auto failure = (*outcome)->error();
    log::error(kManagerLogTarget, "TransportManager: 蓝牙底层连接失败: {}", failure.text);
    co_await cleanup_bluetooth_attempt(services);
    co_return std::unexpected(TransportError::connection(failure.text, failure.code));
  }
  co_return std::make_shared<BluetoothTransport>(services);
}

}  // namespace vantorel::transport
