#pragma once

// One managed serial port: open with the requested framing, a framed read loop (a reader task
// and a line assembler task joined by a bounded queue), writes, close.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vantorel/async/sync.hpp"
#include "vantorel/serial/services.hpp"
#include "vantorel/serial/stream.hpp"
#include "vantorel/serial/types.hpp"
#include "vantorel/transport/transport.hpp"

namespace vantorel::serial {

inline constexpr std::size_t kReadChunkBytes = 5120;
inline constexpr std::size_t kChunkQueueCapacity = 100;
inline constexpr std::chrono::milliseconds kIdleInterval{50};

class SerialManager {
 public:
  // The services outlive the manager and its read loop.
  SerialManager(SerialServices& serial, SerialPortState state);
  // A manager let go without close (its link was lost) stops its reader and closes the port;
  // the assembler delivers what it still holds and ends by itself.
  ~SerialManager();
  SerialManager(const SerialManager&) = delete;
  SerialManager& operator=(const SerialManager&) = delete;

  // Errors: "打开串口失败: " and the service's text.
  boost::asio::awaitable<app_lib::base::Result<void>> open();
  // Returns once both tasks have started.
  boost::asio::awaitable<void> start_read_loop(transport::DataCallback on_data,
                                               transport::StatusCallback on_status);
  boost::asio::awaitable<IoResult<>> write_data(std::span<const std::uint8_t> bytes);
  boost::asio::awaitable<void> close();

  const SerialPortState& port_state() const { return port_state_; }
  const SerialCfg& cfg() const { return cfg_; }
  // The open port, for tests and diagnostics.
  StreamPtr stream() const;
  // Whether the reader task still runs (it ends by itself when the port fails).
  bool reading() const;

  struct Queue;  // between the reader and the assembler

 private:
  SerialServices& serial_;
  boost::asio::any_io_executor ex_;
  SerialPortState port_state_;
  SerialCfg cfg_;
  mutable std::mutex slots_mutex_;  // guards the three slots below
  StreamPtr stream_;
  async::Task reader_task_;
  async::Task assembler_task_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace vantorel::serial
