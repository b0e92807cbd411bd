// The serial line assembler over bytes arriving in arbitrary chunks: no byte lost, doubled or
// reordered, no record past the size bound, and every record cut where the rules allow.
#include <vector>

#include "fuzz_input.hpp"
#include "vantorel/serial/line_assembler.hpp"

using vantorel::serial::LineAssembler;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovtools_fuzz::Input in(data, size);
  const std::size_t max_record = 1 + in.byte() % 64;
  LineAssembler assembler(max_record);
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> received;
  const auto take = [&](const std::vector<LineAssembler::Record>& records, bool flushed) {
    for (const auto& r : records) {
      OVTOOLS_FUZZ_CHECK(!r.empty());
      OVTOOLS_FUZZ_CHECK(r.size() <= max_record);
      // A record ends at a line end or at the bound, unless the idle interval flushed it.
      OVTOOLS_FUZZ_CHECK(flushed || r.back() == '\n' || r.back() == '\r' || r.size() == max_record);
      received.insert(received.end(), r.begin(), r.end());
    }
  };
  while (!in.empty()) {
    const std::uint8_t control = in.byte();
    if (control == 0xFF) {
      take(assembler.idle(), true);
      OVTOOLS_FUZZ_CHECK(!assembler.pending());
      continue;
    }
    const auto chunk = in.take(control % 32);
    sent.insert(sent.end(), chunk.begin(), chunk.end());
    take(assembler.push(chunk), false);
  }
  take(assembler.idle(), true);
  OVTOOLS_FUZZ_CHECK(received == sent);
  return 0;
}
