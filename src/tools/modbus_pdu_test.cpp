// The PDU codec: requests as a slave decodes them, the answers it frames, the master's reading
// of answers, and RTU framing.
#include "tools/modbus_pdu.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testing/bytes.hpp"
#include "tools/modbus_store.hpp"

namespace app_lib::tools::modbus {
namespace {

using base::testing::bytes_of;

// Joins the bytes as two-digit upper-case hex with single spaces, the same form as the literals in
// the test tables, so a mismatch prints as readable frames. Empty input gives an empty string.
std::string hex(const Bytes& b) {
  std::string out;
  for (auto v : b) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", v);
  return out;
}

TEST(ModbusCrc, MatchesKnownFrames) {
  struct Case {
    const char* body;
    const char* crc;  // low byte first, as on the wire
  } cases[] = {
      {"01 03 00 00 00 01", "84 0A"},
      {"01 03 00 00 00 0A", "C5 CD"},
      {"11 03 00 6B 00 03", "76 87"},
  };
  for (const auto& c : cases) {
    const Bytes body = bytes_of(c.body);
    // The first byte of the body is the slave address and the rest is the PDU; rtu_frame takes
    // them apart and appends the CRC itself.
    const Bytes frame = rtu_frame(body[0], std::span(body).subspan(1));
    EXPECT_EQ(hex(frame), std::string(c.body) + " " + c.crc);
    EXPECT_TRUE(rtu_crc_ok(frame));
    Bytes bad = frame;
    // Flips the lowest bit of one byte inside the body and leaves the CRC as it was, so the check
    // has to notice a single-bit error.
    bad[2] ^= 1;
    EXPECT_FALSE(rtu_crc_ok(bad)) << c.body;
  }
}

// What a slave answers to a raw request PDU, over an empty store with holding register 1 = 7
// and coil 65535 on.
TEST(ModbusSlave, AnswersRequestsFromTheStore) {
  // Requests and responses are bare PDUs, without address or CRC. The wrapping read covers
  // registers 65534, 65535, 0 and 1, so the 7 comes last; the coil read covers 65535, 0 and 1, so
  // only bit 0 is set. Refusals carry the function code with the high bit added, as in 0x11 giving
  // 0x91, followed by the exception code.
  struct Case {
    const char* name;
    const char* request;
    const char* response;
  } cases[] = {
      {"read holding", "03 00 00 00 02", "03 04 00 00 00 07"},
      {"read wraps past 65535", "03 FF FE 00 04", "03 08 00 00 00 00 00 00 00 07"},
      {"read coils packs low bit first", "01 FF FF 00 03", "01 01 01"},
      {"read discrete inputs never written", "02 00 00 00 09", "02 02 00 00"},
      {"read input registers", "04 00 10 00 01", "04 02 00 00"},
      {"write single coil echoes", "05 00 0A FF 00", "05 00 0A FF 00"},
      {"write single register echoes", "06 00 02 12 34", "06 00 02 12 34"},
      {"write multiple coils", "0F 00 00 00 0A 02 FF 03", "0F 00 00 00 0A"},
      {"write multiple registers", "10 FF FF 00 02 04 00 01 00 02", "10 FF FF 00 02"},
      {"report server id", "11", "91 01"},
      {"mask write register", "16 00 00 FF FF 00 00", "96 01"},
      {"read/write multiple", "17 00 00 00 01 00 00 00 01 02 00 00", "97 01"},
      {"quantity zero", "03 00 00 00 00", "83 03"},
      {"quantity above 125", "03 00 00 00 7E", "83 03"},
      {"coil value neither on nor off", "05 00 00 12 34", "85 03"},
      {"byte count disagrees", "10 00 00 00 02 03 00 01 00", "90 03"},
      {"short body", "06 00 01", "86 03"},
  };
  // Each row gets a fresh store, so a write in one row cannot change what a later row reads.
  for (const auto& c : cases) {
    RegisterStore store;
    store.set(ModbusRegType::HoldingRegister, 1, 7);
    store.set(ModbusRegType::Coil, 65535, 1);
    int handled = 0;
    const Bytes pdu = bytes_of(c.request);
    auto request = decode_request(pdu);
    Bytes response;
    // A request can be refused at two points: while decoding, where the function byte has to come
    // from the raw PDU, or in the store, whose refusal encode_response turns into the same kind of
    // answer.
    if (!request) {
      response = encode_exception(pdu[0], request.error());
    } else {
      response = encode_response(*request, store.apply(*request, [&] { ++handled; }));
    }
    EXPECT_EQ(hex(response), c.response) << c.name;
    // The callback must run exactly once for a normal answer and not at all for an exception,
    // which the high bit of the first response byte reveals.
    EXPECT_EQ(handled, (response[0] & 0x80) ? 0 : 1) << c.name;
  }
}

TEST(ModbusSlave, WritesLandAtWrappedAddresses) {
  RegisterStore store;
  // Two registers from 65535 on: the value 1 goes to 65535 and the value 2 wraps to address 0.
  auto request = decode_request(bytes_of("10 FF FF 00 02 04 00 01 00 02"));
  ASSERT_TRUE(request);
  // An empty callback is allowed, as apply tests it before calling.
  ASSERT_TRUE(store.apply(*request, {}));
  // Three coils from 65534 on with the bits 0x05, low bit first: 65534 on, 65535 off, 0 on.
  auto coils = decode_request(bytes_of("0F FF FE 00 03 01 05"));
  ASSERT_TRUE(coils);
  ASSERT_TRUE(store.apply(*coils, {}));
  auto entries = store.entries();
  // Sorting by type and address keeps the comparison independent of the order in which the store
  // lists its entries.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::pair(a.reg_type, a.address) < std::pair(b.reg_type, b.address);
  });
  // Coil 65535 is expected with value 0: a coil written as off stays listed, unlike one that was
  // never written.
  const std::vector<ModbusEntry> want = {{ModbusRegType::Coil, 0, 1},
                                         {ModbusRegType::Coil, 65534, 1},
                                         {ModbusRegType::Coil, 65535, 0},
                                         {ModbusRegType::HoldingRegister, 0, 2},
                                         {ModbusRegType::HoldingRegister, 65535, 1}};
  EXPECT_EQ(entries, want);
}

