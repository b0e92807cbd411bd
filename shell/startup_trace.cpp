#include "shell/startup_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace app_lib::shell {

void trace_startup(std::string_view step, std::string_view window) {
  static const char* const path = std::getenv("OVTOOLS_STARTUP_TRACE");
  if (!path || !*path) return;
  // Wall-clock milliseconds, so that the figures line up with the benchmark's own clock.
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (std::FILE* f = std::fopen(path, "a")) {
    fmt::print(f, "{:.1f} {} {}\n", ms, step, window);
    std::fclose(f);
  }
}

}  // namespace app_lib::shell
