/*
 * Checks that work started with spawn_logged logs an escaping exception once and runs its end
 * action whether the work throws or returns a value.
 */
#include "base/spawn.hpp"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "base/testing/log_capture.hpp"

namespace app_lib::base {
namespace {

using log::Level;
using log::testing::LogCapture;
using log::testing::Record;

boost::asio::awaitable<void> fails() {
  throw std::runtime_error("port vanished");
  // Never reached, but it makes this function a coroutine, so the throw happens when the work
  // runs.
  co_return;
}
boost::asio::awaitable<int> succeeds() { co_return 7; }

TEST(SpawnLogged, AnEscapingExceptionIsOneErrorRecordAndTheEndActionRunsEitherWay) {
  LogCapture log;
  Runtime runtime;
  for (bool throwing : {true, false}) {
    std::promise<void> ended;
    if (throwing)
      spawn_logged(runtime.executor(), fails(), "app_lib::api", "transport read loop", [&] { ended.set_value(); });
    else
      spawn_logged(runtime.executor(), succeeds(), "app_lib::api", "transport read loop", [&] { ended.set_value(); });
    // The record is written before the end action, so it is there once this wait succeeds.
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(log.records(),
            (std::vector<Record>{{Level::Error, "app_lib::api", "transport read loop failed: port vanished"}}));
}

}  // namespace
}  // namespace app_lib::base
