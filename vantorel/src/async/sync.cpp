/*
 * Implements the queues behind the lock, semaphore and event types, and the ending of tasks. A
 * caller either takes the resource at once or is parked in a shared WaitState; a release changes
 * the counter under the mutex, then moves the waiters that may pass into a local list and resumes
 * them after the mutex is free. A granted waiter is counted as holder before its coroutine runs
 * again. The Unlocker functions hold the shared state, so it can outlive the primitive. Task
 * builds its joins on the event.
 */
#include "vantorel/async/sync.hpp"

#include <algorithm>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace vantorel::async {

namespace detail {

// Call without the state's mutex held, so that nothing is posted under it. Swapping resume for
// null before the call makes each parked handler run at most once.
void resume_all(std::vector<WaiterPtr>& granted, error_code ec) {
  for (auto& w : granted)
    if (w->resume) std::exchange(w->resume, nullptr)(ec);
  granted.clear();
}

// Grants and cancellations both take a waiter off the list under the mutex, so only one of them
// resumes it. A waiter that is gone or no longer listed has already been granted, and the
// cancellation does nothing.
void WaitState::cancel(const std::weak_ptr<Waiter>& weak) {
  std::vector<WaiterPtr> granted;
  WaiterPtr cancelled;
  {
    std::lock_guard lock(mutex);
    auto w = weak.lock();
    if (!w) return;
    auto it = std::find(waiters.begin(), waiters.end(), w);
    if (it == waiters.end()) return;  // already let through
    waiters.erase(it);
    cancelled = std::move(w);
    // A cancelled writer at the head may have held back readers behind it.
    grant_locked(granted);
  }
  // The cancelled waiter gets operation_aborted and holds nothing; those it was blocking get
  // success. With a reader active and a writer queued before a second reader, cancelling the
  // writer lets the second reader in at once.
  std::vector<WaiterPtr> one{cancelled};
  resume_all(one, asio::error::operation_aborted);
  resume_all(granted);
}

// Locks the mutex itself, and std::mutex is not recursive, so callers must have left their own
// locked block first.
void WaitState::release_and_grant() {
  std::vector<WaiterPtr> granted;
  {
    std::lock_guard lock(mutex);
    grant_locked(granted);
  }
  resume_all(granted);
}

namespace {

class MutexState final : public WaitState {
 public:
  bool locked = false;
  // Does not look at the queue: a newcomer that arrives between unlock_mutex clearing the flag and
  // the grant goes first, and the parked waiters stay for the next release.
  bool try_pass_locked(int) override {
    if (locked) return false;
    locked = true;
    return true;
  }
  void grant_locked(std::vector<WaiterPtr>& out) override {
    if (locked || waiters.empty()) return;
    // The lock passes straight to the first waiter and counts as held while its resumption is
    // still on the way.
    locked = true;
    out.push_back(waiters.front());
    waiters.pop_front();
  }
};

// Only RwState tells kinds apart; the other primitives park with 0 and ignore it.
constexpr int kReader = 0;
constexpr int kWriter = 1;

// Keeps writer and readers exclusive: writer is set only while readers is 0, and readers grows
// only while writer is false.
class RwState final : public WaitState {
 public:
  std::size_t readers = 0;
  bool writer = false;
  bool try_pass_locked(int kind) override {
    // A non-empty queue turns away even a reader that could share, which keeps later readers from
    // overtaking a waiting writer.
    if (writer || !waiters.empty()) return false;
    if (kind == kWriter) {
      if (readers) return false;
      writer = true;
    } else {
      ++readers;
    }
    return true;
  }
  // Lets in the longest run from the front that can hold together. With the queue reader, reader,
  // writer, reader and no holder, the first two enter and the loop stops at the writer, which
  // waits until readers is back to 0.
  void grant_locked(std::vector<WaiterPtr>& out) override {
    while (!waiters.empty() && !writer) {
      auto& front = waiters.front();
      if (front->kind == kWriter) {
        if (readers) return;
        writer = true;
      } else {
        ++readers;
      }
      // front refers into the list, so it is copied out before the pop destroys it.
      out.push_back(front);
      waiters.pop_front();
    }
  }
};

class SemaphoreState final : public WaitState {
 public:
  explicit SemaphoreState(std::size_t n) : permits(n) {}
  std::size_t permits;
  bool try_pass_locked(int) override {
    if (!permits || !waiters.empty()) return false;
    --permits;
    return true;
  }
  // Each grant uses up one permit: with 2 permits and 3 waiters, two pass and the third stays
  // queued.
  void grant_locked(std::vector<WaiterPtr>& out) override {
    while (permits && !waiters.empty()) {
      --permits;
      out.push_back(waiters.front());
      waiters.pop_front();
    }
  }
};

// Passing consumes nothing and set is not cleared again, so one set lets through the whole queue
// and later waits too.
class EventState final : public WaitState {
 public:
  bool set = false;
  bool try_pass_locked(int) override { return set; }
  void grant_locked(std::vector<WaiterPtr>& out) override {
    if (!set) return;
    for (auto& w : waiters) out.push_back(w);
    waiters.clear();
  }
};

void throw_if_failed(error_code ec) {
  if (ec) throw boost::system::system_error(ec);
}


// The cast relies on the state having been made by AsyncMutex. Ownership is not checked, so only
// the holder may call this, once per lock.
void unlock_mutex(WaitState& s) {
  auto& st = static_cast<MutexState&>(s);
  {
    std::lock_guard lock(st.mutex);
    st.locked = false;
  }
  st.release_and_grant();
}

// Must match one granted read, since readers is unsigned and would wrap below 0.
void unlock_read(WaitState& s) {
  auto& st = static_cast<RwState&>(s);
  {
    std::lock_guard lock(st.mutex);
    --st.readers;
  }
  st.release_and_grant();
}

void unlock_write(WaitState& s) {
  auto& st = static_cast<RwState&>(s);
  {
    std::lock_guard lock(st.mutex);
    st.writer = false;
  }
  st.release_and_grant();
}

void release_permit(WaitState& s) {
  auto& st = static_cast<SemaphoreState&>(s);
  {
    std::lock_guard lock(st.mutex);
    ++st.permits;
  }
  st.release_and_grant();
}

}  // namespace
}  // namespace detail

