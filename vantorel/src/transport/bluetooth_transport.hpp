#pragma once

// The Bluetooth LE link behind the Transport interface. It adds no connection logic: the one
// connected peripheral, its characteristics and the notification queue are the state of the
// Bluetooth services; the transport writes through it, runs the read loop over it and closes the
// link through its disconnect.

#include <atomic>
#include <chrono>
#include <memory>

#include "vantorel/async/sync.hpp"
#include "vantorel/bluetooth/services.hpp"
#include "vantorel/transport/transport.hpp"

namespace vantorel::transport {

inline constexpr char kBluetoothTransportLogTarget[] = "vantorel::transport::bluetooth_transport";
inline constexpr std::chrono::milliseconds kBluetoothConnectLimit{12000};
inline constexpr std::chrono::milliseconds kBluetoothCleanupLimit{3500};
inline constexpr std::chrono::milliseconds kBluetoothCloseLimit{2500};
// Longest pause between two turns of the read loop; a notification ends the pause at once.
inline constexpr std::chrono::milliseconds kBluetoothPollInterval{30};

class BluetoothTransport final : public Transport {
 public:
  // The services outlive the link.
  explicit BluetoothTransport(bluetooth::BluetoothServices& services) : bt_(services) {}

  boost::asio::awaitable<void> start_read_loop(DataCallback on_data, StatusCallback on_status) override;
  boost::asio::awaitable<TransportResult<>> write_data(std::vector<std::uint8_t> bytes) override;
  boost::asio::awaitable<void> close() override;
  bool is_open() const override { return connected_->load(); }

 private:
  bluetooth::BluetoothServices& bt_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint32_t>> seq_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<async::AsyncMutex> task_mutex_ = std::make_shared<async::AsyncMutex>();
  async::Task task_;  // under task_mutex_
};

// How long a connect waits at the automation time scale (above 0, at most 1; 1 but under
// automation): the program's own time runs that much faster, so its texts keep naming
// kBluetoothConnectLimit.
std::chrono::milliseconds bluetooth_connect_wait(double time_scale);

// The registry's Bluetooth branch: connects within kBluetoothConnectLimit (at `time_scale`),
// cleans up after a failure or time-out, and gives the new link to register.
boost::asio::awaitable<TransportResult<TransportPtr>> open_bluetooth_link(bluetooth::BluetoothServices& services,
                                                                         BluetoothConnectConfig config,
                                                                         double time_scale = 1.0);

}  // namespace vantorel::transport
