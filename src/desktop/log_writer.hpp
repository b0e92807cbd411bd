#pragma once

// The log writer behind the log facade: one file per local start date in the log directory,
// appended to, rotated at a size limit with every rotated file kept. Nothing is ever written to
// standard output or standard error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace app_lib::desktop {

inline constexpr std::uint64_t kLogFileSizeLimit = 20'971'520;  // 20 MiB

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Local wall-clock time in a strftime format.
std::string local_time_text(std::chrono::system_clock::time_point t, const char* format);

// Error, Warn and Info are written; Debug and Trace are dropped.
bool passes_level_filter(base::log::Level level);

// "[time][LEVEL][target] message", without the target bracket for page records ("webview:...").
std::string format_log_line(std::string_view time, base::log::Level level, std::string_view target,
                            std::string_view message);

struct LogFileSettings {
  std::filesystem::path dir;
  std::uint64_t size_limit = kLogFileSizeLimit;
  Clock clock = [] { return std::chrono::system_clock::now(); };
};

class LogWriter {
 public:
  // The file name is the local date now, "%Y-%m-%d.log"; a run that passes midnight keeps it.
  explicit LogWriter(LogFileSettings settings);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Safe from any thread; a record that cannot be written is dropped.
  void write(base::log::Level level, std::string_view target, std::string_view message);

  const std::filesystem::path& file() const { return file_; }

 private:
  void open_locked();
  void rotate_locked();

  LogFileSettings settings_;
  std::filesystem::path file_;
  std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Makes a LogWriter over `dir` the sink of the log facade.
std::shared_ptr<LogWriter> install_log_writer(const std::filesystem::path& dir);

}  // namespace app_lib::desktop
