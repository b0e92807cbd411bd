#pragma once

// Runs a coroutine on the shared runtime and blocks the test until its result is there.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"

namespace app_lib::base::testing {

// Rethrows what the coroutine threw. On a strand of its own, as the program runs its tasks.
template <typename T>
T run_to_completion(boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(runtime_strand(), std::move(work), boost::asio::use_future).get();
}

}  // namespace app_lib::base::testing
