/*
 * Carries functions from other threads to the main thread through GLib idle and timeout sources.
 * The mutex guards the queue, the delayed entries and their source ids, but functions run after it
 * is released, so they may post again. Closing takes over whatever is left, and later posts return
 * false.
 */
#include "shell/main_queue.hpp"

#include <future>
#include <memory>

#include "shell/shell_impl.hpp"

namespace app_lib::shell {

bool MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    // Made under the lock, so the drain cannot clear the source id before it is stored here. One
    // source serves every post until the drain resets the flag.
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
  }
  return true;
}

bool MainQueue::post_after(std::function<void()> fn, std::chrono::milliseconds delay) {
  struct Fire {
    MainQueue* queue;
    std::uint64_t id;
  };
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  const std::uint64_t id = next_delayed_++;
  auto* fire = new Fire{this, id};
  // The lock is still held, so a timer that is due at once waits in fire() until its entry is in
  // the map.
  delayed_[id] = {std::move(fn),
                  g_timeout_add_full(
                      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                      [](gpointer f) -> gboolean {
                        auto* self = static_cast<Fire*>(f);
                        self->queue->fire(self->id);
                        return G_SOURCE_REMOVE;
                      },
                      fire, [](gpointer f) { delete static_cast<Fire*>(f); })};
  return true;
}

void MainQueue::fire(std::uint64_t id) {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    auto it = delayed_.find(id);
    if (it == delayed_.end()) return;
    fn = std::move(it->second.fn);
    delayed_.erase(it);
  }
  fn();
}

gboolean MainQueue::drain_cb(gpointer self) {
  static_cast<MainQueue*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapping out the batch means work posted by a running function gets a new idle source
    // instead of extending this loop.
    batch.swap(queue_);
    scheduled_ = false;
    source_ = 0;
  }
  for (auto& fn : batch) fn();
}

void MainQueue::close() {
  std::deque<std::function<void()>> rest;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    rest.swap(queue_);
    if (source_) g_source_remove(source_);
    source_ = 0;
    // Delayed work follows the queued work in order of id, not due time: one hour posted before
    // one second runs first.
    for (auto& [id, d] : delayed_) {
      g_source_remove(d.source);
      rest.push_back(std::move(d.fn));
    }
    delayed_.clear();
  }
  for (auto& fn : rest) fn();
}

std::expected<void, std::string> Core::call_on_main(std::function<std::expected<void, std::string>(Shell&)> fn) {
  const std::string gone = "the application is not running";
  // Waiting on the main thread would block the loop that has to run the function, so it is called
  // directly.
  if (on_main()) return shell ? fn(*shell) : std::unexpected(gone);
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto result = promise->get_future();
  if (!main.post([this, fn = std::move(fn), promise, gone] { promise->set_value(shell ? fn(*shell) : std::unexpected(gone)); }))
    return std::unexpected(gone);
  return result.get();
}

}  // namespace app_lib::shell
