/*
 * Turns link records and failures into text: source names for logs, prefixed failure messages and
 * the JSON form of a data record. json_text assembles that JSON by hand through append_field and
 * append_string, and its output has to stay identical to the library's dump of the same record.
 * The remaining statements register front-end declarations during static initialization, so their
 * position in the file matters.
 */
#include "vantorel/transport/types.hpp"

namespace vantorel::transport {

std::string_view debug_name(DataSource source) {
  switch (source) {
    case DataSource::Serial: return "Serial";
    case DataSource::Bluetooth: return "Bluetooth";
    case DataSource::WiFi: return "WiFi";
    case DataSource::Http: return "Http";
  }
  // Reached when the value is none of the four enumerators, such as a cast integer. Without a
  // default label the compiler can warn when a new source lacks a case.
  return "Unknown";
}

std::string TransportError::display() const {
  switch (kind_) {
    case Kind::Connection: return "连接失败: " + text_;
    case Kind::Send: return "发送失败: " + text_;
    case Kind::Receive: return "接收失败: " + text_;
    case Kind::NotInitialized: return "传输层未初始化";
    case Kind::Other: return "其他错误: " + text_;
  }
  return text_;
}

app_lib::base::Error TransportError::error(std::string_view detail) const {
  auto text = display();
  // A detail leads the log text, as in "Serial /dev/ttyUSB0: 发送失败: x"; without one the log text
  // stays empty. This copy must be made before text is moved into the result below.
  std::string logged = detail.empty() ? std::string() : std::string(detail) + ": " + text;
  return {code_, std::move(text), std::move(logged)};
}

namespace {

// A JSON string as a dump writes it (nothing escaped but what must be, invalid UTF-8 replaced).
void append_string(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char c : text) {
    // A single byte from 0x80 up hands the whole string to the library, which writes the quotes
    // too. The scan therefore finishes before anything is appended; otherwise the opening quote
    // would appear twice.
    if (c >= 0x80) {  // the dump's own reading of multi-byte characters, bad ones included
      out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kDigits[c >> 4];
          out += kDigits[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// The key arrives with its own comma, quotes and colon and is appended as it stands; the value
// alone is escaped.
void append_field(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  append_string(out, value);
}

const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string json_text(const TransportData& record) {
  // An estimate that spares reallocations. Escapes can make the text longer than this, which costs
  // another allocation but does not change the result.
  std::size_t size = 128 + record.datatime.size() + record.hex.size() + record.time_diff.size();
  for (const auto& s : record.segments) size += 96 + s.text.size() + s.hex.size();
  std::string out;
  out.reserve(size);
  out += "{\"source\":";
  out += std::to_string(static_cast<unsigned>(record.source));
  append_field(out, ",\"datatime\":", record.datatime);
  out += ",\"segments\":[";
  for (std::size_t i = 0; i < record.segments.size(); ++i) {
    const TextSegment& s = record.segments[i];
    // The separating comma belongs to the opening of each later segment, so an empty list comes
    // out as [] and no comma trails the last one.
    append_field(out, i == 0 ? "{\"text\":" : ",{\"text\":", s.text);
    append_field(out, ",\"hex\":", s.hex);
    out += ",\"fg\":";
    out += std::to_string(s.fg);
    out += ",\"bg\":";
    out += std::to_string(s.bg);
    out += ",\"bold\":";
    out += boolean(s.bold);
    out += ",\"dim\":";
    out += boolean(s.dim);
    out += ",\"underline\":";
    out += boolean(s.underline);
    out += '}';
  }
  out += ']';
  append_field(out, ",\"hex\":", record.hex);
  out += ",\"id\":";
  out += std::to_string(record.id);
  append_field(out, ",\"time_diff\":", record.time_diff);
  append_field(out, ",\"direction\":", record.direction);
  out += '}';
  return out;
}

// ---- exported declarations ----

std::vector<app_lib::base::MetaPair> ts_enum_meta(DataSource source) {
  switch (source) {
    case DataSource::Serial: return {{"label", "serial"}};
    case DataSource::Bluetooth: return {{"label", "bluetooth"}};
    case DataSource::WiFi: return {{"label", "wi_fi"}};
    case DataSource::Http: return {{"label", "http"}};
  }
  return {{"label", ""}};
}

OVTOOLS_TS_REGISTER(DataSource)

// The registration order is the order of the front end's generated module.
OVTOOLS_TS_REGISTER(TransportData)
OVTOOLS_TS_REGISTER(SerialConfig)
OVTOOLS_TS_REGISTER(TextSegment)

namespace {

std::string listen_transport_name() {
  return app_lib::base::render_constant("LISTEN_TRANSPORT_NAME", "string", LISTEN_TRANSPORT_NAME);
}
std::string listen_transport_status() {
  return app_lib::base::render_constant("LISTEN_TRANSPORT_STATUS", "string", LISTEN_TRANSPORT_STATUS);
}

app_lib::base::TsDefinition g_listen_name{"LISTEN_TRANSPORT_NAME", &listen_transport_name};
app_lib::base::TsDefinition g_listen_status{"LISTEN_TRANSPORT_STATUS", &listen_transport_status};

}  // namespace

// The comma expression yields true after the call, which makes the registration the initializer of
// a static. Initializers in one source file run from top to bottom, so this name lands after
// TextSegment and before BluetoothConnectConfig; moving the line reorders the generated module.
[[maybe_unused]] static const bool g_listen_name_registered = (app_lib::base::register_definition(g_listen_name), true);
OVTOOLS_TS_REGISTER(BluetoothConnectConfig)
OVTOOLS_TS_REGISTER(ConnectionStatus)
OVTOOLS_TS_REGISTER(TransportConfig)
[[maybe_unused]] static const bool g_listen_status_registered =
    (app_lib::base::register_definition(g_listen_status), true);

}  // namespace vantorel::transport