using detail::WaitState;
using detail::release_permit;
using detail::unlock_mutex;
using detail::unlock_read;
using detail::unlock_write;

// ---- mutex ----

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::MutexState>()) {}

// as_tuple delivers the error as a value, which is then thrown. An error means the waiter left the
// queue without the lock, so there is no Unlocker to make.
asio::awaitable<Unlocker> AsyncMutex::lock() {
  auto [ec] = co_await async_lock(asio::as_tuple(asio::use_awaitable));
  detail::throw_if_failed(ec);
  co_return Unlocker([st = state_] { unlock_mutex(*st); });
}

std::optional<Unlocker> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (!state_->try_pass_locked(0)) return std::nullopt;
  return Unlocker([st = state_] { unlock_mutex(*st); });
}

// For holders that came in through async_lock, which hands out no Unlocker. Calling it beside a
// live Unlocker would release twice.
void AsyncMutex::unlock() { unlock_mutex(*state_); }
std::size_t AsyncMutex::waiting() const { return state_->waiting(); }

// ---- read/write lock ----

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<detail::RwState>()) {}

asio::awaitable<Unlocker> AsyncRwLock::read() {
  auto [ec] = co_await detail::park(state_, detail::kReader, asio::as_tuple(asio::use_awaitable));
  detail::throw_if_failed(ec);
  co_return Unlocker([st = state_] { unlock_read(*st); });
}

asio::awaitable<Unlocker> AsyncRwLock::write() {
  auto [ec] = co_await detail::park(state_, detail::kWriter, asio::as_tuple(asio::use_awaitable));
  detail::throw_if_failed(ec);
  co_return Unlocker([st = state_] { unlock_write(*st); });
}

// Also fails while only readers hold the lock if anyone is queued.
std::optional<Unlocker> AsyncRwLock::try_read() {
  std::lock_guard lock(state_->mutex);
  if (!state_->try_pass_locked(detail::kReader)) return std::nullopt;
  return Unlocker([st = state_] { unlock_read(*st); });
}


std::size_t AsyncRwLock::waiting() const { return state_->waiting(); }

// ---- semaphore ----

