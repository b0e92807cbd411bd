// Edge counting for libFuzzer under g++: g++'s trace-pc calls __sanitizer_cov_trace_pc at every
// edge, and libFuzzer reads any counters placed in the __libfuzzer_extra_counters section. Each
// call site (its return address) gets a counter; the few that share one only blur the picture.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.hpp"

namespace {
constexpr std::uintptr_t kCounters = 1u << 16;
}

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t ovtools_fuzz_edges[kCounters];

void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++ovtools_fuzz_edges[(pc ^ (pc >> 16)) & (kCounters - 1)];
}

// g++ also traces floating-point comparisons, which libFuzzer does not use.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}

// Not traced either: it only reports.
[[noreturn]] void ovtools_fuzz::fail(std::string_view what) {
  std::fprintf(stderr, "property does not hold: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}
