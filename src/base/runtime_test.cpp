#include "base/runtime.hpp"

#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace app_lib::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Work still waiting at the stop (a read loop on a port, a timer) lets go of what it holds, so
// that the owner it keeps alive can go; work handed over later never runs.
TEST(Runtime, StopJoinsEveryExecutorAndLetsGoOfWaitingWork) {
  std::weak_ptr<int> waiting[2];
  std::weak_ptr<int> late;
  {
    Runtime runtime;
    for (const auto& ex : {runtime.executor(), runtime.link_io_executor(), runtime.server_io_executor(),
                           runtime.blocking_executor(), runtime.keychain_executor()}) {
      std::promise<void> ran;
      asio::post(ex, [&ran] { ran.set_value(); });
      ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    }
    int n = 0;
    for (const auto& ex : {runtime.executor(), runtime.link_io_executor()}) {
      auto held = std::make_shared<int>(0);
      waiting[n++] = held;
      auto timer = std::make_shared<asio::steady_timer>(ex, 1h);
      timer->async_wait([timer, held](const boost::system::error_code&) { *held = 1; });
    }
    runtime.stop();
    runtime.drop_queued_work();
    for (const auto& w : waiting) EXPECT_TRUE(w.expired());

    auto after = std::make_shared<int>(0);
    late = after;
    asio::post(runtime.executor(), [after] { *after = 1; });
    EXPECT_EQ(*after, 0);
    after.reset();
    EXPECT_FALSE(late.expired()) << "kept, unrun, until the owner goes";
  }
  EXPECT_TRUE(late.expired());
}

}  // namespace
}  // namespace app_lib::base
