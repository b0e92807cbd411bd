// Modbus framing and CRC: a request PDU the slave decodes is answered with a response the master
// decodes without a protocol error; encoding a decoded request gives it back; the RTU length of a
// framed request or response is the frame's; the CRC catches any one damaged byte; and the
// master's decoder takes any bytes as the answer to any request.
#include <memory>

#include "fuzz_input.hpp"
#include "tools/modbus_pdu.hpp"
#include "tools/modbus_store.hpp"

using namespace app_lib::tools;
using namespace app_lib::tools::modbus;

namespace {

bool known(std::uint8_t function) { return (function >= 1 && function <= 6) || function == 15 || function == 16; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovtools_fuzz::Input in(data, size);
  const std::uint8_t slave = in.byte();
  const std::uint8_t damage = in.byte();
  const auto pdu = in.take(max_pdu_bytes);
  const auto tail = in.rest();
  if (pdu.empty()) return 0;

  const Bytes framed = rtu_frame(slave, pdu);
  OVTOOLS_FUZZ_CHECK(framed.size() == pdu.size() + 3 && rtu_crc_ok(framed));
  Bytes damaged = framed;
  damaged[damage % damaged.size()] ^= static_cast<std::uint8_t>(1 + in.byte() % 255);
  OVTOOLS_FUZZ_CHECK(!rtu_crc_ok(damaged));

  const auto request = decode_request(pdu);
  if (!request) {
    const Bytes exception = encode_exception(pdu[0], request.error());
    OVTOOLS_FUZZ_CHECK(rtu_response_length(rtu_frame(slave, exception)) == exception.size() + 3);
    return 0;
  }
  const Bytes encoded = encode_request(*request);
  const auto again = decode_request(encoded);
  OVTOOLS_FUZZ_CHECK(again && encode_request(*again) == encoded);
  const std::uint8_t function = function_of(*request);
  if (known(function)) {
    OVTOOLS_FUZZ_CHECK(encoded.size() <= pdu.size());
    OVTOOLS_FUZZ_CHECK(rtu_request_length(rtu_frame(slave, encoded)) == encoded.size() + 3);
  }

  RegisterStore store;
  const Answer answer = store.apply(*request, [] {});
  const Bytes response = encode_response(*request, answer);
  OVTOOLS_FUZZ_CHECK(!response.empty() && response.size() <= max_pdu_bytes);
  const auto outcome = decode_response(*request, response);
  OVTOOLS_FUZZ_CHECK(outcome.has_value());
  if (known(function) || !answer)
    OVTOOLS_FUZZ_CHECK(rtu_response_length(rtu_frame(slave, response)) == response.size() + 3);

  (void)decode_response(*request, tail);
  return 0;
}
