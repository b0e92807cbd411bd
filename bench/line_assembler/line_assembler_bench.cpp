// Cutting received bytes into records: one push of a 512 KiB burst (as much as the chunk queue
// holds) of each shape. Lines of 64 bytes ending in CR LF are the reference; lone CRs, lone LFs
// and text without a line end should cost the same order per byte.
//
//   line_assembler_bench [pushes per shape, default 20]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vantorel/serial/line_assembler.hpp"

namespace {

constexpr std::size_t kBurstBytes = 512 * 1024;

struct Shape {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> lines_of_64() {
  std::vector<std::uint8_t> out(kBurstBytes, 'x');
  for (std::size_t i = 62; i + 1 < out.size(); i += 64) {
    out[i] = '\r';
    out[i + 1] = '\n';
  }
  return out;
}

// Seconds per push, and the records one push gives.
std::pair<double, std::size_t> measure(const std::vector<std::uint8_t>& bytes, int pushes) {
  std::size_t records = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < pushes; ++i) {
    vantorel::serial::LineAssembler lines;
    records = lines.push(bytes).size() + lines.idle().size();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  return {took.count() / pushes, records};
}

}  // namespace

int main(int argc, char** argv) {
  const int pushes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const Shape shapes[] = {
      {"CR LF lines of 64 bytes", lines_of_64()},
      {"lone CRs", std::vector<std::uint8_t>(kBurstBytes, '\r')},
      {"lone LFs", std::vector<std::uint8_t>(kBurstBytes, '\n')},
      {"no line end", std::vector<std::uint8_t>(kBurstBytes, 'x')},
  };
  std::printf("line assembler: one push of %zu KiB, %d pushes per shape\n", kBurstBytes / 1024, pushes);
  std::printf("%-26s %10s %12s %9s %9s\n", "shape", "records", "ms per push", "MB/s", "ratio");
  double reference = 0;
  for (const Shape& shape : shapes) {
    const auto [seconds, records] = measure(shape.bytes, pushes);
    if (reference == 0) reference = seconds;
    std::printf("%-26s %10zu %12.3f %9.1f %9.2f\n", shape.name, records, seconds * 1e3,
                static_cast<double>(kBurstBytes) / seconds / 1e6, seconds / reference);
  }
  return 0;
}
