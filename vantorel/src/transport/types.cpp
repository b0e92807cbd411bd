#include "vantorel/transport/types.hpp"

#include <array>
#include <limits>
#include <span>

#include <fmt/format.h>


namespace vantorel::transport {

std::string_view debug_name(DataSource source) {
  switch (source) {
    case DataSource::Serial: return "Serial";
    case DataSource::Bluetooth: return "Bluetooth";
    case DataSource::WiFi: return "WiFi";
    case DataSource::Http: return "Http";
  }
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

// ---- JSON reading ----

namespace {

template <typename T>
using Read = std::expected<T, std::string>;

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

Read<std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

template <typename U>
Read<U> read_unsigned(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max())
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    return static_cast<U>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<U>::max()) return static_cast<U>(n);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, name));
  }
  return std::unexpected(invalid_type(v, name));
}

Read<std::optional<std::string>> read_optional_string(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto s = read_string(*v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// The field values of a record given as an object or as an array; null pointer = absent.
template <std::size_t N>
Read<std::array<const Json*, N>> gather(const Json& v, std::string_view what,
                                        const std::array<std::string_view, N>& names) {
  std::array<const Json*, N> out{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = v.find(std::string(names[i]));
      out[i] = it == v.end() ? nullptr : &*it;
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() != N)
      return std::unexpected(
          fmt::format("invalid length {}, expected {} with {} elements", v.size(), what, N));
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  return std::unexpected(invalid_type(v, what));
}

std::string missing(std::string_view name) { return fmt::format("missing field `{}`", name); }

}  // namespace

Read<DataSource> read_data_source(const Json& value) {
  auto n = read_unsigned<std::uint8_t>(value, "u8");
  if (!n) return std::unexpected(n.error());
  if (*n > 3)
    return std::unexpected(fmt::format("invalid value: {}, expected one of: 0, 1, 2, 3", *n));
  return static_cast<DataSource>(*n);
}

Read<std::optional<DataSource>> read_optional_data_source(const Json& value) {
  if (value.is_null()) return std::optional<DataSource>{};
  auto s = read_data_source(value);
  if (!s) return std::unexpected(s.error());
  return std::optional<DataSource>(*s);
}

Read<SerialConfig> read_serial_config(const Json& value) {
  static constexpr std::array<std::string_view, 5> kNames = {"port", "baud", "data_bits",
                                                             "stop_bits", "parity_bits"};
  auto f = gather(value, "struct SerialConfig", kNames);
  if (!f) return std::unexpected(f.error());
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (!(*f)[i]) return std::unexpected(missing(kNames[i]));
  SerialConfig c;
  auto port = read_string(*(*f)[0]);
  if (!port) return std::unexpected(port.error());
  c.port = std::move(*port);
  auto baud = read_unsigned<std::uint32_t>(*(*f)[1], "u32");
  if (!baud) return std::unexpected(baud.error());
  c.baud = *baud;
  std::uint8_t* bytes[] = {&c.data_bits, &c.stop_bits, &c.parity_bits};
  for (std::size_t i = 0; i < 3; ++i) {
    auto b = read_unsigned<std::uint8_t>(*(*f)[2 + i], "u8");
    if (!b) return std::unexpected(b.error());
    *bytes[i] = *b;
  }
  return c;
}

Read<BluetoothConnectConfig> read_bluetooth_connect_config(const Json& value) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "device_id", "device_name", "service_uuid", "rx_characteristic_uuid",
      "tx_characteristic_uuid"};
  auto f = gather(value, "struct BluetoothConnectConfig", kNames);
  if (!f) return std::unexpected(f.error());
  if (!(*f)[0]) return std::unexpected(missing(kNames[0]));
  BluetoothConnectConfig c;
  auto id = read_string(*(*f)[0]);
  if (!id) return std::unexpected(id.error());
  c.device_id = std::move(*id);
  std::optional<std::string>* opts[] = {&c.device_name, &c.service_uuid, &c.rx_characteristic_uuid,
                                        &c.tx_characteristic_uuid};
  for (std::size_t i = 0; i < 4; ++i) {
    auto s = read_optional_string((*f)[1 + i]);
    if (!s) return std::unexpected(s.error());
    *opts[i] = std::move(*s);
  }
  return c;
}

Read<TransportConfig> read_transport_config(const Json& value) {
  static constexpr std::array<std::string_view, 3> kNames = {"source", "serial", "bluetooth"};
  auto f = gather(value, "struct TransportConfig", kNames);
  if (!f) return std::unexpected(f.error());
  if (!(*f)[0]) return std::unexpected(missing(kNames[0]));
  TransportConfig c;
  auto source = read_data_source(*(*f)[0]);
  if (!source) return std::unexpected(source.error());
  c.source = *source;
  if (const Json* s = (*f)[1]; s && !s->is_null()) {
    auto serial = read_serial_config(*s);
    if (!serial) return std::unexpected(serial.error());
    c.serial = std::move(*serial);
  }
  if (const Json* b = (*f)[2]; b && !b->is_null()) {
    auto bt = read_bluetooth_connect_config(*b);
    if (!bt) return std::unexpected(bt.error());
    c.bluetooth = std::move(*bt);
  }
  return c;
}

namespace {
template <typename T>
void read_or_throw(const Json& j, T& value, std::expected<T, std::string> (*reader)(const Json&)) {
  auto r = reader(j);
  if (!r) throw Json::other_error::create(501, r.error(), &j);
  value = std::move(*r);
}
}  // namespace