AsyncSemaphore::AsyncSemaphore(std::size_t permits)
    : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

asio::awaitable<Unlocker> AsyncSemaphore::acquire() {
  auto [ec] = co_await async_acquire(asio::as_tuple(asio::use_awaitable));
  detail::throw_if_failed(ec);
  co_return Unlocker([st = state_] { release_permit(*st); });
}

void AsyncSemaphore::release() { release_permit(*state_); }
std::size_t AsyncSemaphore::waiting() const { return state_->waiting(); }

// A snapshot: the count can change as soon as the mutex is released.
std::size_t AsyncSemaphore::available() const {
  auto* st = static_cast<detail::SemaphoreState*>(state_.get());
  std::lock_guard lock(st->mutex);
  return st->permits;
}

// ---- event ----

AsyncEvent::AsyncEvent() : state_(std::make_shared<detail::EventState>()) {}

// The flag goes up before the grant, so a wait that begins in between passes by itself instead of
// being missed. Setting again finds no one queued.
void AsyncEvent::set() {
  auto* st = static_cast<detail::EventState*>(state_.get());
  {
    std::lock_guard lock(st->mutex);
    st->set = true;
  }
  st->release_and_grant();
}

bool AsyncEvent::is_set() const {
  auto* st = static_cast<detail::EventState*>(state_.get());
  std::lock_guard lock(st->mutex);
  return st->set;
}

asio::awaitable<void> AsyncEvent::wait() {
  auto [ec] = co_await async_wait(asio::as_tuple(asio::use_awaitable));
  detail::throw_if_failed(ec);
}

asio::awaitable<bool> wait_for(AsyncEvent& event, std::chrono::steady_clock::duration limit) {
  if (event.is_set()) co_return true;
  const auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  // The event's branch resumes on this coroutine's executor: a group's branch has none of its own,
  // and a resumption posted to the system's pool would outlive an owner that drops this
  // executor's queued work at shutdown.
  auto [order, ev_ec, timer_ec] =
      co_await asio::experimental::make_parallel_group(event.async_wait(asio::bind_executor(ex, asio::deferred)),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_ec;
  // If the timer wins, the event's wait is cancelled and normally ends with an error, giving
  // false. If the event was set just before that cancellation arrived, its error is clear and the
  // result is still true.
  co_return !ev_ec && (order[0] == 0 || event.is_set());
}

// ---- task ----

void Task::State::finish(std::exception_ptr e) {
  finished = true;
  {
    std::lock_guard lock(error_mutex);
    error = e;
  }
  // Comes last, so that whoever wakes from join already finds the error stored.
  ended.set();
}

// Returns before the cancellation happens. The emit is posted because the signal and the finished
// flag belong to the strand, and the captured state keeps both alive until then.
void Task::abort() const {
  if (!st_) return;
  asio::post(st_->strand, [st = st_] {
    // After the end the signal's slot still holds the finished coroutine's handler.
    if (!st->finished) st->signal.emit(asio::cancellation_type::terminal);
  });
}

// Waits for the end only; the task's exception is not rethrown here but kept for failure().
asio::awaitable<void> Task::join() const {
  if (!st_) co_return;
  co_await st_->ended.wait();
}

// Running out of time leaves the task running. An empty Task counts as ended.
asio::awaitable<bool> Task::join_for(std::chrono::steady_clock::duration limit) const {
  if (!st_) co_return true;
  co_return co_await wait_for(st_->ended, limit);
}

// Null covers both a normal return and a task still running, so done() is needed to tell them
// apart.
std::exception_ptr Task::failure() const {
  if (!st_) return nullptr;
  std::lock_guard lock(st_->error_mutex);
  return st_->error;
}

// An exception_ptr can be examined only by rethrowing it. Anything but a system_error carrying
// operation_aborted counts as a real failure.
bool is_cancellation(std::exception_ptr e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    return err.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// The system_error handler has to precede the std::exception one, its base class, or an abort
// would be reported with the library's text.
std::string describe(std::exception_ptr e) {
  if (!e) return "no error";
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    if (err.code() == asio::error::operation_aborted) return "task aborted";
    return err.what();
  } catch (const std::exception& err) {
    return err.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace vantorel::async
