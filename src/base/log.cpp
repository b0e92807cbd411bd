/*
 * Keeps one process-wide sink behind a mutex and passes records to it.
 */
#include "base/log.hpp"

#include <memory>
#include <mutex>

namespace app_lib::base::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const Sink>& current() {
  static std::shared_ptr<const Sink> s;
  return s;
}

}  // namespace

void set_sink(Sink sink) {
  // An empty function becomes null, which write() checks before calling.
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex());
  current() = std::move(next);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current();
  }
  // Called outside the lock, so a sink may itself log; the copy keeps a replaced sink alive
  // meanwhile.
  if (sink) (*sink)(level, target, message);
}

}  // namespace app_lib::base::log
