#pragma once

// Starting a coroutine that nobody awaits without losing its faults: `detached` would swallow
// an exception that escapes it.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>

#include "base/log.hpp"

namespace app_lib::base {

// The text of an exception: what() of a std::exception, else "unknown error".
std::string describe_exception(std::exception_ptr e);

// Starts `work` on `executor` and lets it run on its own. When it ends by an exception, one Error
// record "<what> failed: <text>" is written under the log target; `on_end`, when given, runs
// after the work has ended either way (it may hold what must live that long).
template <typename Executor, typename Awaitable>
void spawn_logged(const Executor& executor, Awaitable work, std::string_view target, std::string what,
                  std::function<void()> on_end = {}) {
  boost::asio::co_spawn(executor, std::move(work),
                        [target = std::string(target), what = std::move(what), on_end = std::move(on_end)](
                            std::exception_ptr error, auto&&...) {
                          if (error) log::error(target, "{} failed: {}", what, describe_exception(error));
                          if (on_end) on_end();
                        });
}

}  // namespace app_lib::base
