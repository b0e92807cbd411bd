#pragma once

// Shared by the link library's tests: running coroutines to completion, a recording application
// handle, a fake safe-startup gate and a log capture.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"

namespace vantorel::testing {

// Runs the coroutine on the shared runtime and waits for its result.
template <typename T>
T run(boost::asio::awaitable<T> a) {
  return boost::asio::co_spawn(app_lib::base::runtime_executor(), std::move(a), boost::asio::use_future).get();
}
inline void run(boost::asio::awaitable<void> a) {
  boost::asio::co_spawn(app_lib::base::runtime_executor(), std::move(a), boost::asio::use_future).get();
}

struct Event {
  std::string name;
  app_lib::base::Json payload;
};

class RecordingApp final : public app_lib::base::AppHandle {
 public:
  void emit(std::string_view event, const app_lib::base::Json& payload) override;
  void emit_to(std::string_view, std::string_view event, const app_lib::base::Json& payload) override {
    emit(event, payload);
  }
  bool has_window(std::string_view) override { return true; }
  std::expected<void, std::string> show_window(std::string_view) override { return {}; }
  std::expected<void, std::string> close_window(std::string_view) override { return {}; }
  const app_lib::base::AppPaths& paths() const override { return paths_; }
  std::expected<void, std::string> open_directory(const std::filesystem::path&) override { return {}; }
  void run_on_main(std::function<void()> fn) override { fn(); }

  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  // Waits until pred holds for the events so far; false after the limit.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
  bool wait_for_count(std::string_view name, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  app_lib::base::AppPaths paths_;
};

struct LogLine {
  app_lib::base::log::Level level;
  std::string target;
  std::string message;
};

// Collects log records while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  bool contains(std::string_view text) const;
  std::size_t count(std::string_view text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Hex text to bytes (test data only).
std::vector<std::uint8_t> bytes_of(std::string_view hex);
std::vector<std::uint8_t> bytes(std::string_view text);

}  // namespace vantorel::testing
