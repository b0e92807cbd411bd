/*
 * Checks that the queue drops its oldest entries when full, that a wait sees queued entries, and
 * that a push from another thread ends a wait.
 */
#include "vantorel/bluetooth/wake_queue.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "base/testing/run.hpp"

namespace vantorel::bluetooth {
namespace {

using app_lib::base::testing::run_to_completion;
using namespace std::chrono_literals;

TEST(WakeQueue, FullQueueDropsTheOldest) {
  WakeQueue<int> q(3);
  std::vector<bool> dropped;
  // With room for three, the push of 4 drops 1 and the push of 5 drops 2, so 3, 4 and 5 remain.
  for (int i = 1; i <= 5; ++i) dropped.push_back(q.push(i));
  EXPECT_EQ(dropped, (std::vector<bool>{false, false, false, true, true}));
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.pop(), 3);
  EXPECT_EQ(q.take_all(), (std::vector<int>{4, 5}));
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(WakeQueue, WaitEndsAtOnceWhenSomethingIsQueued) {
  WakeQueue<int> q(8);
  q.push(1);
  EXPECT_TRUE(run_to_completion(q.wait_for(1h)));
  q.clear();
  // The zero limit passes with nothing queued, so the wait reports false.
  EXPECT_FALSE(run_to_completion(q.wait_for(0ms)));
}

TEST(WakeQueue, APushFromAnotherThreadWakesTheWaiter) {
  WakeQueue<int> q(8);
  // Without the wake-up the waiter would sit out its hour and the test would time out.
  std::jthread producer([&] {
    std::this_thread::sleep_for(20ms);
    q.push(7);
  });
  EXPECT_TRUE(run_to_completion(q.wait_for(1h)));
  EXPECT_EQ(q.pop(), 7);
}

}  // namespace
}  // namespace vantorel::bluetooth
