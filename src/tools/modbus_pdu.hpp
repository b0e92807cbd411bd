#pragma once

// The Modbus protocol data unit, shared by the TCP and RTU sides: the decoded requests a slave
// answers, their responses and exceptions, the client's encoding of a request and decoding of
// the answer, and CRC-16/MODBUS for RTU frames. Pure functions over bytes; no I/O.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace app_lib::tools::modbus {

using Bytes = std::vector<std::uint8_t>;

// A PDU is at most 253 bytes: the 256-byte RTU frame less address and CRC.
inline constexpr std::size_t max_pdu_bytes = 253;
// Quantities one request may carry so that its answer (or itself) still fits a PDU.
inline constexpr std::uint16_t max_read_bits = 2000;
inline constexpr std::uint16_t max_read_registers = 125;
inline constexpr std::uint16_t max_write_bits = 1968;
inline constexpr std::uint16_t max_write_registers = 123;

enum class ExceptionCode : std::uint8_t {
  IllegalFunction = 0x01,
  IllegalDataAddress = 0x02,
  IllegalDataValue = 0x03,
  ServerDeviceFailure = 0x04,
};

// "IllegalDataAddress", ... and "Custom(7)" for codes without a name.
std::string exception_name(std::uint8_t code);

struct ReadBits {  // FC 1 (coils) and 2 (discrete inputs)
  std::uint8_t function = 1;
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
};
struct ReadRegisters {  // FC 3 (holding) and 4 (input)
  std::uint8_t function = 3;
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
};
struct WriteSingleCoil {  // FC 5
  std::uint16_t address = 0;
  bool on = false;
};
struct WriteSingleRegister {  // FC 6
  std::uint16_t address = 0;
  std::uint16_t value = 0;
};
struct WriteMultipleCoils {  // FC 15
  std::uint16_t address = 0;
  std::vector<bool> bits;
};
struct WriteMultipleRegisters {  // FC 16
  std::uint16_t address = 0;
  std::vector<std::uint16_t> values;
};
// Any other function code; a slave answers it with Illegal Function.
struct OtherFunction {
  std::uint8_t function = 0;
};

using Request = std::variant<ReadBits, ReadRegisters, WriteSingleCoil, WriteSingleRegister, WriteMultipleCoils,
                             WriteMultipleRegisters, OtherFunction>;

std::uint8_t function_of(const Request& r);
bool is_write(const Request& r);

// What a slave answers: the values read (bits as 0/1, `quantity` of them) or nothing for a
// write, whose response echoes the request.
struct ReadResult {
  std::vector<std::uint16_t> values;
};
using Answer = std::expected<ReadResult, ExceptionCode>;

// ---- slave side ----

// A request PDU as received. A known function code with a malformed body (wrong length, byte
// count or quantity out of range) gives the exception the slave answers with.
std::expected<Request, ExceptionCode> decode_request(std::span<const std::uint8_t> pdu);

// The response PDU to a request: the data read, the write's echo, or the exception.
Bytes encode_response(const Request& request, const Answer& answer);
Bytes encode_exception(std::uint8_t function, ExceptionCode code);
// The same, appended to `out`.
void append_response(Bytes& out, const Request& request, const Answer& answer);
void append_exception(Bytes& out, std::uint8_t function, ExceptionCode code);

// ---- master side ----

Bytes encode_request(const Request& request);

// The slave's answer to `request`: its data (reads) or an empty result (writes), the exception
// code it sent, or a protocol error text.
struct SlaveException {
  std::uint8_t code = 0;
};
using ClientOutcome = std::expected<std::variant<ReadResult, SlaveException>, std::string>;
ClientOutcome decode_response(const Request& request, std::span<const std::uint8_t> pdu);

// ---- RTU ----

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF), sent low byte first.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);
// Address, PDU, CRC.
Bytes rtu_frame(std::uint8_t slave, std::span<const std::uint8_t> pdu);
bool rtu_crc_ok(std::span<const std::uint8_t> frame);

// Length of a whole RTU request frame from its first bytes; 0 while more bytes are needed to
// tell, nullopt when the function code does not tell (the frame then ends at a silence).
std::optional<std::size_t> rtu_request_length(std::span<const std::uint8_t> head);
// The same for a response to a request of the given function code.
std::optional<std::size_t> rtu_response_length(std::span<const std::uint8_t> head);

}  // namespace app_lib::tools::modbus
