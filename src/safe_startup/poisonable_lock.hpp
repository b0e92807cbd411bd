#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace app_lib::safe_startup {

// A value behind a blocking mutex that remembers when an operation ended abnormally (an
// exception escaped) while holding it. From then on the value is never handed out again: a
// half-done change must not be read as a valid state.
template <typename T>
class PoisonableLock {
 public:
  explicit PoisonableLock(T value) : value_(std::move(value)) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  // Runs fn(value) under the lock and returns its result; nothing (fn not run) when poisoned.
  // A void fn gives true when it ran.
  template <typename F>
  auto with(F&& fn) {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard guard(mutex_);
    if constexpr (std::is_void_v<R>) {
      if (poisoned_) return false;
      run(std::forward<F>(fn));
      return true;
    } else {
      if (poisoned_) return std::optional<R>{};
      return std::optional<R>{run(std::forward<F>(fn))};
    }
  }

  bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  template <typename F>
  decltype(auto) run(F&& fn) {
    try {
      return std::forward<F>(fn)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace app_lib::safe_startup
