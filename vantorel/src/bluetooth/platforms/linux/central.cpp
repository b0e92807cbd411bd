// The Bluetooth LE central over BlueZ: the process-wide link state, the connect pipeline, the
// notification subscription, disconnect and status, send and receive, and the scans.
//
// The link values (peripheral, RX, TX, notification subscription) sit under one plain mutex that
// is held only to copy or replace a value, never across a bus call: readers work on copies, so a
// reset never waits for a send or a read in flight, and every reader treats each missing value as
// its own failure.

#include "vantorel/bluetooth/bluetooth.hpp"

#include <atomic>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "vantorel/bluetooth/gatt_choice.hpp"
#include "vantorel/bluetooth/platforms/linux/bluez.hpp"
#include "vantorel/bluetooth/scan_table.hpp"
#include "vantorel/bluetooth/wake_queue.hpp"
#include "vantorel/bluetooth/write_split.hpp"

namespace vantorel::bluetooth::platforms::linux {

namespace asio = boost::asio;
namespace log = app_lib::base::log;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr char kLogTarget[] = "vantorel::bluetooth::platforms::linux";

namespace {

constexpr auto kDisconnectAttemptLimit = 2s;
constexpr auto kSettleWindow = 1200ms;
constexpr auto kSettlePause = 80ms;
constexpr auto kConnectCallLimit = 12s;
// Beyond the transport layer's connect limit, which is the one that ends a connect in practice.
constexpr auto kDiscoverLimit = 30s;
constexpr auto kDiscoverPoll = 50ms;
constexpr auto kGattCallLimit = 5s;
constexpr auto kReadCallLimit = 2s;
constexpr auto kScanCallLimit = 2s;
constexpr auto kScanTick = 200ms;
constexpr auto kScanStartPause = 100ms;
// A scan queues the adapter's events between two ticks; a flood beyond this loses the oldest.
constexpr std::size_t kScanEventQueueMax = 4096;

struct Central {
  std::shared_ptr<BluezBus> bus;
  std::string adapter;
};

struct Peripheral {
  std::string id;    // MAC address
  std::string path;  // BlueZ device object
};
using PeripheralPtr = std::shared_ptr<const Peripheral>;

struct LinkState {
  std::mutex mutex;
  PeripheralPtr device;
  std::optional<CharacteristicInfo> rx;
  std::optional<CharacteristicInfo> tx;
  std::shared_ptr<BluezBus::Subscription> notifications;
};

LinkState& link() {
  static auto* s = new LinkState();
  return *s;
}

WakeQueue<BluetoothMessage>& RX_QUEUE() {
  static auto* q = new WakeQueue<BluetoothMessage>(kRxQueueMaxMessages);
  return *q;
}

std::atomic<bool> SCAN_STOP_REQUESTED{false};

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::uint64_t now_epoch_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

asio::awaitable<void> pause(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

bool is_timeout(const std::string& error) { return error.starts_with("Timed out"); }

PeripheralPtr current_device() {
  std::lock_guard lock(link().mutex);
  return link().device;
}

void remember_if_empty(const PeripheralPtr& p) {
  std::lock_guard lock(link().mutex);
  if (!link().device) link().device = p;
}

// Adapter cache: obtained once, then copied for every caller for the rest of the run.
std::mutex& adapter_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::optional<Central>& BLUETOOTH_ADAPTER() {
  static auto* a = new std::optional<Central>();
  return *a;
}

std::optional<Central> cached_central() {
  std::lock_guard lock(adapter_mutex());
  return BLUETOOTH_ADAPTER();
}

// Stopping a scan that is not running is BlueZ's "No discovery started" failure; for this module
// a stopped scan is the goal, so that counts as success.
asio::awaitable<Result<>> stop_discovery(const Central& c) {
  auto props = c.bus->props(c.adapter, kAdapterIface);
  if (props && bool_prop(*props, "Discovering") == false) co_return Result<>{};
  auto r = co_await c.bus->call(c.adapter, kAdapterIface, "StopDiscovery", kScanCallLimit);
  if (!r && r.error().find("No discovery started") != std::string::npos) co_return Result<>{};
  co_return r;
}

std::optional<std::string> device_address(const BluezBus& bus, const std::string& path) {
  auto props = bus.props(path, kDeviceIface);
  if (!props) return std::nullopt;
  return text_prop(*props, "Address");
}

}  // namespace

asio::awaitable<Result<Central>> get_or_init_central() {
  std::lock_guard lock(adapter_mutex());
  if (auto& cached = BLUETOOTH_ADAPTER()) co_return *cached;
  auto bus = BluezBus::get();
  if (!bus) co_return std::unexpected("Adapters error: " + bus.error());
  auto adapters = (*bus)->paths_with(kAdapterIface);
  if (adapters.empty()) co_return std::unexpected(std::string("No Bluetooth adapters found"));
  BLUETOOTH_ADAPTER() = Central{*bus, adapters.front()};
  co_return *BLUETOOTH_ADAPTER();
}

Result<> ensure_scan_adapter_ready(const Central& c) {
  auto props = c.bus->props(c.adapter, kAdapterIface);
  auto powered = props ? bool_prop(*props, "Powered") : std::nullopt;
  if (!powered) return std::unexpected(std::string("Bluetooth adapter state unavailable: unknown"));
  if (!*powered) return std::unexpected(std::string("Bluetooth powered off"));
  return {};
}

void reset_connection_state() {
  std::shared_ptr<BluezBus::Subscription> notifications;
  {
    std::lock_guard lock(link().mutex);
    link().device.reset();
    link().rx.reset();
    link().tx.reset();
    notifications = std::move(link().notifications);
  }
  notifications.reset();  // ends the delivery of notifications before the queue is emptied
  RX_QUEUE().clear();
}

namespace {

asio::awaitable<void> disconnect_peripheral(const Central& c, const Peripheral& p) {
  auto first = co_await c.bus->call(p.path, kDeviceIface, "Disconnect", kDisconnectAttemptLimit);
  if (first) co_return;
  if (is_timeout(first.error()))
    log::warn(kLogTarget, "Disconnect timeout, retrying once with timeout");
  else
    log::warn(kLogTarget, "Disconnect error, retrying once with timeout: {}", first.error());
  auto retry = co_await c.bus->call(p.path, kDeviceIface, "Disconnect", kDisconnectAttemptLimit);
  if (retry) co_return;
  if (is_timeout(retry.error()))
    log::warn(kLogTarget, "Disconnect retry timeout");
  else
    log::warn(kLogTarget, "Disconnect retry failed: {}", retry.error());
}

asio::awaitable<void> wait_for_disconnect_settle(const Central& c, const Peripheral& p) {
  const auto deadline = Clock::now() + kSettleWindow;
  while (Clock::now() < deadline) {
    auto props = c.bus->props(p.path, kDeviceIface);
    if (!props) {
      log::warn(kLogTarget, "is_connected check failed during disconnect: device object gone");
      co_return;
    }
    if (bool_prop(*props, "Connected") != true) co_return;
    co_await pause(kSettlePause);
  }
}

}  // namespace

asio::awaitable<Result<>> disconnect_device() {
  PeripheralPtr p;
  {
    std::lock_guard lock(link().mutex);
    p = std::exchange(link().device, nullptr);
  }
  if (p) {
    const auto c = cached_central();
    if (c) {
      co_await disconnect_peripheral(*c, *p);
      co_await wait_for_disconnect_settle(*c, *p);
    }
  }
  reset_connection_state();
  co_return Result<>{};
}

asio::awaitable<Result<bool>> get_connection_status() {
  auto p = current_device();
  if (!p) co_return false;
  const auto c = cached_central();
  auto props = c ? c->bus->props(p->path, kDeviceIface) : std::nullopt;
  if (!props) {
    log::warn(kLogTarget, "BLE get_connection_status failed, clearing state: device object gone");
    reset_connection_state();
    co_return false;
  }
  if (bool_prop(*props, "Connected") == true) co_return true;
  log::warn(kLogTarget, "BLE get_connection_status detected stale connection, clearing state");
  reset_connection_state();
  co_return false;
}

namespace {

void log_service(const ServiceInfo& s) {
  std::vector<std::string> entries;
  for (const auto& c : s.characteristics) entries.push_back(describe_characteristic(c));
  log::info(kLogTarget, "BLE service {} characteristics: {}", s.uuid, debug_list(entries));
}

// Connected -> services -> choice -> link stored -> notifications.
asio::awaitable<Result<>> run_pipeline(const Central& c, const PeripheralPtr& p, const BluetoothConfig& config) {
  const auto t0 = Clock::now();
  log::info(kLogTarget, "BLE desktop connect: peripheral.connect start");
  auto connected = co_await c.bus->call(p->path, kDeviceIface, "Connect", kConnectCallLimit);
  if (!connected) co_return std::unexpected("Connect error: " + connected.error());
  log::info(kLogTarget, "BLE connect elapsed={}ms", elapsed_ms(t0));

  const auto t1 = Clock::now();
  auto services = c.bus->services_of(p->path);
  const bool cached = !services.empty();
  if (cached)
    log::info(kLogTarget, "BLE desktop connect: using cached services={}", services.size());
  else
    log::info(kLogTarget, "BLE desktop connect: discover_services start");
  // BlueZ discovers by itself once connected and says so with ServicesResolved; objects it kept
  // from an earlier connection may be there before that, but are not usable yet.
  const auto deadline = Clock::now() + kDiscoverLimit;
  for (;;) {
    auto props = c.bus->props(p->path, kDeviceIface);
    if (!props) co_return std::unexpected(std::string("Discover services error: Device not found"));
    if (bool_prop(*props, "ServicesResolved") == true) break;
    if (Clock::now() >= deadline)
      co_return std::unexpected(fmt::format("Discover services error: Timed out after {}ms",
                                            std::chrono::milliseconds(kDiscoverLimit).count()));
    co_await pause(kDiscoverPoll);
  }
  services = c.bus->services_of(p->path);
  if (!cached) log::info(kLogTarget, "BLE desktop connect: discover_services done services={}", services.size());
  std::vector<std::string> uuids;
  for (const auto& s : services) uuids.push_back(s.uuid);
  log::info(kLogTarget, "BLE discover elapsed={}ms", elapsed_ms(t1));
  log::info(kLogTarget, "BLE services: {}", debug_list(uuids));

  const auto service_hint = upper_hint(config.service_uuid);
  const auto tx_hint = upper_hint(config.tx_characteristic_uuid);
  const auto rx_hint = upper_hint(config.rx_characteristic_uuid);
  auto candidates = resolve_service_candidates(services, service_hint, kDefaultServiceUuid);
  if (!candidates) co_return std::unexpected(candidates.error());
  log::info(kLogTarget, "BLE desktop connect: service candidates={}", candidates->size());
  const auto choice = choose_characteristics(*candidates, tx_hint, rx_hint, log_service);
  if (!choice.tx || !choice.rx) co_return std::unexpected(std::string("No TX/RX characteristic found"));
  const CharacteristicInfo tx = *choice.tx;
  const CharacteristicInfo rx = *choice.rx;
  log::info(kLogTarget, "BLE TX characteristic: {}", tx.uuid);
  log::info(kLogTarget, "BLE RX characteristic: {}", rx.uuid);

  {
    std::lock_guard lock(link().mutex);
    link().device = p;
    link().rx = rx;
    link().tx = tx;
  }
  if (!current_device()) co_return std::unexpected(std::string("No connected device"));
  {
    std::lock_guard lock(link().mutex);
    if (!link().rx) co_return Result<>{};  // a reset ran meanwhile
  }
  if (!(rx.properties & kNotifyingMask)) {
    // Nothing to subscribe to: the read loop polls this characteristic with GATT reads.
    log::info(kLogTarget, "BLE desktop connect: rx={} neither notifies nor indicates, reads poll it", rx.uuid);
    co_return Result<>{};
  }

  const auto t2 = Clock::now();
  log::info(kLogTarget, "BLE desktop connect: subscribe start rx={}", rx.uuid);
  // The handler is in place before StartNotify, so the first notification cannot slip past.
  const std::string rx_path = rx.path;
  auto notifications = std::make_shared<BluezBus::Subscription>(c.bus->subscribe([rx_path](const BluezEvent& e) {
    if (e.kind != BluezEvent::Kind::Changed || e.path != rx_path || e.interface != kCharacteristicIface) return;
    auto value = e.changed.find("Value");
    if (value == e.changed.end() || !std::holds_alternative<std::vector<std::uint8_t>>(value->second)) return;
    const auto& bytes = std::get<std::vector<std::uint8_t>>(value->second);
    if (RX_QUEUE().push(BluetoothMessage{bytes, now_epoch_ms()})) {
      // One line per thousand drops: a flooding device must not flood the log as well.
      static std::atomic<std::uint64_t> dropped{0};
      const auto n = ++dropped;
      if (n == 1 || n % 1000 == 0)
        log::warn(kLogTarget, "BLE receive queue full ({} messages), dropped the oldest notification ({} so far)",
                  RX_QUEUE().max_entries(), n);
    }
  }));
  auto subscribed = co_await c.bus->call(rx.path, kCharacteristicIface, "StartNotify", kGattCallLimit);
  if (!subscribed) co_return std::unexpected("Subscribe error: " + subscribed.error());
  log::info(kLogTarget, "BLE desktop connect: notifications stream start");
  std::shared_ptr<BluezBus::Subscription> old;
  {
    std::lock_guard lock(link().mutex);
    if (!link().rx) co_return Result<>{};  // reset during the subscription: the link is gone
    old = std::exchange(link().notifications, std::move(notifications));
  }
  log::info(kLogTarget, "BLE subscribe elapsed={}ms", elapsed_ms(t2));
  co_return Result<>{};
}

}  // namespace

asio::awaitable<Result<>> connect_device(BluetoothConfig config) {
  const auto start = Clock::now();
  log::info(kLogTarget, "BLE desktop connect begin: device_id={} service_uuid={} rx={} tx={}", config.device_id,
            debug_optional(config.service_uuid), debug_optional(config.rx_characteristic_uuid),
            debug_optional(config.tx_characteristic_uuid));
  co_await disconnect_device();
  log::info(kLogTarget, "BLE desktop connect: previous connection cleanup done");
  auto central = co_await get_or_init_central();
  if (!central) co_return std::unexpected(central.error());
  log::info(kLogTarget, "BLE desktop connect: adapter ready");
  const auto paths = central->bus->devices_of(central->adapter);
  log::info(kLogTarget, "BLE desktop connect: adapter cache peripherals={}", paths.size());
  PeripheralPtr found;
  for (const auto& path : paths) {
    if (device_address(*central->bus, path) == config.device_id) {
      found = std::make_shared<const Peripheral>(Peripheral{config.device_id, path});
      break;
    }
  }
  log::info(kLogTarget, "BLE connect lookup elapsed={}ms", elapsed_ms(start));
  if (!found)
    co_return std::unexpected(
        fmt::format("Device {} not found in adapter cache. Please scan first and retry", config.device_id));

  Result<> piped;
  try {
    piped = co_await run_pipeline(*central, found, config);
  } catch (...) {
    // Dropped by the caller's time limit: leave the peripheral where the caller's clean-up
    // disconnects it, or it stays connected at BlueZ with nobody holding it.
    remember_if_empty(found);
    throw;
  }
  if (piped) {
    log::info(kLogTarget, "BLE connect total elapsed={}ms", elapsed_ms(start));
    co_return piped;
  }
  log::warn(kLogTarget, "BLE connect pipeline failed, cleanup and return error: {}", piped.error());
  remember_if_empty(found);
  co_await disconnect_device();
  co_return piped;
}

asio::awaitable<Result<>> send_data(Bytes bytes) {
  PeripheralPtr p;
  std::optional<CharacteristicInfo> tx;
  {
    std::lock_guard lock(link().mutex);
    p = link().device;
    tx = link().tx;
  }
  if (!p) co_return std::unexpected(std::string("No connected device"));
  if (!tx) co_return std::unexpected(std::string("No TX characteristic found"));
  const auto c = cached_central();
  if (!c) co_return std::unexpected(std::string("No connected device"));
  const std::string type = (tx->properties & kPropWriteWithoutResponse) ? "command" : "request";
  std::optional<std::uint16_t> mtu;
  if (auto props = c->bus->props(tx->path, kCharacteristicIface))
    if (auto m = int_prop(*props, "MTU"); m && *m > 0 && *m <= 0xFFFF) mtu = static_cast<std::uint16_t>(*m);
  // One write carries at most MTU - 3 bytes; a longer frame goes out as ordered chunks, each
  // written after the previous one was accepted.
  for (auto chunk : split_for_write(bytes, write_payload_bytes(mtu))) {
    Bytes part(chunk.begin(), chunk.end());
    auto written = co_await c->bus->write_value(tx->path, std::move(part), type, kGattCallLimit);
    if (!written) {
      log::warn(kLogTarget, "BLE send_data failed, clearing stale state: {}", written.error());
      reset_connection_state();
      co_return std::unexpected("Send data error: " + written.error());
    }
  }
  co_return Result<>{};
}

asio::awaitable<Result<std::optional<Bytes>>> receive_data() {
  if (auto m = RX_QUEUE().pop()) co_return std::optional<Bytes>(std::move(m->data));
  PeripheralPtr p;
  std::optional<CharacteristicInfo> rx;
  {
    std::lock_guard lock(link().mutex);
    p = link().device;
    rx = link().rx;
  }
  if (!p) co_return std::unexpected(std::string("No connected device"));
  if (!rx) co_return std::unexpected(std::string("No RX characteristic found"));
  // A characteristic that notifies delivers through the queue; reading it would hand out its
  // last value again as if it had just arrived.
  if (rx->properties & kNotifyingMask) co_return std::optional<Bytes>();
  const auto c = cached_central();
  if (!c) co_return std::unexpected(std::string("No connected device"));
  auto read = co_await c->bus->read_value(rx->path, kReadCallLimit);
  // An empty value carries nothing: no record for it.
  if (read) co_return read->empty() ? std::optional<Bytes>() : std::optional<Bytes>(std::move(*read));
  auto props = c->bus->props(p->path, kDeviceIface);
  if (!props) {
    log::warn(kLogTarget, "BLE receive_data read failed and is_connected errored: read={}, is_connected=device object gone",
              read.error());
    co_return std::optional<Bytes>();
  }
  if (bool_prop(*props, "Connected") == true) co_return std::optional<Bytes>();
  log::warn(kLogTarget, "BLE receive_data detected remote disconnect, clearing stale state");
  reset_connection_state();
  co_return std::unexpected(std::string("Device disconnected"));
}

asio::awaitable<Result<std::vector<Bytes>>> receive_all() {
  std::vector<Bytes> out;
  for (auto& m : RX_QUEUE().take_all()) out.push_back(std::move(m.data));
  if (!out.empty()) co_return out;
  auto one = co_await receive_data();
  if (!one) co_return std::unexpected(one.error());
  if (*one) out.push_back(std::move(**one));
  co_return out;
}

asio::awaitable<void> wait_for_received(Clock::duration limit) { co_await RX_QUEUE().wait_for(limit); }

// ---- scans ----

namespace {

struct ScanTables {
  std::map<std::string, std::string> peripherals;  // id -> device path
  DeviceTable devices;
};

bool refresh_seen_devices(const BluezBus& bus, ScanTables& t) {
  bool changed = false;
  for (const auto& [id, path] : t.peripherals) {
    std::optional<BluetoothDevice> existing;
    if (auto it = t.devices.find(id); it != t.devices.end()) existing = it->second;
    auto props = bus.props(path, kDeviceIface);
    std::optional<std::string> address = props ? text_prop(*props, "Address") : std::nullopt;
    if (!address && existing) address = existing->address;
    std::optional<Advertised> advertised;
    if (props) {
      Advertised a;
      a.local_name = text_prop(*props, "Name");
      if (auto r = int_prop(*props, "RSSI")) a.rssi = static_cast<std::int16_t>(*r);
      advertised = a;
    }
    auto candidate = refreshed_record(existing, id, address, advertised);
    if (!existing || *existing != candidate) {
      t.devices[id] = std::move(candidate);
      changed = true;
    }
  }
  return changed;
}

// Applies one adapter event to the tables; true when a table entry was added or removed.
bool apply_scan_event(const Central& c, const BluezEvent& e, ScanTables& t) {
  if (e.interface != kDeviceIface) return false;
  auto by_path = [&]() -> std::optional<std::string> {
    for (const auto& [id, path] : t.peripherals)
      if (path == e.path) return id;
    return std::nullopt;
  };
  const bool gone = e.kind == BluezEvent::Kind::Removed ||
                    (e.kind == BluezEvent::Kind::Changed && bool_prop(e.changed, "Connected") == false);
  if (gone) {
    auto id = by_path();
    if (!id) id = device_address(*c.bus, e.path);
    if (!id) return false;
    const bool held = t.peripherals.erase(*id) + t.devices.erase(*id) > 0;
    return held;
  }
  auto props = c.bus->props(e.path, kDeviceIface);
  if (!props || text_prop(*props, "Adapter") != c.adapter) return false;
  auto id = text_prop(*props, "Address");
  if (!id) return false;
  t.peripherals[*id] = e.path;
  if (t.devices.contains(*id)) return false;
  t.devices[*id] = BluetoothDevice{*id, std::string(kUnknownName), id, std::nullopt};
  return true;
}

asio::awaitable<Result<std::vector<BluetoothDevice>>> run_scan(std::uint64_t seconds, ScanUpdate on_update) {
  SCAN_STOP_REQUESTED = false;
  auto central = co_await get_or_init_central();
  if (!central) co_return std::unexpected(central.error());
  if (auto ready = ensure_scan_adapter_ready(*central); !ready) co_return std::unexpected(ready.error());
  (void)co_await stop_discovery(*central);
  co_await pause(kScanStartPause);

  auto events = std::make_shared<WakeQueue<BluezEvent>>(kScanEventQueueMax);
  auto subscription = central->bus->subscribe([events](const BluezEvent& e) {
    if (e.interface == kDeviceIface) events->push(e);
  });
  // Low energy only: classic devices cannot carry this link. A platform without filters scans
  // everything, which is only noisier.
  (void)co_await central->bus->set_discovery_filter_le(central->adapter, kScanCallLimit);
  auto started = co_await central->bus->call(central->adapter, kAdapterIface, "StartDiscovery", kScanCallLimit);
  if (!started) co_return std::unexpected("Start scan error: " + started.error());

  // The commands limit scans to minutes; this only keeps the deadline representable.
  constexpr std::uint64_t max_seconds = 365ull * 24 * 3600;
  const auto deadline = Clock::now() + std::chrono::seconds(std::min(seconds, max_seconds));
  ScanTables tables;
  std::vector<BluetoothDevice> last_list;
  std::string last_signature;
  bool change = false;
  auto next_tick = Clock::now();
  for (;;) {
    if (SCAN_STOP_REQUESTED) break;
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (now < next_tick) co_await events->wait_for(std::min(next_tick, deadline) - now);
    for (auto& e : events->take_all())
      if (apply_scan_event(*central, e, tables)) change = true;
    if (Clock::now() >= next_tick) {
      next_tick = Clock::now() + kScanTick;
      if (refresh_seen_devices(*central->bus, tables)) change = true;
      if (on_update && change) {
        auto list = sorted_devices(tables.devices);
        auto signature = scan_signature(list);
        if (signature != last_signature) {
          on_update(list);
          last_signature = std::move(signature);
        }
        last_list = std::move(list);
        change = false;
      }
    }
  }
  subscription.reset();
  auto stopped = co_await stop_discovery(*central);
  if (!stopped) co_return std::unexpected("Stop scan error: " + stopped.error());
  if (on_update) co_return last_list;
  co_return sorted_devices(tables.devices);
}

}  // namespace

asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices(std::uint64_t seconds) {
  co_return co_await run_scan(seconds, nullptr);
}

asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices_stream(std::uint64_t seconds,
                                                                          ScanUpdate on_update) {
  if (!on_update) on_update = [](std::vector<BluetoothDevice>) {};
  co_return co_await run_scan(seconds, std::move(on_update));
}

asio::awaitable<void> stop_scan() {
  SCAN_STOP_REQUESTED = true;
  auto central = co_await get_or_init_central();
  if (central) (void)co_await stop_discovery(*central);
}

}  // namespace vantorel::bluetooth::platforms::linux

// ---- the module's operations, forwarding to the platform ----

namespace vantorel::bluetooth {

namespace platform = platforms::linux;
namespace asio = boost::asio;

asio::awaitable<Result<>> connect_device(BluetoothConfig config) {
  co_return co_await platform::connect_device(std::move(config));
}
asio::awaitable<Result<>> disconnect_device() { co_return co_await platform::disconnect_device(); }
asio::awaitable<Result<bool>> get_connection_status() { co_return co_await platform::get_connection_status(); }
void reset_connection_state() { platform::reset_connection_state(); }
asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices(std::uint64_t seconds) {
  co_return co_await platform::scan_devices(seconds);
}
asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices_stream(std::uint64_t seconds,
                                                                          ScanUpdate on_update) {
  co_return co_await platform::scan_devices_stream(seconds, std::move(on_update));
}
asio::awaitable<void> stop_scan() { co_await platform::stop_scan(); }
asio::awaitable<Result<>> send_data(Bytes bytes) { co_return co_await platform::send_data(std::move(bytes)); }
asio::awaitable<Result<std::optional<Bytes>>> receive_data() { co_return co_await platform::receive_data(); }
asio::awaitable<Result<std::vector<Bytes>>> receive_all() { co_return co_await platform::receive_all(); }
asio::awaitable<void> wait_for_received(std::chrono::steady_clock::duration limit) {
  co_await platform::wait_for_received(limit);
}

}  // namespace vantorel::bluetooth
