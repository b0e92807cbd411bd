/*
 * Appends log records to a dated file and moves that file aside once the next line would pass the
 * size limit. write() filters by level and formats the line before taking the mutex; opening,
 * rotation and output happen under it. The functions ending in _locked expect the caller to hold
 * that mutex, and fd_ is -1 while no file is open.
 */
#include "desktop/log_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

namespace app_lib::desktop {

using base::log::Level;

std::string local_time_text(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  // strftime returns 0 when the text doesn't fit the buffer, which gives an empty string.
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

bool passes_level_filter(Level level) { return level == Level::Error || level == Level::Warn || level == Level::Info; }

namespace {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

// write() may take only part of the data or be interrupted by a signal, so the loop goes on with
// whatever is left.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string format_log_line(std::string_view time, Level level, std::string_view target, std::string_view message) {
  if (target.starts_with("webview:")) return fmt::format("[{}][{}] {}\n", time, level_name(level), message);
  return fmt::format("[{}][{}][{}] {}\n", time, level_name(level), target, message);
}

LogWriter::LogWriter(LogFileSettings settings) : settings_(std::move(settings)) {
  // Fixed here once; later opens and rotations reuse this path.
  file_ = settings_.dir / (local_time_text(settings_.clock(), "%Y-%m-%d") + ".log");
  std::lock_guard lock(mutex_);
  open_locked();
}

LogWriter::~LogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void LogWriter::open_locked() {
  std::error_code ec;
  std::filesystem::create_directories(settings_.dir, ec);
  fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  struct stat st {};
  // Bytes from an earlier run on the same date count towards the limit too.
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void LogWriter::rotate_locked() {
  // The full file gets a dated name of its own; nothing is ever deleted or overwritten.
  ::close(fd_);
  fd_ = -1;
  const std::string stamp = local_time_text(settings_.clock(), "%Y%m%dT%H%M%S");
  const std::string stem = file_.stem().string();
  // Tries "2026-03-05.20260305T140322.log" first, then the same stem with "-1", "-2" and so on, as
  // several rotations can fall within one second. RENAME_NOREPLACE makes a taken name fail with
  // EEXIST.
  for (int n = 0;; ++n) {
    const auto name = n == 0 ? fmt::format("{}.{}.log", stem, stamp) : fmt::format("{}.{}-{}.log", stem, stamp, n);
    const auto rotated = settings_.dir / name;
    if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, rotated.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno != EEXIST) break;  // keep appending to the full file rather than lose records
  }
  // After a rename this creates a fresh file. After a failed one it reopens the full file with its
  // real size, so the next record tries to rotate again.
  open_locked();
}

void LogWriter::write(Level level, std::string_view target, std::string_view message) {
  if (!passes_level_filter(level)) return;
  const std::string line =
      format_log_line(local_time_text(settings_.clock(), "%Y-%m-%d %H:%M:%S"), level, target, message);
  std::lock_guard lock(mutex_);
  // Retried for each record, so logging resumes once the directory becomes usable.
  if (fd_ < 0) open_locked();
  if (fd_ < 0) return;
  // An empty file is never rotated: a line longer than the limit itself is written whole.
  if (size_ > 0 && size_ + line.size() > settings_.size_limit) {
    rotate_locked();
    if (fd_ < 0) return;
  }
  if (write_all(fd_, line)) size_ += line.size();
}

std::shared_ptr<LogWriter> install_log_writer(const std::filesystem::path& dir) {
  auto writer = std::make_shared<LogWriter>(LogFileSettings{dir});
  // The sink holds a shared pointer, so the writer lives on even if the caller drops the returned
  // one.
  base::log::set_sink([writer](Level l, std::string_view t, std::string_view m) { writer->write(l, t, m); });
  return writer;
}

}  // namespace app_lib::desktop
