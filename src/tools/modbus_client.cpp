/*
 * Translates between loosely typed call fields and the typed Modbus messages, and reads a textual
 * socket address. client_request picks the modbus::Request alternative that encode_request can
 * serialise, while shape_response flattens the ClientOutcome type produced by decode_response into
 * a success, data and error record. parse_socket_address stands apart from these two and works on
 * text alone. The functions keep no state between calls and report bad input through their return
 * values.
 */
#include "tools/modbus_client.hpp"

#include <charconv>

#include <boost/asio/ip/address.hpp>

namespace app_lib::tools {

using boost::asio::ip::tcp;

std::optional<modbus::Request> client_request(std::uint8_t function_code, std::uint16_t address,
                                              std::uint16_t quantity,
                                              const std::optional<std::vector<std::uint16_t>>& values) {
  using namespace modbus;
  // Absent values count as an empty list, so codes 5 and 6 then write off and 0. The quantity
  // argument matters only to reads; encode_request takes a multiple write's quantity from the
  // list's size.
  const std::vector<std::uint16_t> given = values.value_or(std::vector<std::uint16_t>{});
  switch (function_code) {
    case 1:
    case 2: return ReadBits{function_code, address, quantity};
    case 3:
    case 4: return ReadRegisters{function_code, address, quantity};
    case 5: return WriteSingleCoil{address, !given.empty() && given.front() != 0};
    case 6: return WriteSingleRegister{address, given.empty() ? std::uint16_t{0} : given.front()};
    case 15: {
      WriteMultipleCoils w{address, {}};
      // Any nonzero value switches a coil on: 0, 1, 7 becomes off, on, on.
      for (auto v : given) w.bits.push_back(v != 0);
      return w;
    }
    case 16: return WriteMultipleRegisters{address, given};
    default: return std::nullopt;
  }
}

ModbusResponse shape_response(const modbus::ClientOutcome& outcome) {
  if (!outcome) return {false, std::nullopt, outcome.error()};
  // An exception is a well-formed answer, so it arrives as a value of the outcome and must be told
  // apart before std::get<ReadResult>, which would throw on it.
  if (const auto* e = std::get_if<modbus::SlaveException>(&*outcome))
    return {false, std::nullopt, "Modbus Exception: " + modbus::exception_name(e->code)};
  const auto& read = std::get<modbus::ReadResult>(*outcome);
  // A write answers no data; a read always carries its quantity of values.
  if (read.values.empty()) return {true, std::nullopt, std::nullopt};
  return {true, read.values, std::nullopt};
}

std::expected<tcp::endpoint, std::string> parse_socket_address(std::string_view text) {
  const auto invalid = [] { return std::unexpected(std::string("invalid socket address syntax")); };
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // The size test comes before text[close + 1] is read. With ']' at index 4, the host is the
    // three characters from index 1 and the port starts at index 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return invalid();
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return invalid();  // IPv6 wants brackets
  }
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars reports 65536 as out of range but stops quietly at the first non-digit, so the end
  // check is what refuses "502x". Port 0 passes.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return invalid();
  boost::system::error_code parse_error;
  boost::asio::ip::address ip;
  // The bracket decides the address family, so a bracketed IPv4 address or a host name fails to
  // parse here.
  if (text.starts_with('[')) ip = boost::asio::ip::make_address_v6(std::string(host), parse_error);
  else ip = boost::asio::ip::make_address_v4(std::string(host), parse_error);
  if (parse_error) return invalid();
  return tcp::endpoint(ip, number);
}

}  // namespace app_lib::tools
