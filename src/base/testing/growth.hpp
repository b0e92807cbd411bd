#pragma once

// Guards against work that grows faster than its input, without depending on the machine's
// speed: the processor time this thread spends on one input beside the time it spends on the
// same bytes cut into `parts` inputs, each the least of a few tries so that a busy machine adds
// nothing. Work linear in its input comes out near 1 on any machine, work quadratic in it near
// `parts`.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace app_lib::base::testing {

inline std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

template <typename F>
std::chrono::nanoseconds least_cpu_time(F&& work, int tries) {
  auto least = std::chrono::nanoseconds::max();
  for (int i = 0; i < tries; ++i) {
    const auto start = thread_cpu_time();
    work();
    least = std::min(least, thread_cpu_time() - start);
  }
  return least;
}

// `whole()` works on the whole input, `pieces()` on the same bytes in parts.
template <typename Whole, typename Pieces>
double growth_ratio(Whole&& whole, Pieces&& pieces, int tries = 5) {
  pieces();  // warm caches and the allocator once
  const auto in_pieces = least_cpu_time(pieces, tries);
  const auto at_once = least_cpu_time(whole, tries);
  return static_cast<double>(at_once.count()) / static_cast<double>(std::max<std::int64_t>(in_pieces.count(), 1));
}

}  // namespace app_lib::base::testing
