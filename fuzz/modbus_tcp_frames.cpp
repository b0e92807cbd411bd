// The Modbus TCP server's frame reader, fed as a connection reads: whatever the segmenting, the
// answers are the same as for the stream read whole, each under its request's header, and a bad
// header stops the reading at the same frame.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "tools/modbus_tcp.hpp"

using namespace app_lib::tools;

namespace {

struct Outcome {
  modbus::Bytes answers;
  std::optional<std::string> bad_header;
  bool operator==(const Outcome&) const = default;
};

ModbusService fresh_service() { return ModbusService{nullptr, std::make_shared<RegisterStore>(), MODBUS_SERVER_UPDATE_EVENT}; }

// The connection's buffering: what is left after the whole frames waits for the next read.
Outcome read_in_pieces(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> cuts) {
  const auto service = fresh_service();
  Outcome outcome;
  std::vector<std::uint8_t> pending;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t n = std::min(stream.size() - at, i < cuts.size() ? 1 + std::size_t{cuts[i]} : stream.size());
    pending.insert(pending.end(), stream.begin() + at, stream.begin() + at + n);
    at += n;
    modbus::Bytes out;
    const auto frames = answer_mbap_frames(pending, service, out);
    OVTOOLS_FUZZ_CHECK(frames.used <= pending.size());
    outcome.answers.insert(outcome.answers.end(), out.begin(), out.end());
    if (frames.bad_header) {
      outcome.bad_header = frames.bad_header;
      break;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frames.used));
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovtools_fuzz::Input in(data, size);
  const auto cuts = in.take(in.byte() % 16);
  const auto stream = in.rest();

  const Outcome whole = read_in_pieces(stream, {});
  OVTOOLS_FUZZ_CHECK(read_in_pieces(stream, cuts) == whole);

  // Each answer: protocol 0, a length that counts the rest of it, at most one PDU.
  std::span<const std::uint8_t> answers(whole.answers);
  while (!answers.empty()) {
    OVTOOLS_FUZZ_CHECK(answers.size() >= 8);
    OVTOOLS_FUZZ_CHECK(answers[2] == 0 && answers[3] == 0);
    const std::size_t length = (answers[4] << 8) | answers[5];
    OVTOOLS_FUZZ_CHECK(length >= 2 && length <= max_mbap_length && answers.size() >= 6 + length);
    answers = answers.subspan(6 + length);
  }
  return 0;
}
