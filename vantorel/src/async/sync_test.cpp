#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "vantorel/async/sync.hpp"
#include "base/runtime.hpp"
#include "base/testing/run.hpp"

namespace vantorel::async {
namespace {

using namespace std::chrono_literals;
using app_lib::base::testing::run_to_completion;

// Polls because a spawned task reaches its wait at an unknown moment. Up to 5000 tries with a 1 ms
// pause after each failure give it about five seconds before the answer is false.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The timer lives in the coroutine frame and so lasts as long as its wait. A cancelled wait throws
// out of the co_await, so the statements after it in the calling coroutine are skipped.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Written by coroutines that may run on different runtime threads and read by the test thread,
// hence the mutex.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so the caller can compare it while writers go on.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

TEST(AsyncRwLock, WriterWaitsForReadersAndHoldsBackLaterReaders) {
  AsyncRwLock lock;
  Journal j;
  auto ex = app_lib::base::testing::test_runtime().executor();
  auto first = run_to_completion(lock.read());  // held by the test
  auto writer = Task::spawn(ex, [&]() -> asio::awaitable<void> {
    auto g = co_await lock.write();
    j.add("writer in");
    co_await sleep_for(20ms);
    j.add("writer out");
  });
  // Without this wait the try_read below could run before the writer is queued and succeed.
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  EXPECT_FALSE(lock.try_read()) << "a queued writer keeps new readers out";
  auto reader = Task::spawn(ex, [&]() -> asio::awaitable<void> {
    auto g = co_await lock.read();
    j.add("late reader");
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  EXPECT_TRUE(j.get().empty()) << "nobody passes while the first reader holds the lock";
  // Frees the lock with the writer queued ahead of the late reader. The writer's 20 ms pause would
  // let a reader slip in between its two entries if the lock were not exclusive.
  first.reset();
  run_to_completion(writer.join());
  run_to_completion(reader.join());
  EXPECT_EQ(j.get(), (std::vector<std::string>{"writer in", "writer out", "late reader"}));
}

TEST(AsyncMutex, AnAbortedWaiterNeverGetsTheLockAndTheNextOneDoes) {
  AsyncMutex m;
  auto ex = app_lib::base::testing::test_runtime().executor();
  auto held = run_to_completion(m.lock());
  std::atomic<bool> aborted_got_it{false}, second_got_it{false};
  auto aborted = Task::spawn(ex, [&]() -> asio::awaitable<void> {
    auto g = co_await m.lock();
    aborted_got_it = true;
  });
  // Puts the task to be aborted at the front of the queue, so the later release has to pass it by
  // to reach the second one.
  ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
  auto second = Task::spawn(ex, [&]() -> asio::awaitable<void> {
    auto g = co_await m.lock();
    second_got_it = true;
  });
  ASSERT_TRUE(eventually([&] { return m.waiting() == 2; }));
  aborted.abort();
  // Joining an aborted task returns too; how it ended is then read from failure().
  run_to_completion(aborted.join());
  EXPECT_TRUE(is_cancellation(aborted.failure()));
  held.reset();
  run_to_completion(second.join());
  EXPECT_FALSE(aborted_got_it);
  EXPECT_TRUE(second_got_it);
  EXPECT_TRUE(m.try_lock()) << "the lock is free again";
}

TEST(AsyncSemaphore, OnePermitServesWaitersInArrivalOrder) {
  AsyncSemaphore sem(1);
  Journal j;
  auto ex = app_lib::base::testing::test_runtime().executor();
  auto permit = run_to_completion(sem.acquire());
  std::vector<Task> tasks;
  for (std::size_t i = 0; i < 3; ++i) {
    // `i` is captured by value because the loop variable moves on while the task still runs.
    tasks.push_back(Task::spawn(ex, [&, i]() -> asio::awaitable<void> {
      auto p = co_await sem.acquire();
      j.add("in " + std::to_string(i));
      co_await sleep_for(5ms);
      j.add("out " + std::to_string(i));
    }));
    // Fixes the arrival order: task 1 is not spawned before task 0 is counted as waiting.
    ASSERT_TRUE(eventually([&] { return sem.waiting() == i + 1; }));
  }
  EXPECT_EQ(sem.available(), 0u);
  permit.reset();
  for (auto& t : tasks) run_to_completion(t.join());
  // Two holders at once would show as "in 1" before "out 0", since a holder pauses 5 ms between
  // its entries.
  EXPECT_EQ(j.get(), (std::vector<std::string>{"in 0", "out 0", "in 1", "out 1", "in 2", "out 2"}));
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Task, AbortEndsWhatItAwaitsAndJoinReturnsOnceEnded) {
  auto ex = app_lib::base::testing::test_runtime().executor();
  std::atomic<bool> finished_normally{false};
  auto t = Task::spawn(ex, [&]() -> asio::awaitable<void> {
    // Far longer than the join limit below, so an end within 5 s can come only from the abort.
    co_await sleep_for(std::chrono::hours(1));
    finished_normally = true;
  });
  EXPECT_FALSE(t.done());
  t.abort();
  EXPECT_TRUE(run_to_completion(t.join_for(5s)));
  EXPECT_TRUE(t.done());
  EXPECT_FALSE(finished_normally);
  t.abort();  // after the end: nothing happens
}

// The executor shuts down with the task unfinished: the task counts as ended, so a join parked on
// it, whose frame holds the task, is let go with the rest instead of keeping both alive for good.
// The task may run on an executor that goes after the join's (a port's reader on the link thread,
// joined from the shared runtime): the join is then let go without being resumed on an executor
// that is gone already.
struct UnfinishedCase {
  const char* name;
  asio::any_io_executor (*where)(app_lib::base::Runtime&);
};
void PrintTo(const UnfinishedCase& c, std::ostream* os) { *os << c.name; }

class TaskUnfinishedAtShutdown : public testing::TestWithParam<UnfinishedCase> {};

TEST_P(TaskUnfinishedAtShutdown, EndsAndLetsItsJoinGo) {
  auto runtime = std::make_unique<app_lib::base::Runtime>();
  auto t = Task::spawn(GetParam().where(*runtime),
                       []() -> asio::awaitable<void> { co_await sleep_for(std::chrono::hours(1)); });
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> joiner = held;
  std::atomic<bool> joining{false};
  auto join = [](Task task, std::shared_ptr<int>, std::atomic<bool>& flag) -> asio::awaitable<void> {
    flag = true;
    co_await task.join();
  }(t, std::move(held), joining);
  asio::co_spawn(runtime->strand(), std::move(join), asio::detached);
  ASSERT_TRUE(eventually([&] { return joining.load(); }));
  runtime->stop();
  t = Task();  // its strand goes with the runtime's work
  runtime->drop_queued_work();
  runtime.reset();
  EXPECT_TRUE(joiner.expired()) << "the join's frame and the task still hold each other";
}

INSTANTIATE_TEST_SUITE_P(
    , TaskUnfinishedAtShutdown,
    testing::Values(UnfinishedCase{"on_the_joins_runtime", [](app_lib::base::Runtime& r) { return r.executor(); }},
                    UnfinishedCase{"on_the_link_thread_that_goes_last",
                                   [](app_lib::base::Runtime& r) { return r.link_io_executor(); }}),
    [](const testing::TestParamInfo<UnfinishedCase>& i) { return std::string(i.param.name); });

TEST(WaitFor, TellsASetEventFromATimeOut) {
  AsyncEvent never, later;
  EXPECT_FALSE(run_to_completion(wait_for(never, 20ms)));
  auto setter = Task::spawn(app_lib::base::testing::test_runtime().executor(), [&]() -> asio::awaitable<void> {
    co_await sleep_for(10ms);
    later.set();
  });
  EXPECT_TRUE(run_to_completion(wait_for(later, 5s)));
  EXPECT_TRUE(run_to_completion(wait_for(later, 0ms))) << "a set event stays set";
}

// A wait for the first of a timer and work on another executor, over and over, the two ending at
// about the same moment: the loser's cancellation crosses over to the work's executor while the
// work ends. Through the library's own forwarding this used memory the caller had freed (the
// sanitizer build reports it; a plain build crashed now and then).
TEST(OtherExecutor, CancellingWorkAsItEndsIsSafe) {
  using namespace asio::experimental::awaitable_operators;
  asio::thread_pool other(2);
  // On a strand of the other pool, where the caller's cancellation must reach it.
  auto strand_work = [&]() -> asio::awaitable<int> {
    auto strand = asio::make_strand(other.get_executor());
    // The executor is a parameter, kept in the coroutine frame. A capture would dangle, as this
    // temporary lambda is gone before the coroutine body runs.
    auto wait = [](asio::any_io_executor ex) -> asio::awaitable<int> {
      asio::steady_timer t(ex, 1us);
      co_await t.async_wait(asio::use_awaitable);
      co_return 1;
    }(strand);
    co_return co_await on_strand(strand, std::move(wait));
  };
  // A blocking job on the other pool, which no cancellation can stop.
  auto pool_work = [&]() -> asio::awaitable<int> {
    auto job = []() -> asio::awaitable<int> { co_return 2; };
    co_return co_await asio::co_spawn(other, job, uninterruptible());
  };
  int rounds = 0;
  // The 1 us timers make completion and cancellation overlap at varying points, so many rounds are
  // needed to meet the narrow moments.
  for (int i = 0; i < 2000; ++i) {
    rounds += run_to_completion([&]() -> asio::awaitable<int> {
      asio::steady_timer first(co_await asio::this_coro::executor, 1us);
      auto a = strand_work();
      auto b = pool_work();
      // The operator starts the three together, cancels the losers once one succeeds and returns
      // after all have ended, so a round leaves no work behind for the next.
      co_await (std::move(a) || std::move(b) || first.async_wait(asio::use_awaitable));
      co_return 1;
    }());
  }
  EXPECT_EQ(rounds, 2000);
}

}  // namespace
}  // namespace vantorel::async
