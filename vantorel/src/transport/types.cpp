#include "vantorel/transport/types.hpp"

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

app_lib::base::Error TransportError::error(std::string_view detail) const {
  auto text = display();
  std::string logged = detail.empty() ? std::string() : std::string(detail) + ": " + text;
  return {code_, std::move(text), std::move(logged)};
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

[[maybe_unused]] static const bool g_listen_name_registered = (app_lib::base::register_definition(g_listen_name), true);
OVTOOLS_TS_REGISTER(BluetoothConnectConfig)
OVTOOLS_TS_REGISTER(ConnectionStatus)
OVTOOLS_TS_REGISTER(TransportConfig)
[[maybe_unused]] static const bool g_listen_status_registered =
    (app_lib::base::register_definition(g_listen_status), true);

}  // namespace vantorel::transport
