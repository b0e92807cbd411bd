#pragma once

// Asynchronous locks, a semaphore, an event and abortable tasks for C++20 coroutines on Asio.
//
// Waiting on any of them parks the caller's completion handler, so a coroutine that waits for
// a lock blocks no thread. Every wait honours per-operation cancellation (an aborted task, or
// the loser of a parallel group, stops waiting and gets operation_aborted). Completions are
// always posted, never run inside unlock() or release().

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

namespace vantorel::async {

namespace asio = boost::asio;
using boost::system::error_code;

namespace detail {

struct Waiter {
  std::move_only_function<void(error_code)> resume;  // posts the parked handler
  int kind = 0;
};
using WaiterPtr = std::shared_ptr<Waiter>;

// State shared by a primitive and its parked waiters. Subclasses say when a waiter of a kind
// may pass at once and whom a release or a cancellation lets through.
class WaitState : public std::enable_shared_from_this<WaitState> {
 public:
  virtual ~WaitState() = default;

  std::mutex mutex;
  std::list<WaiterPtr> waiters;

  // With mutex held: take the resource for a new waiter of this kind if it may pass now.
  virtual bool try_pass_locked(int kind) = 0;
  // With mutex held: remove and return the parked waiters that may pass now (already counted
  // as holders).
  virtual void grant_locked(std::vector<WaiterPtr>& out) = 0;

  void cancel(const std::weak_ptr<Waiter>& weak);
  std::size_t waiting() {
    std::lock_guard lock(mutex);
    return waiters.size();
  }
  void release_and_grant();  // for subclasses after changing their counters
};

template <typename Handler>
std::move_only_function<void(error_code)> make_resume(Handler handler) {
  auto work = asio::prefer(asio::get_associated_executor(handler),
                           asio::execution::outstanding_work.tracked);
  return [h = std::move(handler), work = std::move(work)](error_code ec) mutable {
    asio::post(work, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
  };
}

void resume_all(std::vector<WaiterPtr>& granted, error_code ec = {});

template <typename Token>
auto park(std::shared_ptr<WaitState> st, int kind, Token&& token) {
  return asio::async_initiate<Token, void(error_code)>(
      [st = std::move(st), kind](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(st->mutex);
        if (st->try_pass_locked(kind)) {
          lock.unlock();
          make_resume(std::move(handler))(error_code{});
          return;
        }
        auto w = std::make_shared<Waiter>();
        w->kind = kind;
        w->resume = make_resume(std::move(handler));
        st->waiters.push_back(w);
        if (slot.is_connected()) {
          slot.assign([st, weak = std::weak_ptr<Waiter>(w)](asio::cancellation_type type) {
            if (type != asio::cancellation_type::none) st->cancel(weak);
          });
        }
      },
      token);
}

}  // namespace detail

// Unlocks on destruction; movable.
class [[nodiscard]] Unlocker {
 public:
  Unlocker() = default;
  explicit Unlocker(std::function<void()> release) : release_(std::move(release)) {}
  Unlocker(Unlocker&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
  Unlocker& operator=(Unlocker&& o) noexcept {
    if (this != &o) {
      reset();
      release_ = std::exchange(o.release_, nullptr);
    }
    return *this;
  }
  ~Unlocker() { reset(); }
  void reset() {
    if (auto r = std::exchange(release_, nullptr)) r();
  }
  explicit operator bool() const { return static_cast<bool>(release_); }

 private:
  std::function<void()> release_;
};

class AsyncMutex {
 public:
  AsyncMutex();

  template <typename Token>
  auto async_lock(Token&& token) {
    return detail::park(state_, 0, std::forward<Token>(token));
  }
  // Throws operation_aborted when the waiting coroutine is cancelled.
  asio::awaitable<Unlocker> lock();
  std::optional<Unlocker> try_lock();
  void unlock();
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::WaitState> state_;
};

// Many readers or one writer; first come, first served (a waiting writer holds back later
// readers).
class AsyncRwLock {
 public:
  AsyncRwLock();
  asio::awaitable<Unlocker> read();
  asio::awaitable<Unlocker> write();
  std::optional<Unlocker> try_read();
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::WaitState> state_;
};

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits);
  template <typename Token>
  auto async_acquire(Token&& token) {
    return detail::park(state_, 0, std::forward<Token>(token));
  }
  asio::awaitable<Unlocker> acquire();  // the Unlocker gives the permit back
  void release();
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::WaitState> state_;
};

// Once set, stays set; every wait completes.
class AsyncEvent {
 public:
  AsyncEvent();
  void set();
  bool is_set() const;
  template <typename Token>
  auto async_wait(Token&& token) {
    return detail::park(state_, 0, std::forward<Token>(token));
  }
  asio::awaitable<void> wait();

