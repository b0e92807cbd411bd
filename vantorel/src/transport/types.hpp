#pragma once

// Records shared by every part of the link layer, their JSON forms on the command bridge and in
// events, and the link failure kinds.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ts_export.hpp"

namespace vantorel::transport {

// Records cross the command bridge and reach the pages as JSON with their keys in field order.
using Json = nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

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

struct BluetoothConnectConfig {
  std::string device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> service_uuid;
  std::optional<std::string> rx_characteristic_uuid;
  std::optional<std::string> tx_characteristic_uuid;
  bool operator==(const BluetoothConnectConfig&) const = default;
};

struct TransportConfig {
  DataSource source = DataSource::Serial;
  std::optional<SerialConfig> serial;
  std::optional<BluetoothConnectConfig> bluetooth;
  bool operator==(const TransportConfig&) const = default;
};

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

struct TransportData {
  DataSource source = DataSource::Serial;
  std::string datatime;
  std::vector<TextSegment> segments;
  std::string hex;
  std::uint32_t id = 0;
  std::string time_diff;
  std::string direction;  // "rx" or "tx"
};

struct ConnectionStatus {
  bool connected = false;
  DataSource source = DataSource::Serial;
};

class TransportError {
 public:
  enum class Kind { Connection, Send, Receive, NotInitialized, Other };

  static TransportError connection(std::string text) { return {Kind::Connection, std::move(text)}; }
  static TransportError send(std::string text) { return {Kind::Send, std::move(text)}; }
  static TransportError receive(std::string text) { return {Kind::Receive, std::move(text)}; }
  static TransportError not_initialized() { return {Kind::NotInitialized, {}}; }
  static TransportError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // What pages and log lines show: a fixed prefix and the carried text.
  std::string display() const;
  bool operator==(const TransportError&) const = default;

 private:
  TransportError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

template <typename T = void>
using TransportResult = std::expected<T, TransportError>;

// ---- JSON ----
// Readers accept a record as an object (unknown keys ignored, null = absent for optional
// fields) or as an array of all its field values in order. Errors are the reader's message.

std::expected<DataSource, std::string> read_data_source(const Json& value);
// A `source` argument: a number or null (absent).
std::expected<std::optional<DataSource>, std::string> read_optional_data_source(const Json& value);
std::expected<SerialConfig, std::string> read_serial_config(const Json& value);
std::expected<BluetoothConnectConfig, std::string> read_bluetooth_connect_config(const Json& value);
std::expected<TransportConfig, std::string> read_transport_config(const Json& value);

// The same readers behind nlohmann's conversion, for the command dispatcher's argument reading;
// a value that does not read throws a json exception carrying the reader's message.
void from_json(const Json& j, DataSource& value);
void from_json(const Json& j, SerialConfig& value);
void from_json(const Json& j, TransportConfig& value);

OrderedJson to_json(const TextSegment& segment);
OrderedJson to_json(const TransportData& data);
OrderedJson to_json(const ConnectionStatus& status);

}  // namespace vantorel::transport
