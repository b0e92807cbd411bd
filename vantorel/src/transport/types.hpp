#pragma once

// Records shared by every part of the link layer and the link failure kinds. Each record is
// described once: that description gives its front-end declaration and its JSON form on the
// command bridge and in events (keys in field order, named as the fields).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/ts_export.hpp"

namespace vantorel::transport {

using Json = app_lib::base::Json;

// The events the read loops send, under the names the front end imports.
inline constexpr std::string_view LISTEN_TRANSPORT_NAME = "transport_data";
inline constexpr std::string_view LISTEN_TRANSPORT_STATUS = "transport_status";

enum class DataSource : std::uint8_t { Serial = 0, Bluetooth = 1, WiFi = 2, Http = 3 };
OVTOOLS_TS_ENUM(DataSource, Serial, Bluetooth, WiFi, Http)
std::vector<app_lib::base::MetaPair> ts_enum_meta(DataSource source);

// "Serial", "Bluetooth", "WiFi", "Http": how log lines name a source.
std::string_view debug_name(DataSource source);

struct SerialConfig {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  std::uint8_t parity_bits = 0;
  bool operator==(const SerialConfig&) const = default;
};
OVTOOLS_TS_CLASS(SerialConfig, (port, baud, data_bits, stop_bits, parity_bits))

struct BluetoothConnectConfig {
  std::string device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> service_uuid;
  std::optional<std::string> rx_characteristic_uuid;
  std::optional<std::string> tx_characteristic_uuid;
  bool operator==(const BluetoothConnectConfig&) const = default;
};
OVTOOLS_TS_CLASS(BluetoothConnectConfig,
                 (device_id, device_name, service_uuid, rx_characteristic_uuid, tx_characteristic_uuid))

struct TransportConfig {
  DataSource source = DataSource::Serial;
  std::optional<SerialConfig> serial;
  std::optional<BluetoothConnectConfig> bluetooth;
  bool operator==(const TransportConfig&) const = default;
};
OVTOOLS_TS_CLASS(TransportConfig, (source, serial, bluetooth))

struct TextSegment {
  std::string text;
  std::string hex;
  std::uint8_t fg = 0;
  std::uint8_t bg = 0;
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool operator==(const TextSegment&) const = default;
};
OVTOOLS_TS_CLASS(TextSegment, (text, hex, fg, bg, bold, dim, underline))

struct TransportData {
  DataSource source = DataSource::Serial;
  std::string datatime;
  std::vector<TextSegment> segments;
  std::string hex;
  std::uint32_t id = 0;
  std::string time_diff;
  std::string direction;  // "rx" or "tx"
};
OVTOOLS_TS_CLASS(TransportData, (source, datatime, segments, hex, id, time_diff, direction))

// The record's JSON text, the same as its JSON value dumped, written without building the value:
// a busy link makes one for every line it receives.
std::string json_text(const TransportData& record);

struct ConnectionStatus {
  bool connected = false;
  DataSource source = DataSource::Serial;
};
OVTOOLS_TS_CLASS(ConnectionStatus, (connected, source))

// A link failure: the kind fixes the text's prefix, the code is what callers branch on and the
// log shows. Each kind has a usual code; a failure that knows better (a time-out, a source this
// build cannot open, a refused configuration) says so where it is made.
class TransportError {
 public:
  enum class Kind { Connection, Send, Receive, NotInitialized, Other };
  using Code = app_lib::base::ErrorCode;

  static TransportError connection(std::string text, Code code = Code::Io) {
    return {Kind::Connection, std::move(text), code};
  }
  static TransportError send(std::string text, Code code = Code::Io) { return {Kind::Send, std::move(text), code}; }
  static TransportError receive(std::string text, Code code = Code::Io) {
    return {Kind::Receive, std::move(text), code};
  }
  static TransportError not_initialized() { return {Kind::NotInitialized, {}, Code::NotConnected}; }
  static TransportError other(std::string text, Code code = Code::Internal) {
    return {Kind::Other, std::move(text), code};
  }

  Kind kind() const { return kind_; }
  Code code() const { return code_; }
  const std::string& text() const { return text_; }
  // What pages and log lines show: a fixed prefix and the carried text.
  std::string display() const;
  // As the command layer answers it: the display text for the page, `detail` (which link, which
  // port) for the log beside the display text.
  app_lib::base::Error error(std::string_view detail = {}) const;
  bool operator==(const TransportError&) const = default;

 private:
  TransportError(Kind k, std::string t, Code c) : kind_(k), code_(c), text_(std::move(t)) {}
  Kind kind_;
  Code code_;
  std::string text_;
};

template <typename T = void>
using TransportResult = std::expected<T, TransportError>;

}  // namespace vantorel::transport
