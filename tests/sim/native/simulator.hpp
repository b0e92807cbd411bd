#pragma once

// A simulated field device on a pseudo-terminal. The program under test opens port(); the
// simulator owns the master side, reads back the line settings the program set, answers through
// its profile, can pace what it sends to the line rate and can hang up.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/native/line.hpp"
#include "sim/native/profile.hpp"

namespace sim::native {

struct SimulatorOptions {
  std::string link;  // a symlink to create for the port (empty: none)
  // Send at the rate the line would carry (baud / bits per character) instead of at once.
  bool pace = false;
};

class DeviceSimulator {
 public:
  using Options = SimulatorOptions;

  explicit DeviceSimulator(std::unique_ptr<Profile> profile, Options options = Options());
  ~DeviceSimulator();  // stops the device thread, closes the pty
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  // The device path the program opens (the symlink when one was asked for).
  const std::string& port() const { return port_; }
  const std::string& slave_path() const { return slave_path_; }

  // What the program set on the line right now.
  Line line() const;
  // The settings in force each time the program sent something, oldest first.
  std::vector<Line> lines_seen() const;

  void send(std::vector<std::uint8_t> bytes);
  // Lines of printable text of `total` bytes in all, each ending in CR LF.
  void send_lines(std::size_t total);
  // Closes the master: the program's reads see a hang-up; nothing more is sent or received.
  void hang_up();

  std::uint64_t bytes_sent() const { return sent_.load(); }
  std::uint64_t bytes_received() const { return received_.load(); }
  std::vector<std::uint8_t> received() const;
  bool output_pending() const;

  // Polls until pred holds or the limit passes.
  static bool wait_until(const std::function<bool()>& pred,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

 private:
  void run();
  void write_some();

  std::unique_ptr<Profile> profile_;
  Options options_;
  int master_ = -1;
  int slave_ = -1;  // held open so the master does not see a hang-up between the program's opens
  int wake_[2] = {-1, -1};
  std::string slave_path_;
  std::string port_;

  mutable std::mutex mutex_;
  std::deque<std::uint8_t> outgoing_;
  std::vector<std::uint8_t> received_bytes_;
  std::vector<Line> lines_seen_;
  std::chrono::steady_clock::time_point pace_start_{};
  std::uint64_t paced_sent_ = 0;
  bool hung_up_ = false;

  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim::native
