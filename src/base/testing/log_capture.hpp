/*
 * Installs a log sink for the lifetime of an object and keeps a copy of each record it receives,
 * so that a test can compare or search them. The sink and the readers share one mutex, so records
 * may arrive from other threads meanwhile.
 */
#pragma once

// Collects the records written through the log facade while it lives.

#include <algorithm>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace app_lib::base::log::testing {

struct Record {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Record&) const = default;
};

inline void PrintTo(const Record& r, std::ostream* os) {
  *os << "{" << static_cast<int>(r.level) << ", " << r.target << ", \"" << r.message << "\"}";
}

class LogCapture {
 public:
  LogCapture() {
    set_sink([this](Level l, std::string_view t, std::string_view m) {
      std::lock_guard g(m_);
      records_.push_back({l, std::string(t), std::string(m)});
    });
  }
  ~LogCapture() { set_sink(nullptr); }
  // The sink holds this object's address, so a copy would not be the one it fills.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard g(m_);
    return records_;
  }
  // Records whose message holds the text.
  std::size_t count(std::string_view text) const {
    std::lock_guard g(m_);
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const Record& r) {
      return r.message.find(text) != std::string::npos;
    }));
  }
  // count takes the lock itself; the mutex is not recursive, so do not lock here.
  bool contains(std::string_view text) const { return count(text) > 0; }

 private:
  mutable std::mutex m_;
  std::vector<Record> records_;
};

}  // namespace app_lib::base::log::testing
