#include "base/runtime.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <vector>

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

// Work handed over after the stop and before the drop (a link reporting its loss from the link
// thread while the stop joins it) may hold the runtime's owner: the drop lets go of it, as it can
// never run.
TEST(Runtime, DropLetsGoOfWorkHandedOverAfterTheStop) {
  Runtime runtime;
  asio::post(runtime.executor(), [] {});
  runtime.stop();
  struct Case {
    const char* what;
    asio::any_io_executor executor;
  } cases[] = {
      {"shared runtime", runtime.executor()},
      {"strand", runtime.strand()},
      {"link thread", runtime.link_io_executor()},
  };
  std::vector<std::weak_ptr<int>> handed;
  for (const auto& c : cases) {
    auto held = std::make_shared<int>(0);
    handed.push_back(held);
    asio::post(c.executor, [held] { *held = 1; });
    EXPECT_EQ(*held, 0) << c.what;
  }
  for (const auto& h : handed) EXPECT_FALSE(h.expired()) << "kept until the drop";
  runtime.drop_queued_work();
  for (std::size_t i = 0; i < handed.size(); ++i) EXPECT_TRUE(handed[i].expired()) << cases[i].what;
}

}  // namespace
}  // namespace app_lib::base
