#pragma once

// Runs a coroutine on a runtime and blocks the test until its result is there.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"

namespace app_lib::base::testing {

// The runtime of a test binary's own coroutines, which hold no state of the program's: the state
// a test exercises has an owner the test builds. Never destroyed, as work a test left behind may
// still run while the binary exits.
inline Runtime& test_runtime() {
  static auto* runtime = new Runtime();
  return *runtime;
}

// Rethrows what the coroutine threw. On a strand of its own, as the program runs its tasks.
template <typename T>
T run_to_completion(Runtime& runtime, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(runtime.strand(), std::move(work), boost::asio::use_future).get();
}

template <typename T>
T run_to_completion(boost::asio::awaitable<T> work) {
  return run_to_completion(test_runtime(), std::move(work));
}

}  // namespace app_lib::base::testing
