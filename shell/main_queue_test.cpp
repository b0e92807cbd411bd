#include "shell/main_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace app_lib::shell {
namespace {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or the wait is over.
template <typename Done>
bool iterate_until(Done done, std::chrono::milliseconds longest = 5s) {
  const auto end = std::chrono::steady_clock::now() + longest;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  return done();
}

TEST(MainQueue, DelayedWorkRunsOnTheLoopAfterItsDelay) {
  MainQueue q;
  std::vector<int> ran;
  const auto start = std::chrono::steady_clock::now();
  std::thread([&] { ASSERT_TRUE(q.post_after([&] { ran.push_back(1); }, 30ms)); }).join();
  ASSERT_TRUE(q.post([&] { ran.push_back(0); }));
  ASSERT_TRUE(iterate_until([&] { return ran.size() == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
  q.close();
}

// What still waits when the loop ends runs at the close, once; anything posted later is refused.
TEST(MainQueue, CloseRunsWhatWaitsAndRefusesTheRest) {
  std::vector<int> ran;
  {
    MainQueue q;
    ASSERT_TRUE(q.post_after([&] { ran.push_back(2); }, 1h));
    ASSERT_TRUE(q.post([&] { ran.push_back(1); }));
    q.close();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(q.post_after([&] { ran.push_back(3); }, 0ms));
    EXPECT_FALSE(q.post([&] { ran.push_back(4); }));
  }
  // The removed timer never fires into the gone queue.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace app_lib::shell
