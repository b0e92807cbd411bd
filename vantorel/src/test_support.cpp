/*
 * Test doubles that record what the code under test emits and logs, plus helpers that build byte
 * vectors. Events and log lines may arrive from other threads, so each store has a mutex and the
 * readers hand out copies. A test can block in wait_for until the recorded events satisfy it.
 */
#include "vantorel/test_support.hpp"

#include <algorithm>

namespace vantorel::testing {

void RecordingApp::emit(std::string_view event, const app_lib::base::Json& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  changed_.notify_all();
}

std::vector<Event> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> RecordingApp::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

// The predicate runs with the mutex held, first on the events already there and again after each
// wake-up. It should judge the vector it is given and not call back into this object. False means
// the limit passed unsatisfied.
bool RecordingApp::wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return pred(events_); });
}

// More events than asked for also satisfy the wait.
bool RecordingApp::wait_for_count(std::string_view name, std::size_t count, std::chrono::milliseconds limit) const {
  return wait_for(
      [&](const std::vector<Event>& ev) {
        return static_cast<std::size_t>(std::count_if(ev.begin(), ev.end(), [&](const Event& e) {
                 return e.name == name;
               })) >= count;
      },
      limit);
}

void RecordingApp::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// Shared with the sink, whose own reference keeps the lines alive if a call is still running when
// the capture goes away.
struct LogCapture::State {
  std::mutex mutex;
  std::vector<LogLine> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  app_lib::base::log::set_sink([st = state_](app_lib::base::log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(st->mutex);
    st->lines.push_back({level, std::string(target), std::string(message)});
  });
}

LogCapture::~LogCapture() { app_lib::base::log::set_sink(nullptr); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::size_t LogCapture::count(std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->lines.begin(), state_->lines.end(), [&](const LogLine& l) {
    return l.message.find(text) != std::string::npos;
  }));
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

// Only spaces are skipped, and digits pair up across them: "1 23 4" gives 0x12, 0x34. A digit left
// over at the end is dropped.
std::vector<std::uint8_t> bytes_of(std::string_view hex) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace vantorel::testing
