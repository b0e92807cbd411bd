#pragma once
// The processor time of other processes, from the scheduler's statistics, so that a benchmark
// loading a running program can say what that program spent per request: on a shared machine
// this moves far less than the rate does.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Nanoseconds a thread has run; 0 once it is gone.
inline std::uint64_t thread_ns(const std::filesystem::path& task) {
  std::ifstream in(task / "schedstat");
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}

// Every thread of the watched processes, and each one's main thread.
struct CpuTime {
  std::uint64_t all_ns = 0;
  std::vector<std::uint64_t> main_ns;
};

inline CpuTime cpu_time(const std::vector<int>& pids) {
  CpuTime t;
  for (int pid : pids) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) t.all_ns += thread_ns(task.path());
    t.main_ns.push_back(thread_ns(proc / "task" / std::to_string(pid)));
  }
  return t;
}

// What accumulates over the rounds of one figure.
struct CpuSpent {
  explicit CpuSpent(std::size_t processes) : main_ns(processes) {}
  void add(const CpuTime& before, const CpuTime& after) {
    all_ns += after.all_ns - before.all_ns;
    for (std::size_t i = 0; i < main_ns.size(); ++i) main_ns[i] += after.main_ns[i] - before.main_ns[i];
  }
  std::uint64_t all_ns = 0;
  std::vector<std::uint64_t> main_ns;
};

// "1234,5678" as pids.
inline std::vector<int> parse_pids(const char* text) {
  std::vector<int> pids;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long pid = std::strtol(p, &end, 10);
    if (end == p) break;
    if (pid > 0) pids.push_back(static_cast<int>(pid));
    p = *end == ',' ? end + 1 : end;
  }
  return pids;
}

}  // namespace bench