void from_json(const Json& j, DataSource& value) { read_or_throw(j, value, &read_data_source); }
void from_json(const Json& j, SerialConfig& value) { read_or_throw(j, value, &read_serial_config); }
void from_json(const Json& j, TransportConfig& value) { read_or_throw(j, value, &read_transport_config); }

// ---- JSON writing ----

OrderedJson to_json(const TextSegment& s) {
  OrderedJson j = OrderedJson::object();
  j["text"] = s.text;
  j["hex"] = s.hex;
  j["fg"] = s.fg;
  j["bg"] = s.bg;
  j["bold"] = s.bold;
  j["dim"] = s.dim;
  j["underline"] = s.underline;
  return j;
}

OrderedJson to_json(const TransportData& d) {
  OrderedJson j = OrderedJson::object();
  j["source"] = static_cast<unsigned>(d.source);
  j["datatime"] = d.datatime;
  OrderedJson segs = OrderedJson::array();
  for (const auto& s : d.segments) segs.push_back(to_json(s));
  j["segments"] = std::move(segs);
  j["hex"] = d.hex;
  j["id"] = d.id;
  j["time_diff"] = d.time_diff;
  j["direction"] = d.direction;
  return j;
}

OrderedJson to_json(const ConnectionStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["connected"] = s.connected;
  j["source"] = static_cast<unsigned>(s.source);
  return j;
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

namespace {

struct PlainField {
  std::string_view name;
  std::string type;
};

// The default a field of this type starts with, so that the classes type-check under strict
// property initialisation.
std::string default_for(const std::string& type) {
  if (type.ends_with(" | null")) return "null";
  if (type == "number") return "0";
  if (type == "boolean") return "false";
  if (type == "string") return "\"\"";
  if (type.starts_with("Array<")) return "[]";
  if (type == "DataSource") return "DataSource.Serial";
  return "new " + type + "()";
}

// The link records render as classes: "name: type = default;" per field, then the
// partial-initialiser constructor.
std::string render_plain_class(std::string_view name, std::initializer_list<PlainField> fields) {
  std::string out = fmt::format("export class {} {{", name);
  for (const auto& f : fields) out += fmt::format("\n  {}: {} = {};", f.name, f.type, default_for(f.type));
  out += fmt::format("\n\n  constructor(init?: Partial<{}>) {{\n    if (!init) return;", name);
  for (const auto& f : fields) out += fmt::format("\n    if (init.{0} !== undefined) this.{0} = init.{0};", f.name);
  out += "\n  }\n}";
  return out;
}

const std::string kOptionalString = "string | null";

std::string serial_config_definition() {
  return render_plain_class("SerialConfig", {{"port", "string"},
                                             {"baud", "number"},
                                             {"data_bits", "number"},
                                             {"stop_bits", "number"},
                                             {"parity_bits", "number"}});
}

std::string bluetooth_connect_config_definition() {
  return render_plain_class("BluetoothConnectConfig", {{"device_id", "string"},
                                                       {"device_name", kOptionalString},
                                                       {"service_uuid", kOptionalString},
                                                       {"rx_characteristic_uuid", kOptionalString},
                                                       {"tx_characteristic_uuid", kOptionalString}});
}

std::string transport_config_definition() {
  return render_plain_class("TransportConfig", {{"source", "DataSource"},
                                                {"serial", "SerialConfig | null"},
                                                {"bluetooth", "BluetoothConnectConfig | null"}});
}

std::string text_segment_definition() {
  return render_plain_class("TextSegment", {{"text", "string"},
                                            {"hex", "string"},
                                            {"fg", "number"},
                                            {"bg", "number"},
                                            {"bold", "boolean"},
                                            {"dim", "boolean"},
                                            {"underline", "boolean"}});
}

std::string transport_data_definition() {
  return render_plain_class("TransportData", {{"source", "DataSource"},
                                              {"datatime", "string"},
                                              {"segments", "Array<TextSegment>"},
                                              {"hex", "string"},
                                              {"id", "number"},
                                              {"time_diff", "string"},
                                              {"direction", "string"}});
}

std::string connection_status_definition() {
  return render_plain_class("ConnectionStatus", {{"connected", "boolean"}, {"source", "DataSource"}});
}

std::string listen_transport_name() {
  return app_lib::base::render_constant("LISTEN_TRANSPORT_NAME", "string", "transport_data");
}
std::string listen_transport_status() {
  return app_lib::base::render_constant("LISTEN_TRANSPORT_STATUS", "string", "transport_status");
}

using app_lib::base::TsDefinition;
TsDefinition g_transport_data{"TransportData", &transport_data_definition};
TsDefinition g_serial_config{"SerialConfig", &serial_config_definition};
TsDefinition g_text_segment{"TextSegment", &text_segment_definition};
TsDefinition g_listen_name{"LISTEN_TRANSPORT_NAME", &listen_transport_name};
TsDefinition g_bluetooth_config{"BluetoothConnectConfig", &bluetooth_connect_config_definition};
TsDefinition g_connection_status{"ConnectionStatus", &connection_status_definition};
TsDefinition g_transport_config{"TransportConfig", &transport_config_definition};
TsDefinition g_listen_status{"LISTEN_TRANSPORT_STATUS", &listen_transport_status};

[[maybe_unused]] const bool g_registered = [] {
  for (TsDefinition* d : {&g_transport_data, &g_serial_config, &g_text_segment, &g_listen_name, &g_bluetooth_config,
                          &g_connection_status, &g_transport_config, &g_listen_status})
    app_lib::base::register_definition(*d);
  return true;
}();

}  // namespace

}  // namespace vantorel::transport
