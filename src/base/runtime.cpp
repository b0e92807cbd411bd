#include "base/runtime.hpp"

#include <algorithm>
#include <thread>

namespace app_lib::base {

boost::asio::thread_pool& shared_runtime() {
  // Never destroyed: worker threads may still be finishing work while statics are torn down.
  static auto* pool = new boost::asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace app_lib::base
