/*
 * Converts between typed Modbus requests or answers and their bytes, for both ends of a
 * connection. On the slave side decode_request validates a PDU into a Request, and append_response
 * turns that request plus an Answer into the reply. On the master side encode_request produces the
 * bytes, and decode_response checks the reply against the same request, since the reply alone does
 * not tell how many bits were asked for. The RTU functions wrap a PDU with address and CRC and
 * work out from the first bytes where a frame ends. No state is kept between calls, so callers
 * must hold on to the request until its answer is handled.
 */
#include "tools/modbus_pdu.hpp"

#include <fmt/format.h>

namespace app_lib::tools::modbus {

namespace {

// Reads a big-endian word without a bounds check; callers must have verified that at + 1 lies
// inside the span.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// Packs the first bit into the lowest bit of the first byte. Ten bits need (10 + 7) / 8 = 2 bytes,
// and bit 9 lands in byte 1 under mask 0x02; the unused high bits stay zero.
Bytes pack_bits(const std::vector<bool>& bits) {
  Bytes out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  return out;
}

constexpr std::uint16_t coil_on = 0xFF00;

}  // namespace

// Takes the raw byte and not ExceptionCode, because a slave may send codes outside that enum. Code
// 9, for one, comes out as "Custom(9)".
std::string exception_name(std::uint8_t code) {
  switch (code) {
    case 0x01: return "IllegalFunction";
    case 0x02: return "IllegalDataAddress";
    case 0x03: return "IllegalDataValue";
    case 0x04: return "ServerDeviceFailure";
    case 0x05: return "Acknowledge";
    case 0x06: return "ServerDeviceBusy";
    case 0x08: return "MemoryParityError";
    case 0x0A: return "GatewayPathUnavailable";
    case 0x0B: return "GatewayTargetDevice";
    default: return fmt::format("Custom({})", code);
  }
}

// The types that cover several codes carry their own; the others imply one. The last branch
// catches whatever is left, so a new alternative in Request needs its own branch or it will be
// reported as 16.
std::uint8_t function_of(const Request& r) {
  return std::visit(
      [](const auto& q) -> std::uint8_t {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, ReadBits> || std::is_same_v<T, ReadRegisters> ||
                      std::is_same_v<T, OtherFunction>)
          return q.function;
        else if constexpr (std::is_same_v<T, WriteSingleCoil>) return 5;
        else if constexpr (std::is_same_v<T, WriteSingleRegister>) return 6;
        else if constexpr (std::is_same_v<T, WriteMultipleCoils>) return 15;
        else return 16;
      },
      r);
}

bool is_write(const Request& r) {
  const auto fc = function_of(r);
  return fc == 5 || fc == 6 || fc == 15 || fc == 16;
}

// ---- slave side ----

std::expected<Request, ExceptionCode> decode_request(std::span<const std::uint8_t> pdu) {
  using enum ExceptionCode;
  // Without a first byte there is no function code to judge, so this is refused before pdu[0] is
  // read.
  if (pdu.empty()) return std::unexpected(IllegalFunction);
  const std::uint8_t fc = pdu[0];
  const auto body = pdu.size() - 1;
  switch (fc) {
    case 1:
    case 2:
    case 3:
    case 4: {
      // The body must be exactly two address bytes and two quantity bytes, which also keeps both
      // be16 reads in range.
      if (body != 4) return std::unexpected(IllegalDataValue);
      const auto quantity = be16(pdu, 3);
      const auto limit = fc <= 2 ? max_read_bits : max_read_registers;
      if (quantity == 0 || quantity > limit) return std::unexpected(IllegalDataValue);
      if (fc <= 2) return ReadBits{fc, be16(pdu, 1), quantity};
      return ReadRegisters{fc, be16(pdu, 1), quantity};
    }
    case 5: {
      if (body != 4) return std::unexpected(IllegalDataValue);
      const auto v = be16(pdu, 3);
      // The wire form of a coil has just two legal values, 0xFF00 for on and 0 for off; anything
      // else is refused and not taken as on.
      if (v != coil_on && v != 0) return std::unexpected(IllegalDataValue);
      return WriteSingleCoil{be16(pdu, 1), v == coil_on};
    }
    case 6:
      if (body != 4) return std::unexpected(IllegalDataValue);
      return WriteSingleRegister{be16(pdu, 1), be16(pdu, 3)};
    case 15:
    case 16: {
      // Address, quantity and byte count take five bytes, so this must hold before pdu[5] is read.
      if (body < 5) return std::unexpected(IllegalDataValue);
      const auto quantity = be16(pdu, 3);
      const std::size_t count = pdu[5];
      const bool coils = fc == 15;
      // The byte count has to agree with both the quantity and the real length: 10 coils need 2
      // bytes, 10 registers need 20. The loops below index by quantity and rely on this check to
      // stay inside the data.
      const std::size_t want = coils ? (quantity + 7u) / 8u : quantity * 2u;
      if (quantity == 0 || quantity > (coils ? max_write_bits : max_write_registers) || count != want ||
          body != 5 + count)
        return std::unexpected(IllegalDataValue);
      const auto data = pdu.subspan(6);
      if (coils) {
        WriteMultipleCoils w{be16(pdu, 1), {}};
        w.bits.reserve(quantity);
        // The lowest bit comes first, so a data byte of 0x05 with quantity 3 gives on, off, on.
        for (std::size_t i = 0; i < quantity; ++i) w.bits.push_back((data[i / 8] >> (i % 8)) & 1);
        return w;
      }
      WriteMultipleRegisters w{be16(pdu, 1), {}};
      w.values.reserve(quantity);
      for (std::size_t i = 0; i < quantity; ++i) w.values.push_back(be16(data, i * 2));
      return w;
    }
    // An unknown code is a successful decode, not an error, and its body is left unchecked; the
    // caller has to answer it.
    default: return OtherFunction{fc};
  }
}

