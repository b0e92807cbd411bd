/*
 * Runs Bluetooth scans and the Bluetooth device link for the front end's commands. Scans check
 * their duration first, then return the mapped devices or emit them as events while the scan runs.
 * The link commands go through the transport manager in LinkState with the Bluetooth source.
 * Connecting and disconnecting both stop the read loop before they touch the transport, and only a
 * successful connect starts it again. receive_bluetooth_data reads from BluetoothServices instead
 * of the link state.
 */
#include "api/commands/bluetooth.hpp"

#include <fmt/format.h>

#include "api/commands/link.hpp"
#include "api/log_target.hpp"
#include "base/log.hpp"
#include "vantorel/bluetooth/bluetooth.hpp"
#include "vantorel/bluetooth/scan_table.hpp"
#include "vantorel/transport/api.hpp"
#include "vantorel/vantorel.hpp"

namespace app_lib::api {

namespace asio = boost::asio;
namespace bt = vantorel::bluetooth;
using vantorel::transport::BluetoothConnectConfig;
using vantorel::transport::TransportApi;

// A device without an address is listed under its id, and a missing signal strength becomes 0, so
// 0 in the result can also mean that none was reported.
std::vector<BluetoothDeviceDto> map_bluetooth_devices(const std::vector<bt::BluetoothDevice>& list) {
  std::vector<BluetoothDeviceDto> out;
  out.reserve(list.size());
  for (const auto& d : list)
    out.push_back({bt::trim_white(d.name), d.id, d.address.value_or(d.id), d.rssi.value_or(0), {}});
  return out;
}

// A hint of nothing but white space counts as no hint. One with content is returned just as it
// came, surrounding spaces included.
std::optional<std::string> normalize_uuid_hint(const std::optional<std::string>& hint) {
  if (!hint || bt::trim_white(*hint).empty()) return std::nullopt;
  return hint;
}

// Both limits are themselves allowed. A value outside them is refused, not clamped, and the
// default goes through the same test as a given value.
base::Result<std::uint64_t> scan_seconds(std::optional<std::uint64_t> duration_secs) {
  const auto s = duration_secs.value_or(kDefaultScanSeconds);
  if (s < kMinScanSeconds || s > kMaxScanSeconds)
    return base::fail(base::ErrorCode::InvalidArgument,
                      fmt::format("Invalid scan duration {}s: durationSecs must be between {} and {}", s,
                                  kMinScanSeconds, kMaxScanSeconds));
  return s;
}

// A coroutine does not copy what a reference parameter refers to, so bluetooth must outlive the
// whole scan.
asio::awaitable<base::Result<std::vector<BluetoothDeviceDto>>> scan_bluetooth(
    std::optional<std::uint64_t> duration_secs, BluetoothServices& bluetooth) {
  auto seconds = scan_seconds(duration_secs);
  if (!seconds) co_return std::unexpected(std::move(seconds.error()));
  auto found = co_await bt::scan_devices(bluetooth, *seconds);
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return map_bluetooth_devices(*found);
}

asio::awaitable<BtUnit> scan_bluetooth_stream(std::optional<std::uint64_t> duration_secs,
                                              std::shared_ptr<base::AppHandle> app, BluetoothServices& bluetooth) {
  auto seconds = scan_seconds(duration_secs);
  if (!seconds) co_return std::unexpected(std::move(seconds.error()));
  // The callback holds its own shared_ptr, which keeps the app handle alive for as long as the
  // scan may call it.
  bt::ScanUpdate on_update = [app](std::vector<bt::BluetoothDevice> list) {
    app->emit(BLUETOOTH_SCAN_UPDATE, base::Json(map_bluetooth_devices(list)));
  };
  auto last = co_await bt::scan_devices_stream(bluetooth, *seconds, std::move(on_update));
  if (!last) co_return std::unexpected(std::move(last.error()));
  // The final list goes out under the same event as the updates, because the command's own answer
  // carries no devices.
  app->emit(BLUETOOTH_SCAN_UPDATE, base::Json(map_bluetooth_devices(*last)));
  co_return BtUnit{};
}

asio::awaitable<void> stop_bluetooth_scan(BluetoothServices& bluetooth) { co_await bt::stop_scan(bluetooth); }

asio::awaitable<BtUnit> connect_bluetooth(BluetoothConfigDto config, std::shared_ptr<base::AppHandle> app,
                                          std::shared_ptr<LinkState> links) {
  TransportConfig request;
  request.source = DataSource::Bluetooth;
  request.bluetooth = BluetoothConnectConfig{config.device_id, std::nullopt, normalize_uuid_hint(config.service_uuid),
                                             normalize_uuid_hint(config.rx_characteristic_uuid),
                                             normalize_uuid_hint(config.tx_characteristic_uuid)};
  const std::optional<DataSource> source = DataSource::Bluetooth;
  // Built now because request is moved into connect below, and the error text still needs its
  // details afterwards.
  const auto detail = link_detail(DataSource::Bluetooth, &request);
  // The old loop has to end before the link under it is replaced. If the connect then fails, no
  // loop is running.
  co_await stop_transport_read_loop(*links, source);
  auto connected = co_await TransportApi::connect(links->TRANSPORT_MANAGER, std::move(request));
  if (!connected) co_return std::unexpected(connected.error().error(detail));
  // links is held as a shared_ptr, unlike in the other link commands, because it is handed on to
  // the read loop here.
  start_transport_read_loop(std::move(links), std::move(app), DataSource::Bluetooth);
  co_return BtUnit{};
}

asio::awaitable<BtUnit> disconnect_bluetooth(std::shared_ptr<base::AppHandle> app, LinkState& links) {
  const std::optional<DataSource> source = DataSource::Bluetooth;
  co_await stop_transport_read_loop(links, source);
  auto done = co_await TransportApi::disconnect(links.TRANSPORT_MANAGER, source);
  if (!done) co_return std::unexpected(done.error().error(link_detail(DataSource::Bluetooth)));
  // Emitted only after the transport has disconnected. On failure the page gets the error and no
  // event, though the read loop has already stopped.
  app->emit(BLUETOOTH_DISCONNECT, base::Json());
  co_return BtUnit{};
}

asio::awaitable<bool> get_bluetooth_status(LinkState& links) {
  const std::optional<DataSource> source = DataSource::Bluetooth;
  co_return co_await TransportApi::is_connected(links.TRANSPORT_MANAGER, source);
}

asio::awaitable<BtUnit> send_bluetooth_data(std::string data, bool send_hex, LinkState& links) {
  auto bytes = bytes_to_send(data, send_hex);
  // Text that cannot be turned into bytes is refused before the transport is touched, so nothing
  // is sent in part.
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  const std::optional<DataSource> source = DataSource::Bluetooth;
  auto sent = co_await TransportApi::send(links.TRANSPORT_MANAGER, std::move(*bytes), source);
  if (!sent) co_return std::unexpected(sent.error().error(link_detail(DataSource::Bluetooth)));
  co_return BtUnit{};
}

asio::awaitable<base::Result<std::optional<std::string>>> receive_bluetooth_data(BluetoothServices& bluetooth) {
  auto received = co_await bt::receive_data(bluetooth);
  if (!received) co_return std::unexpected(std::move(received.error()));
  // There are three outcomes: an error, no value when nothing was received, and otherwise the
  // bytes as hex text. The outer layer is the result and the inner one the optional data, hence
  // the double dereference below.
  if (!*received) co_return std::nullopt;
  co_return vantorel::vec_to_hex_case(**received, true);
}

}  // namespace app_lib::api
