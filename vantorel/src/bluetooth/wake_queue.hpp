#pragma once

// A bounded first-in first-out queue shared between a producer on any thread (the D-Bus event
// loop) and one coroutine that drains it: a push wakes the waiting consumer at once, and when the
// queue is full the oldest entry makes room (a slow reader loses old data, never memory).

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vantorel/async/sync.hpp"

namespace vantorel::bluetooth {

template <typename T>
class WakeQueue {
 public:
  explicit WakeQueue(std::size_t max_entries) : max_entries_(max_entries) {}

  // True when the oldest entry was dropped to make room.
  bool push(T value) {
    bool dropped = false;
    {
      std::lock_guard lock(mutex_);
      if (entries_.size() >= max_entries_) {
        entries_.pop_front();
        dropped = true;
      }
      entries_.push_back(std::move(value));
    }
    wake();
    return dropped;
  }

  // Ends the waits in progress as an arrival would, queuing nothing.
  void wake() {
    std::shared_ptr<async::AsyncEvent> woken;
    {
      std::lock_guard lock(mutex_);
      woken = std::exchange(arrival_, std::make_shared<async::AsyncEvent>());
    }
    woken->set();
  }

  std::optional<T> pop() {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    T v = std::move(entries_.front());
    entries_.pop_front();
    return v;
  }

  std::vector<T> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<T> out(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
    entries_.clear();
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::size_t max_entries() const { return max_entries_; }

  // Returns once something is queued or the limit has passed; true when something is queued.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) {
    std::shared_ptr<async::AsyncEvent> wake;
    {
      std::lock_guard lock(mutex_);
      if (!entries_.empty()) co_return true;
      wake = arrival_;
    }
    co_await async::wait_for(*wake, limit);
    co_return size() > 0;
  }

 private:
  const std::size_t max_entries_;
  mutable std::mutex mutex_;
  std::deque<T> entries_;
  std::shared_ptr<async::AsyncEvent> arrival_ = std::make_shared<async::AsyncEvent>();
};

}  // namespace vantorel::bluetooth