void append_exception(Bytes& out, std::uint8_t function, ExceptionCode code) {
  // The high bit marks an exception reply: a refused function 3 goes out as 0x83 followed by the
  // code.
  out.push_back(static_cast<std::uint8_t>(function | 0x80));
  out.push_back(static_cast<std::uint8_t>(code));
}

Bytes encode_exception(std::uint8_t function, ExceptionCode code) {
  Bytes out;
  append_exception(out, function, code);
  return out;
}

void append_response(Bytes& out, const Request& request, const Answer& answer) {
  const std::uint8_t fc = function_of(request);
  if (!answer) return append_exception(out, fc, answer.error());
  if (is_write(request)) {
    // A write's answer repeats its request up to the quantity (or the single value).
    const Bytes echo = encode_request(request);
    // Five bytes are the function code, the address and the quantity or value. For a multiple
    // write this cuts off the byte count and the data that encode_request also emits.
    out.insert(out.end(), echo.begin(), echo.begin() + 5);
    return;
  }
  // Sized once: a server answers every read through here.
  const std::size_t at = out.size();
  if (std::holds_alternative<ReadBits>(request)) {
    const std::size_t bytes = (answer->values.size() + 7) / 8;
    // The new bytes must start at zero because the loop only ORs bits in.
    out.resize(at + 2 + bytes, 0);
    out[at + 1] = static_cast<std::uint8_t>(bytes);
    for (std::size_t i = 0; i < answer->values.size(); ++i)
      if (answer->values[i] != 0) out[at + 2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  } else {
    out.resize(at + 2 + answer->values.size() * 2);
    // The count has to fit one byte; max_read_registers values give 125 * 2 = 250.
    out[at + 1] = static_cast<std::uint8_t>(answer->values.size() * 2);
    std::uint8_t* p = out.data() + at + 2;
    for (auto v : answer->values) {
      *p++ = static_cast<std::uint8_t>(v >> 8);
      *p++ = static_cast<std::uint8_t>(v & 0xFF);
    }
  }
  out[at] = fc;
}

Bytes encode_response(const Request& request, const Answer& answer) {
  Bytes out;
  append_response(out, request, answer);
  return out;
}

// ---- master side ----

Bytes encode_request(const Request& request) {
  // The function code always leads. OtherFunction has no branch below, so its encoding is this
  // single byte.
  Bytes out{function_of(request)};
  std::visit(
      [&](const auto& q) {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, ReadBits> || std::is_same_v<T, ReadRegisters>) {
          put16(out, q.address);
          put16(out, q.quantity);
        } else if constexpr (std::is_same_v<T, WriteSingleCoil>) {
          put16(out, q.address);
          put16(out, q.on ? coil_on : 0);
        } else if constexpr (std::is_same_v<T, WriteSingleRegister>) {
          put16(out, q.address);
          put16(out, q.value);
        } else if constexpr (std::is_same_v<T, WriteMultipleCoils>) {
          put16(out, q.address);
          // The quantity is the number of bits, while the byte count after it comes from the
          // packed form: 10 coils are sent as quantity 10 and count 2.
          put16(out, static_cast<std::uint16_t>(q.bits.size()));
          const Bytes packed = pack_bits(q.bits);
          out.push_back(static_cast<std::uint8_t>(packed.size()));
          out.insert(out.end(), packed.begin(), packed.end());
        } else if constexpr (std::is_same_v<T, WriteMultipleRegisters>) {
          put16(out, q.address);
          put16(out, static_cast<std::uint16_t>(q.values.size()));
          out.push_back(static_cast<std::uint8_t>(q.values.size() * 2));
          for (auto v : q.values) put16(out, v);
        }
      },
      request);
  return out;
}

