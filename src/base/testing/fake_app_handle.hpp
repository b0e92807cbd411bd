#pragma once

// The one AppHandle of the tests: windows by label with scripted failures, recorded window
// requests, events and opened directories, and waits for what a background task emits. Safe to
// use from any thread. A test that needs more (answering events, counting instead of keeping
// them) derives from it and overrides emit or emit_to.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.hpp"

namespace app_lib::base::testing {

class FakeAppHandle : public AppHandle {
 public:
  struct Event {
    std::string window;  // "*" for a broadcast
    std::string name;
    Json payload;
  };

  struct Window {
    bool visible = false;
    std::optional<std::string> show_error;   // show_window fails with this text
    std::optional<std::string> close_error;  // close_window fails with this text
    bool close_is_late = false;              // a successful close leaves the window in place for now
  };

  explicit FakeAppHandle(AppPaths paths = {}) : paths_(std::move(paths)) {}

  void add_window(std::string label) { add_window(std::move(label), Window{}); }
  void add_window(std::string label, Window w) {
    std::lock_guard l(m_);
    windows_[std::move(label)] = std::move(w);
  }
  void set_open_error(std::optional<std::string> e) {
    std::lock_guard l(m_);
    open_error_ = std::move(e);
  }

  bool has_window(std::string_view label) override {
    std::lock_guard l(m_);
    record("has", label);
    return windows_.contains(std::string(label));
  }
  std::expected<void, std::string> show_window(std::string_view label) override {
    return request("show", label, [](Window& w) { return w.show_error; }, [](auto&, auto it) { it->second.visible = true; });
  }
  std::expected<void, std::string> close_window(std::string_view label) override {
    return request("close", label, [](Window& w) { return w.close_error; }, [](auto& ws, auto it) {
      if (!it->second.close_is_late) ws.erase(it);
    });
  }

  void emit(std::string_view event, const Json& payload) override { record_event("*", event, payload); }
  // Counted by name, then emitted like any other, so that a test that overrides emit sees it too.
  void emit_streamed(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard l(m_);
      ++streamed_[std::string(event)];
    }
    emit(event, Json::parse(payload_json));
  }
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    record_event(window, event, payload);
  }

  const AppPaths& paths() const override { return paths_; }

  std::expected<void, std::string> open_directory(const std::filesystem::path& dir) override {
    std::lock_guard l(m_);
    opened_.push_back(dir);
    if (open_error_) return std::unexpected(*open_error_);
    return {};
  }

  void run_on_main(std::function<void()> fn) override { fn(); }

  // Window lookups and requests in the order they arrived: "has main", "show main",
  // "close waiting_window", ...
  std::vector<std::string> window_calls() const {
    std::lock_guard l(m_);
    return calls_;
  }
  // Waits until at least n window calls arrived; false when that takes longer than `limit`
  // (a hang guard for tests, not a timing check).
  bool wait_for_window_calls(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return calls_.size() >= n; });
  }
  bool visible(std::string_view label) const {
    std::lock_guard l(m_);
    const auto it = windows_.find(std::string(label));
    return it != windows_.end() && it->second.visible;
  }
  std::vector<std::filesystem::path> opened() const {
    std::lock_guard l(m_);
    return opened_;
  }
  std::vector<Event> events() const {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::lock_guard l(m_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard l(m_);
    events_.clear();
    streamed_.clear();
  }
  // How many events of this name were emitted as a stream, which may wait for a display frame.
  std::size_t streamed(std::string_view name) const {
    std::lock_guard l(m_);
    const auto it = streamed_.find(std::string(name));
    return it == streamed_.end() ? 0 : it->second;
  }
  // Waits until pred holds for the events so far; false when that takes longer than `limit` (a
  // hang guard, not a timing check).
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return pred(events_); });
  }
  bool wait_for_count(std::string_view name, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return wait_for(
        [&](const std::vector<Event>& events) {
          return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                        [&](const Event& e) { return e.name == name; })) >= count;
        },
        limit);
  }

 protected:
  void record_event(std::string_view window, std::string_view event, const Json& payload) {
    std::lock_guard l(m_);
    events_.push_back(Event{std::string(window), std::string(event), payload});
    cv_.notify_all();
  }

 private:
  template <typename ErrorOf, typename OnSuccess>
  std::expected<void, std::string> request(const char* verb, std::string_view label, ErrorOf error_of,
                                           OnSuccess on_success) {
    std::lock_guard l(m_);
    record(verb, label);
    const auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
    if (auto e = error_of(it->second)) return std::unexpected(*e);
    on_success(windows_, it);
    return {};
  }

  void record(const char* verb, std::string_view label) {
    calls_.push_back(std::string(verb) + " " + std::string(label));
    cv_.notify_all();
  }

  AppPaths paths_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::map<std::string, Window> windows_;
  std::vector<std::string> calls_;
  std::vector<Event> events_;
  std::map<std::string, std::size_t> streamed_;
  std::vector<std::filesystem::path> opened_;
  std::optional<std::string> open_error_;
};

}  // namespace app_lib::base::testing
