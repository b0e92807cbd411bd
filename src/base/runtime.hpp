#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace app_lib::base {

// The shared multi-threaded asynchronous runtime on which task commands, read loops, scans,
// servers and the browser service run. Created on first use, lives until process exit.
boost::asio::thread_pool& shared_runtime();

inline boost::asio::any_io_executor runtime_executor() { return shared_runtime().get_executor(); }

// A strand of its own on the runtime, for a coroutine started there: the branches of a wait for the
// first of two operations resume on the coroutine's executor, and on the bare pool they would run,
// and cancel each other, side by side.
inline boost::asio::strand<boost::asio::any_io_executor> runtime_strand() { return boost::asio::make_strand(runtime_executor()); }

}  // namespace app_lib::base