// Checks run from general to specific: empty, exception, wrong function code, then the length the
// request calls for. Protocol errors come back as text, whereas a slave's exception is a regular
// value.
ClientOutcome decode_response(const Request& request, std::span<const std::uint8_t> pdu) {
  const std::uint8_t fc = function_of(request);
  if (pdu.empty()) return std::unexpected(std::string("Invalid response: empty"));
  // Tested before the mismatch check below, which would otherwise report 0x83 as a wrong function
  // code for a request of 3.
  if (pdu[0] == (fc | 0x80)) {
    if (pdu.size() != 2) return std::unexpected(std::string("Invalid response: malformed exception"));
    return SlaveException{pdu[1]};
  }
  if (pdu[0] != fc)
    return std::unexpected(fmt::format("Invalid response: function code {} to a request of {}", pdu[0], fc));
  const auto malformed = [] { return std::unexpected(std::string("Invalid response: unexpected length")); };
  return std::visit(
      [&](const auto& q) -> ClientOutcome {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, ReadBits>) {
          const std::size_t bytes = (q.quantity + 7u) / 8u;
          // Both the real length and the slave's own byte count must match the request. For 10
          // bits that is 4 bytes in total with a count of 2; the loop then stops at 10 and ignores
          // the padding bits.
          if (pdu.size() != 2 + bytes || pdu[1] != bytes) return malformed();
          ReadResult r;
          for (std::size_t i = 0; i < q.quantity; ++i) r.values.push_back((pdu[2 + i / 8] >> (i % 8)) & 1);
          return r;
        } else if constexpr (std::is_same_v<T, ReadRegisters>) {
          const std::size_t bytes = q.quantity * 2u;
          // Three registers need a count of 6 and a PDU of 8 bytes, which keeps each be16 below in
          // range.
          if (pdu.size() != 2 + bytes || pdu[1] != bytes) return malformed();
          ReadResult r;
          for (std::size_t i = 0; i < q.quantity; ++i) r.values.push_back(be16(pdu, 2 + i * 2));
          return r;
        } else if constexpr (std::is_same_v<T, OtherFunction>) {
          return std::unexpected(std::string("Unsupported function code"));
        } else {
          // A write's answer echoes the request's first four data bytes.
          const Bytes sent = encode_request(request);
          // The size test must come first: std::equal walks the whole of pdu, and an encoded write
          // is sure to have only five bytes or more.
          if (pdu.size() != 5 || !std::equal(pdu.begin(), pdu.end(), sent.begin()))
            return std::unexpected(std::string("Invalid response: the echo differs from the request"));
          // An empty result stands for an accepted write, which shape_response reports as success
          // without data.
          return ReadResult{};
        }
      },
      request);
}

// ---- RTU ----

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (auto b : bytes) {
    crc ^= b;
    // Each round shifts out the lowest bit and applies the polynomial only if that bit was 1,
    // eight rounds per byte. The state carries over from byte to byte, so order matters.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

Bytes rtu_frame(std::uint8_t slave, std::span<const std::uint8_t> pdu) {
  Bytes out;
  // Three extra bytes: the slave address in front and the two CRC bytes behind.
  out.reserve(pdu.size() + 3);
  out.push_back(slave);
  for (auto b : pdu) out.push_back(b);
  // Must be computed before the CRC bytes are appended, as it covers just the address and the PDU.
  const auto crc = crc16(out);
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  return out;
}

bool rtu_crc_ok(std::span<const std::uint8_t> frame) {
  // The shortest frame is address, function code and two CRC bytes; this also keeps the size
  // subtraction below from wrapping.
  if (frame.size() < 4) return false;
  const auto crc = crc16(frame.first(frame.size() - 2));
  return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

// Callers must tell 0 from nullopt: an optional holding 0 tests as true, yet means that more bytes
// have to be read first.
std::optional<std::size_t> rtu_request_length(std::span<const std::uint8_t> head) {
  if (head.size() < 2) return 0;
  switch (head[1]) {
    // Address, function code, four data bytes and two CRC bytes make 8.
    case 1: case 2: case 3: case 4: case 5: case 6: return 8;
    case 15:
    case 16:
      if (head.size() < 7) return 0;
      // head[6] is the byte count. Seven bytes up to and including it plus two of CRC make 9, so a
      // write of two registers is 9 + 4 = 13 long.
      return 9 + std::size_t{head[6]};
    default: return std::nullopt;
  }
}

std::optional<std::size_t> rtu_response_length(std::span<const std::uint8_t> head) {
  if (head.size() < 2) return 0;
  // Exception replies have a fixed length: address, function code, exception code and CRC. Testing
  // the high bit first matters, since 0x83 would otherwise reach the default case.
  if (head[1] & 0x80) return 5;
  switch (head[1]) {
    case 1: case 2: case 3: case 4:
      if (head.size() < 3) return 0;
      // A read reply states its byte count in the third byte; address, function code, that count
      // and the CRC add 5.
      return 5 + std::size_t{head[2]};
    // A write's reply has the same size however much was written, because it echoes only the
    // address and the quantity or value.
    case 5: case 6: case 15: case 16: return 8;
    default: return std::nullopt;
  }
}

}  // namespace app_lib::tools::modbus