TEST(ModbusMaster, EncodesRequests) {
  // The nine coils need two data bytes: the first eight pack low bit first into 0x0D (bits 0, 2
  // and 3) and the ninth becomes bit 0 of the second byte.
  struct Case {
    Request request;
    const char* pdu;
  } cases[] = {
      {ReadBits{1, 0x10, 3}, "01 00 10 00 03"},
      {ReadRegisters{4, 0, 2}, "04 00 00 00 02"},
      {WriteSingleCoil{10, true}, "05 00 0A FF 00"},
      {WriteSingleCoil{10, false}, "05 00 0A 00 00"},
      {WriteSingleRegister{1, 1234}, "06 00 01 04 D2"},
      {WriteMultipleCoils{0, {true, false, true, true, false, false, false, false, true}}, "0F 00 00 00 09 02 0D 01"},
      {WriteMultipleRegisters{5, {1, 0xABCD}}, "10 00 05 00 02 04 00 01 AB CD"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(encode_request(c.request)), c.pdu);
}

TEST(ModbusMaster, ReadsAnswers) {
  // In the bits row 0xFA is 1111 1010, whose three lowest bits read 0, 1, 0; the set bits above
  // the quantity must be dropped. The short row carries 2 data bytes where two registers need 4.
  struct Case {
    const char* name;
    Request request;
    const char* pdu;
    ClientOutcome want;
  } cases[] = {
      {"registers", ReadRegisters{3, 0, 2}, "03 04 00 00 00 07", ReadResult{{0, 7}}},
      {"bits cut to the quantity", ReadBits{1, 0, 3}, "01 01 FA", ReadResult{{0, 1, 0}}},
      {"write echo", WriteSingleRegister{1, 1234}, "06 00 01 04 D2", ReadResult{}},
      {"exception", ReadRegisters{3, 0, 2}, "83 02", SlaveException{2}},
      {"short data", ReadRegisters{3, 0, 2}, "03 02 00 00", std::unexpected("Invalid response: unexpected length")},
      {"other function", ReadRegisters{3, 0, 1}, "04 02 00 00",
       std::unexpected("Invalid response: function code 4 to a request of 3")},
      {"wrong echo", WriteSingleRegister{1, 1234}, "06 00 01 00 00",
       std::unexpected("Invalid response: the echo differs from the request")},
  };
  for (const auto& c : cases) {
    const auto got = decode_response(c.request, bytes_of(c.pdu));
    // This has to be an ASSERT: the branches below read the error or the value of both sides,
    // which is valid only if both succeeded or both failed.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) {
      EXPECT_EQ(got.error(), c.want.error()) << c.name;
    } else if (auto* r = std::get_if<ReadResult>(&*got)) {
      EXPECT_EQ(r->values, std::get<ReadResult>(*c.want).values) << c.name;
    } else {
      EXPECT_EQ(std::get<SlaveException>(*got).code, std::get<SlaveException>(*c.want).code) << c.name;
    }
  }
}

TEST(ModbusMaster, NamesExceptions) {
  // Codes without a name of their own, here 7 and 255, must come out as Custom with the number, so
  // the code is not lost.
  const std::pair<std::uint8_t, const char*> cases[] = {
      {1, "IllegalFunction"},      {2, "IllegalDataAddress"},    {3, "IllegalDataValue"},
      {4, "ServerDeviceFailure"},  {5, "Acknowledge"},           {6, "ServerDeviceBusy"},
      {7, "Custom(7)"},            {8, "MemoryParityError"},     {10, "GatewayPathUnavailable"},
      {11, "GatewayTargetDevice"}, {255, "Custom(255)"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(exception_name(code), name);
}

TEST(ModbusRtu, FrameLengthsFromTheHead) {
  struct Case {
    const char* head;
    // No value means the head cannot tell the length, 0 means more bytes are needed, and anything
    // else is the whole frame with address and CRC. For the answer head 01 03 04 that is 3 head
    // bytes, 4 data bytes and 2 CRC bytes, so 9; for the request head ending in byte count 04 it
    // is 7 + 4 + 2 = 13.
    std::optional<std::size_t> request, response;
  } cases[] = {
      {"01", 0, 0},
      {"01 03", 8, 0},
      {"01 03 04", 8, 9},
      {"01 10 00 00 00 02", 0, 8},
      {"01 10 00 00 00 02 04", 13, 8},
      {"01 83", std::nullopt, 5},
      {"01 11", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtu_request_length(bytes_of(c.head)), c.request) << c.head;
    EXPECT_EQ(rtu_response_length(bytes_of(c.head)), c.response) << c.head;
  }
}

}  // namespace
}  // namespace app_lib::tools::modbus