 private:
  std::shared_ptr<detail::WaitState> state_;
};

// True when the event was set within the limit.
asio::awaitable<bool> wait_for(AsyncEvent& event, std::chrono::steady_clock::duration limit);

// A coroutine on a strand of its own that can be aborted (terminal cancellation of whatever it
// awaits) and awaited until it has ended. Copies share the task.
class Task {
 public:
  Task() = default;

  template <typename F>
  static Task spawn(const asio::any_io_executor& ex, F&& make_coroutine) {
    return spawn_on(asio::make_strand(ex), std::forward<F>(make_coroutine));
  }

  // On a given strand, shared with other work.
  template <typename F>
  static Task spawn_on(asio::strand<asio::any_io_executor> strand, F&& make_coroutine) {
    Task t;
    t.st_ = std::make_shared<State>(std::move(strand));
    auto st = t.st_;
    asio::co_spawn(st->strand, std::forward<F>(make_coroutine),
                   asio::bind_cancellation_slot(st->signal.slot(), Completion(st)));
    return t;
  }

  // Cancels what the task awaits now and whatever it awaits later; does nothing once it ended.
  void abort() const;
  asio::awaitable<void> join() const;
  // True when the task ended within the limit.
  asio::awaitable<bool> join_for(std::chrono::steady_clock::duration limit) const;
  bool done() const { return !st_ || st_->ended.is_set(); }
  // How the task ended: null when it returned normally (or has not ended yet).
  std::exception_ptr failure() const;
  explicit operator bool() const { return static_cast<bool>(st_); }
  const asio::strand<asio::any_io_executor>& strand() const { return st_->strand; }

 private:
  struct State {
    explicit State(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
    void finish(std::exception_ptr e);
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    bool finished = false;  // touched on the strand only
    std::exception_ptr error;
    std::mutex error_mutex;
    AsyncEvent ended;
  };
  // The coroutine's completion. Destroyed uncalled (the coroutine went unfinished with the
  // executor's queued work at shutdown) it ends the task all the same: a join parked on `ended`
  // holds its caller's frame, which may hold this task, and would never be let go.
  class Completion {
   public:
    explicit Completion(std::shared_ptr<State> st) : st_(std::move(st)) {}
    Completion(Completion&& other) noexcept = default;
    Completion& operator=(Completion&&) = delete;
    ~Completion() {
      if (st_) st_->ended.set();
    }
    void operator()(std::exception_ptr e) { std::exchange(st_, nullptr)->finish(e); }

   private:
    std::shared_ptr<State> st_;
  };
  std::shared_ptr<State> st_;
};

// Awaiting a coroutine spawned on another executor: the library's own forwarding of the caller's
// cancellation posts a raw pointer into the caller's cancellation slot over to that executor, and
// the caller, resuming as the coroutine ends, can free the slot's handler before the posted emit
// runs (a use after free that crashed the program when a query timed out during a drain).
//
// `on_strand` runs `child` on `strand` and forwards the caller's cancellation safely: the emit runs
// on the strand, through a signal both sides share, and only while the child has not ended.
template <typename T>
asio::awaitable<T> on_strand(asio::strand<asio::any_io_executor> strand, asio::awaitable<T> child) {
  struct Forward {
    asio::cancellation_signal signal;
    bool ended = false;  // touched on the strand only
  };
  auto forward = std::make_shared<Forward>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected())
    caller.assign([forward, strand](asio::cancellation_type type) {
      asio::post(strand, [forward, type] {
        if (!forward->ended) forward->signal.emit(type);
      });
    });
  auto body = [](std::shared_ptr<Forward> f, asio::awaitable<T> c) -> asio::awaitable<T> {
    struct End {
      Forward& f;
      ~End() { f.ended = true; }
    } end{*f};
    co_return co_await std::move(c);
  };
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  auto run = body(forward, std::move(child));
  T result = co_await asio::co_spawn(strand, std::move(run), asio::bind_cancellation_slot(forward->signal.slot(), asio::use_awaitable));
  if (caller.is_connected()) caller.clear();
  co_return result;
}

// The completion token for awaiting, on another executor, work that cannot be interrupted (a
// blocking call on a pool): the caller's cancellation is not passed on, it takes effect at the
// caller's next wait.
inline auto uninterruptible() { return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable); }

// True when the exception is the cancellation of an aborted task.
bool is_cancellation(std::exception_ptr e);
// Text for a task that ended with an exception.
std::string describe(std::exception_ptr e);

}  // namespace vantorel::async
