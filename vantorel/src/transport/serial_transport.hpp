#pragma once

// A serial port behind the Transport interface.

#include <atomic>
#include <memory>

#include "vantorel/async/sync.hpp"
#include "vantorel/serial/manager.hpp"
#include "vantorel/transport/transport.hpp"

namespace vantorel::transport {

class SerialTransport final : public Transport {
 public:
  explicit SerialTransport(std::shared_ptr<serial::SerialManager> manager);

  // Opens the managed port; errors are "打开串口失败: " and the service's text.
  boost::asio::awaitable<app_lib::base::Result<void>> open();

  boost::asio::awaitable<void> start_read_loop(DataCallback on_data, StatusCallback on_status) override;
  boost::asio::awaitable<TransportResult<>> write_data(std::vector<std::uint8_t> bytes) override;
  boost::asio::awaitable<void> close() override;
  // An open flag rather than the manager lock: a write in progress must not make the link look
  // closed.
  bool is_open() const override { return open_.load(); }

  const std::shared_ptr<serial::SerialManager>& manager() const { return manager_; }

 private:
  async::AsyncMutex mutex_;  // held around every manager operation
  std::shared_ptr<serial::SerialManager> manager_;
  std::atomic<bool> open_{false};
};

}  // namespace vantorel::transport
