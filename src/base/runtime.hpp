#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace app_lib::base {

// The shared multi-threaded asynchronous runtime on which task commands, read loops, scans,
// servers and the browser service run. Created on first use, lives until process exit.
boost::asio::thread_pool& shared_runtime();

inline boost::asio::any_io_executor runtime_executor() { return shared_runtime().get_executor(); }

}  // namespace app_lib::base
