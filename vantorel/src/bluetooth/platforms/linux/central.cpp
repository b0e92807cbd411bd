// The Bluetooth LE central over BlueZ, on the state of the Bluetooth services: the connect
// pipeline, the notification subscription, disconnect and status, send and receive, and the
// scans.

#include "vantorel/bluetooth/bluetooth.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
using app_lib::base::ErrorCode;
using app_lib::base::fail;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr char kLogTarget[] = "vantorel::bluetooth::platforms::linux";

namespace {

constexpr auto kDisconnectAttemptLimit = 2s;
// A connect waits this long for the disconnect of a peripheral given up after a failed write
// (both of its attempts, and a margin).
constexpr auto kReleaseWait = 2 * kDisconnectAttemptLimit + 500ms;
// Bounds the wait for BlueZ to report the link down. With a pause of 80ms between checks, 1200ms
// allows at most 15 pauses.
constexpr auto kSettleWindow = 1200ms;
constexpr auto kSettlePause = 80ms;
constexpr auto kConnectCallLimit = 12s;
// Beyond the transport layer's connect limit, which is the one that ends a connect in practice.
constexpr auto kDiscoverLimit = 30s;
constexpr auto kDiscoverPoll = 50ms;
constexpr auto kGattCallLimit = 5s;
constexpr auto kReadCallLimit = 2s;
constexpr auto kScanCallLimit = 2s;
// Sets how often a scan rereads its devices' properties and may report a list: about five times a
// second, however many events arrive in between.
constexpr auto kScanTick = 200ms;
constexpr auto kScanStartPause = 100ms;
// A scan queues the adapter's events between two ticks; a flood beyond this loses the oldest.
constexpr std::size_t kScanEventQueueMax = 4096;

// Whole milliseconds, rounded down, on the steady clock, so a change of the system time cannot
// distort the logged durations.
std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Wall-clock time, used to stamp received notifications. Deadlines in this file use the steady
// clock instead, and the two must not be compared.
std::uint64_t now_epoch_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Suspends the coroutine without blocking its thread. The timer lives in this coroutine's frame,
// so it stays valid until the wait ends.
asio::awaitable<void> pause(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

bool is_timeout(const Error& error) { return error.code == ErrorCode::Timeout; }

// The bus's failure after the step that met it: its code and, for the log, its name.
std::unexpected<Error> step_failed(std::string_view step, Error bus) {
  // Only the text gets the prefix; the code stays as the bus gave it, so callers can still tell a
  // time-out from a missing device. A failed Connect reads "Connect error: " followed by the bus's
  // message.
  bus.text.insert(0, step);
  return std::unexpected(std::move(bus));
}

std::unexpected<Error> not_connected(std::string text) { return fail(ErrorCode::NotConnected, std::move(text)); }

// Returns a copy of the shared pointer taken under the lock, so the peripheral's description stays
// valid for the caller even if a reset clears the link right afterwards. Null means no link.
PeripheralPtr current_device(BluetoothServices& bt) {
  std::lock_guard lock(bt.link_mutex);
  return bt.CONNECTED_DEVICE;
}

// Fills an empty slot and leaves a filled one alone. The connect failure paths use it to give
// disconnect_device something to disconnect when the pipeline ended before it stored the link.
void remember_if_empty(BluetoothServices& bt, const PeripheralPtr& p) {
  std::lock_guard lock(bt.link_mutex);
  if (!bt.CONNECTED_DEVICE) bt.CONNECTED_DEVICE = p;
}

// Hands out a copy of the cached bus and adapter without ever opening a connection. Empty until
// get_or_init_central has succeeded once.
std::optional<Central> cached_central(BluetoothServices& bt) {
  std::lock_guard lock(bt.adapter_mutex);
  return bt.BLUETOOTH_ADAPTER;
}

// Stopping a scan that is not running is BlueZ's "No discovery started" failure; for this module
// a stopped scan is the goal, so that counts as success.
asio::awaitable<Result<>> stop_discovery(const Central& c) {
  auto props = c.bus->props(c.adapter, kAdapterIface);
  // Skips the bus call when the mirror says discovery is off. A missing property compares unequal
  // to false, so an unknown state still sends StopDiscovery.
  if (props && bool_prop(*props, "Discovering") == false) co_return Result<>{};
  auto r = co_await c.bus->call(c.adapter, kAdapterIface, "StopDiscovery", kScanCallLimit);
  // Recognised by message text, because the failure carries no distinct meaning in its code here.
  // Any other failure goes back to the caller.
  if (!r && r.error().text.find("No discovery started") != std::string::npos) co_return Result<>{};
  co_return r;
}

// Empty both when the device object is gone and when it has no Address, so a comparison with a
// wanted address simply does not match.
std::optional<std::string> device_address(const BluezBus& bus, const std::string& path) {
  auto props = bus.props(path, kDeviceIface);
  if (!props) return std::nullopt;
  return text_prop(*props, "Address");
}

}  // namespace

// The bus connection is made once and kept; a failure (no bus, no BlueZ) is retried by the next
// call, as is a bus without adapters.
asio::awaitable<Result<Central>> get_or_init_central(BluetoothServices& bt) {
  // Held for the whole function, so two first callers at once cannot open two connections. Nothing
  // here suspends, which matters because a std::mutex must be unlocked by the thread that locked
  // it.
  std::lock_guard lock(bt.adapter_mutex);
  if (bt.BLUETOOTH_ADAPTER) co_return *bt.BLUETOOTH_ADAPTER;
  if (!bt.BLUETOOTH_MANAGER) {
    auto bus = BluezBus::connect();
    if (!bus) co_return step_failed("Adapters error: ", std::move(bus.error()));
    // Stored before the adapters are looked up: if there are none, the next call reuses this
    // connection and just asks its mirror again.
    bt.BLUETOOTH_MANAGER = std::move(*bus);
  }
  auto adapters = bt.BLUETOOTH_MANAGER->paths_with(kAdapterIface);
  if (adapters.empty()) co_return fail(ErrorCode::NotFound, "No Bluetooth adapters found");
  // The first adapter listed is chosen and cached; later calls return it without looking at the
  // list again.
  bt.BLUETOOTH_ADAPTER = Central{bt.BLUETOOTH_MANAGER, adapters.front()};
  co_return *bt.BLUETOOTH_ADAPTER;
}

// A powered-off adapter refuses as BlueZ itself does when asked to scan (its "not ready").
Result<> ensure_scan_adapter_ready(const Central& c) {
  // Three outcomes: no adapter object or no Powered property is an Io failure, Powered false is
  // the not-ready failure, and Powered true is success.
  auto props = c.bus->props(c.adapter, kAdapterIface);
  auto powered = props ? bool_prop(*props, "Powered") : std::nullopt;
  if (!powered) return fail(ErrorCode::Io, "Bluetooth adapter state unavailable: unknown");
  if (!*powered) return fail(code_of_dbus_error("org.bluez.Error.NotReady"), "Bluetooth powered off");
  return {};
}

// Forgets the link on this side without telling BlueZ anything; disconnecting is the job of
// disconnect_peripheral. The subscription is moved out under the lock and dropped after it, so its
// removal from the bus does not run while link_mutex is held.
void reset_connection_state(BluetoothServices& bt) {
  std::shared_ptr<BluezBus::Subscription> notifications;
  {
    std::lock_guard lock(bt.link_mutex);
    bt.CONNECTED_DEVICE.reset();
    bt.RX_CHARACTERISTIC.reset();
    bt.TX_CHARACTERISTIC.reset();
    notifications = std::move(bt.NOTIFY_TASK);
  }
  notifications.reset();  // ends the delivery of notifications before the queue is emptied
  bt.RX_QUEUE->messages.clear();
}

namespace {

// Tries at most twice, with 2s for each call, so it can take about 4s. Failure is logged and not
// returned, because the callers carry on with their clean-up either way.
asio::awaitable<void> disconnect_peripheral(const Central& c, const Peripheral& p) {
  auto first = co_await c.bus->call(p.path, kDeviceIface, "Disconnect", kDisconnectAttemptLimit);
  if (first) co_return;
  if (is_timeout(first.error()))
    log::warn(kLogTarget, "Disconnect timeout, retrying once with timeout");
  else
    log::warn(kLogTarget, "Disconnect error, retrying once with timeout: {}", first.error().text);
  auto retry = co_await c.bus->call(p.path, kDeviceIface, "Disconnect", kDisconnectAttemptLimit);
  if (retry) co_return;
  if (is_timeout(retry.error()))
    log::warn(kLogTarget, "Disconnect retry timeout");
  else
    log::warn(kLogTarget, "Disconnect retry failed: {}", retry.error().text);
}

// Polls the mirror until the device reads as not connected, its object disappears or the window
// closes. Running out of time is not an error; the caller continues.
asio::awaitable<void> wait_for_disconnect_settle(const Central& c, const Peripheral& p) {
  const auto deadline = Clock::now() + kSettleWindow;
  while (Clock::now() < deadline) {
    auto props = c.bus->props(p.path, kDeviceIface);
    if (!props) {
      log::warn(kLogTarget, "is_connected check failed during disconnect: device object gone");
      co_return;
    }
    // A missing Connected property also ends the wait, since it compares unequal to true.
    if (bool_prop(*props, "Connected") != true) co_return;
    co_await pause(kSettlePause);
  }
}

// A write that failed gives the link up, but the peripheral stays connected at BlueZ, where it no
// longer advertises and so could not be found again: it is disconnected in the background, and
// the next connect waits for that so that the late disconnect cannot end the new link.
asio::awaitable<void> release_peripheral(Central c, PeripheralPtr p, std::shared_ptr<async::AsyncEvent> released) {
  // Skips the Disconnect call if the mirror already shows the link down or the device gone.
  auto props = c.bus->props(p->path, kDeviceIface);
  if (props && bool_prop(*props, "Connected") == true) co_await disconnect_peripheral(c, *p);
  // Set whether or not the disconnect succeeded, since disconnect_peripheral reports nothing back.
  // Leaving it unset would make the next connect wait out the full kReleaseWait.
  released->set();
}

// Takes the central and the peripheral by value, because the spawned coroutine goes on after the
// caller has returned and after the link state was cleared.
void release_in_background(BluetoothServices& bt, const asio::any_io_executor& ex, Central c, PeripheralPtr p) {
  auto released = std::make_shared<async::AsyncEvent>();
  {
    std::lock_guard lock(bt.link_mutex);
    // Published before the coroutine is spawned, so a connect that starts right away already finds
    // the event to wait for.
    bt.RELEASED = released;
  }
  asio::co_spawn(ex, release_peripheral(std::move(c), std::move(p), std::move(released)), asio::detached);
}

asio::awaitable<void> wait_for_release(BluetoothServices& bt) {
  std::shared_ptr<async::AsyncEvent> released;
  {
    std::lock_guard lock(bt.link_mutex);
    // Takes the event out, so one connect waits for it and later ones do not. The local pointer
    // keeps the event alive during the wait, which happens outside the lock.
    released = std::exchange(bt.RELEASED, nullptr);
  }
  // The answer is ignored on purpose of the flow: after 2 x 2s + 500ms = 4.5s the connect goes
  // ahead even if the event was not set.
  if (released) (void)co_await async::wait_for(*released, kReleaseWait);
}

}  // namespace

asio::awaitable<Result<>> disconnect_device(BluetoothServices& bt) {
  PeripheralPtr p;
  {
    std::lock_guard lock(bt.link_mutex);
    // Taking the peripheral out under the lock means that of two overlapping calls just one sends
    // Disconnect; the other finds null and goes straight to the reset.
    p = std::exchange(bt.CONNECTED_DEVICE, nullptr);
  }
  if (p) {
    const auto c = cached_central(bt);
    if (c) {
      co_await disconnect_peripheral(*c, *p);
      co_await wait_for_disconnect_settle(*c, *p);
    }
  }
  // Runs after the disconnect, so notifications that came in while the link was ending are
  // discarded too. The name is qualified because the argument's namespace declares a function of
  // the same signature, and an unqualified call would be ambiguous.
  platforms::linux::reset_connection_state(bt);
  co_return Result<>{};
}

// Answers from the mirror, without a bus call. No stored peripheral is a plain false; a stored one
// that BlueZ no longer shows as connected also clears the link state.
asio::awaitable<Result<bool>> get_connection_status(BluetoothServices& bt) {
  auto p = current_device(bt);
  if (!p) co_return false;
  const auto c = cached_central(bt);
  // A missing central and a missing device object both leave this empty and are handled alike
  // below.
  auto props = c ? c->bus->props(p->path, kDeviceIface) : std::nullopt;
  if (!props) {
    log::warn(kLogTarget, "BLE get_connection_status failed, clearing state: device object gone");
    platforms::linux::reset_connection_state(bt);
    co_return false;
  }
  if (bool_prop(*props, "Connected") == true) co_return true;
  log::warn(kLogTarget, "BLE get_connection_status detected stale connection, clearing state");
  platforms::linux::reset_connection_state(bt);
  co_return false;
}

namespace {

// A plain function rather than a capturing lambda, because choose_characteristics takes a raw
// function pointer.
void log_service(const ServiceInfo& s) {
  std::vector<std::string> entries;
  for (const auto& c : s.characteristics) entries.push_back(describe_characteristic(c));
  log::info(kLogTarget, "BLE service {} characteristics: {}", s.uuid, debug_list(entries));
}

// Connected -> services -> choice -> link stored -> notifications.
asio::awaitable<Result<>> run_pipeline(BluetoothServices& bt, const Central& c, const PeripheralPtr& p,
                                       const BluetoothConfig& config) {
  const auto t0 = Clock::now();
  log::info(kLogTarget, "BLE desktop connect: peripheral.connect start");
  auto connected = co_await c.bus->call(p->path, kDeviceIface, "Connect", kConnectCallLimit);
  if (!connected) co_return step_failed("Connect error: ", std::move(connected.error()));
  log::info(kLogTarget, "BLE connect elapsed={}ms", elapsed_ms(t0));

  const auto t1 = Clock::now();
  auto services = c.bus->services_of(p->path);
  // Affects the log lines alone. The services listed at this point may be leftovers, so they are
  // read again once ServicesResolved is true.
  const bool cached = !services.empty();
  if (cached)
    log::info(kLogTarget, "BLE desktop connect: using cached services={}", services.size());
  else
    log::info(kLogTarget, "BLE desktop connect: discover_services start");
  // BlueZ discovers by itself once connected and says so with ServicesResolved; objects it kept
  // from an earlier connection may be there before that, but are not usable yet.
  const auto deadline = Clock::now() + kDiscoverLimit;
  // Each round checks the property before the deadline, so services that are resolved already pass
  // without a pause. A device object that vanishes ends the wait at once instead of after 30s.
  for (;;) {
    auto props = c.bus->props(p->path, kDeviceIface);
    if (!props) co_return fail(ErrorCode::NotFound, "Discover services error: Device not found");
    if (bool_prop(*props, "ServicesResolved") == true) break;
    if (Clock::now() >= deadline)
      co_return fail(ErrorCode::Timeout, fmt::format("Discover services error: Timed out after {}ms",
                                                     std::chrono::milliseconds(kDiscoverLimit).count()));
    co_await pause(kDiscoverPoll);
  }
  // This second reading is the one the choice is made from; the first may have been empty or
  // incomplete.
  services = c.bus->services_of(p->path);
  if (!cached) log::info(kLogTarget, "BLE desktop connect: discover_services done services={}", services.size());
  std::vector<std::string> uuids;
  for (const auto& s : services) uuids.push_back(s.uuid);
  log::info(kLogTarget, "BLE discover elapsed={}ms", elapsed_ms(t1));
  log::info(kLogTarget, "BLE services: {}", debug_list(uuids));

  // Upper-cased here because the matching functions compare upper-cased UUIDs and expect the hints
  // in that form.
  const auto service_hint = upper_hint(config.service_uuid);
  const auto tx_hint = upper_hint(config.tx_characteristic_uuid);
  const auto rx_hint = upper_hint(config.rx_characteristic_uuid);
  auto candidates = resolve_service_candidates(services, service_hint, kDefaultServiceUuid);
  if (!candidates) co_return fail(ErrorCode::NotFound, std::move(candidates.error()));
  log::info(kLogTarget, "BLE desktop connect: service candidates={}", candidates->size());
  const auto choice = choose_characteristics(*candidates, tx_hint, rx_hint, log_service);
  if (!choice.tx || !choice.rx) co_return fail(ErrorCode::NotFound, "No TX/RX characteristic found");
  // Copies, because the choice points into the local services list, which ends with this
  // coroutine, while the link state keeps the characteristics longer.
  const CharacteristicInfo tx = *choice.tx;
  const CharacteristicInfo rx = *choice.rx;
  log::info(kLogTarget, "BLE TX characteristic: {}", tx.uuid);
  log::info(kLogTarget, "BLE RX characteristic: {}", rx.uuid);

  {
    // All three fields change under one lock, so send_data and receive_data, which read them under
    // the same lock, cannot see a peripheral paired with the characteristics of an earlier link.
    std::lock_guard lock(bt.link_mutex);
    bt.CONNECTED_DEVICE = p;
    bt.RX_CHARACTERISTIC = rx;
    bt.TX_CHARACTERISTIC = tx;
  }
  // Another thread may clear the link as soon as the lock is released, so the state is read again
  // here rather than assumed.
  if (!current_device(bt)) co_return not_connected("No connected device");
  {
    std::lock_guard lock(bt.link_mutex);
    if (!bt.RX_CHARACTERISTIC) co_return Result<>{};  // a reset ran meanwhile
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
  // Runs on the bus thread and may still be running while the link state changes, so it captures
  // the path and the queue and touches neither bt nor this coroutine's locals.
  auto handler = [rx_path, queue = bt.RX_QUEUE](const BluezEvent& e) {
    // The subscription delivers the changes of all mirrored objects; this keeps those of the
    // chosen RX characteristic.
    if (e.kind != BluezEvent::Kind::Changed || e.path != rx_path || e.interface != kCharacteristicIface) return;
    // Changes of the characteristic's other properties carry no Value and are not data.
    auto value = e.changed.find("Value");
    if (value == e.changed.end() || !std::holds_alternative<std::vector<std::uint8_t>>(value->second)) return;
    const auto& bytes = std::get<std::vector<std::uint8_t>>(value->second);
    // A true result means the queue was full and gave up its oldest entry to take this one.
    if (queue->messages.push(BluetoothMessage{bytes, now_epoch_ms()})) {
      // One line per thousand drops: a flooding device must not flood the log as well.
      const auto n = ++queue->dropped;
      // Logs drop number 1, then 1000, 2000 and so on; numbers 2 to 999 pass silently.
      if (n == 1 || n % 1000 == 0)
        log::warn(kLogTarget, "BLE receive queue full ({} messages), dropped the oldest notification ({} so far)",
                  queue->messages.max_entries(), n);
    }
  };
  // Owned by this coroutine until it is stored below. If StartNotify fails or the coroutine is
  // dropped, its destruction removes the handler from the bus.
  auto notifications = std::make_shared<BluezBus::Subscription>(c.bus->subscribe(std::move(handler)));
  auto subscribed = co_await c.bus->call(rx.path, kCharacteristicIface, "StartNotify", kGattCallLimit);
  if (!subscribed) co_return step_failed("Subscribe error: ", std::move(subscribed.error()));
  log::info(kLogTarget, "BLE desktop connect: notifications stream start");
  std::shared_ptr<BluezBus::Subscription> old;
  {
    std::lock_guard lock(bt.link_mutex);
    if (!bt.RX_CHARACTERISTIC) co_return Result<>{};  // reset during the subscription: the link is gone
    // The previous subscription is swapped out under the lock and destroyed when the coroutine
    // ends, outside it.
    old = std::exchange(bt.NOTIFY_TASK, std::move(notifications));
  }
  log::info(kLogTarget, "BLE subscribe elapsed={}ms", elapsed_ms(t2));
  co_return Result<>{};
}

}  // namespace

// Ends the old link, waits for any background release, finds the device in the mirror and runs the
// pipeline. It does not scan: a device BlueZ does not list is a NotFound failure. On failure the
// peripheral is disconnected again and the pipeline's own error is returned.
asio::awaitable<Result<>> connect_device(BluetoothServices& bt, BluetoothConfig config) {
  const auto start = Clock::now();
  log::info(kLogTarget, "BLE desktop connect begin: device_id={} service_uuid={} rx={} tx={}", config.device_id,
            debug_optional(config.service_uuid), debug_optional(config.rx_characteristic_uuid),
            debug_optional(config.tx_characteristic_uuid));
  // Comes before the adapter lookup, so the old link is cleared even if the connect then fails for
  // want of a bus or an adapter.
  co_await platforms::linux::disconnect_device(bt);
  co_await wait_for_release(bt);
  log::info(kLogTarget, "BLE desktop connect: previous connection cleanup done");
  auto central = co_await get_or_init_central(bt);
  if (!central) co_return std::unexpected(std::move(central.error()));
  log::info(kLogTarget, "BLE desktop connect: adapter ready");
  const auto paths = central->bus->devices_of(central->adapter);
  log::info(kLogTarget, "BLE desktop connect: adapter cache peripherals={}", paths.size());
  PeripheralPtr found;
  for (const auto& path : paths) {
    // An exact comparison with the Address property, including letter case. A device without an
    // address does not match.
    if (device_address(*central->bus, path) == config.device_id) {
      found = std::make_shared<const Peripheral>(Peripheral{config.device_id, path});
      break;
    }
  }
  log::info(kLogTarget, "BLE connect lookup elapsed={}ms", elapsed_ms(start));
  if (!found)
    co_return fail(ErrorCode::NotFound,
                   fmt::format("Device {} not found in adapter cache. Please scan first and retry", config.device_id));

  Result<> piped;
  // C++ forbids co_await inside a catch handler, so the handler cannot disconnect by itself; it
  // stores the peripheral and passes the exception on.
  try {
    piped = co_await run_pipeline(bt, *central, found, config);
  } catch (...) {
    // Dropped by the caller's time limit: leave the peripheral where the caller's clean-up
    // disconnects it, or it stays connected at BlueZ with nobody holding it.
    remember_if_empty(bt, found);
    throw;
  }
  if (piped) {
    log::info(kLogTarget, "BLE connect total elapsed={}ms", elapsed_ms(start));
    co_return piped;
  }
  log::warn(kLogTarget, "BLE connect pipeline failed, cleanup and return error: {}", piped.error().text);
  // The pipeline stores the link late, after the characteristics are chosen. A failure before
  // that, such as an unresolved service list, leaves the slot empty, and disconnect_device would
  // then have nothing to disconnect.
  remember_if_empty(bt, found);
  co_await platforms::linux::disconnect_device(bt);
  co_return piped;
}

asio::awaitable<Result<>> send_data(BluetoothServices& bt, Bytes bytes) {
  PeripheralPtr p;
  std::optional<CharacteristicInfo> tx;
  {
    // One snapshot of peripheral and characteristic, taken under the lock and used for the whole
    // frame; the lock is not held across the writes.
    std::lock_guard lock(bt.link_mutex);
    p = bt.CONNECTED_DEVICE;
    tx = bt.TX_CHARACTERISTIC;
  }
  if (!p) co_return not_connected("No connected device");
  if (!tx) co_return not_connected("No TX characteristic found");
  const auto c = cached_central(bt);
  if (!c) co_return not_connected("No connected device");
  // Write without response wins when the characteristic offers both: properties 0x0C give
  // "command", while 0x08 alone gives "request".
  const std::string type = (tx->properties & kPropWriteWithoutResponse) ? "command" : "request";
  std::optional<std::uint16_t> mtu;
  // The MTU is taken if it lies in 1 to 65535, so the narrowing cast keeps its value. Otherwise
  // mtu stays empty and write_payload_bytes decides without it.
  if (auto props = c->bus->props(tx->path, kCharacteristicIface))
    if (auto m = int_prop(*props, "MTU"); m && *m > 0 && *m <= 0xFFFF) mtu = static_cast<std::uint16_t>(*m);
  // One write carries at most MTU - 3 bytes; a longer frame goes out as ordered chunks, each
  // written after the previous one was accepted.
  for (auto chunk : split_for_write(bytes, write_payload_bytes(mtu))) {
    Bytes part(chunk.begin(), chunk.end());
    auto written = co_await c->bus->write_value(tx->path, std::move(part), type, kGattCallLimit);
    // The first failed chunk ends the frame. Chunks before it were already accepted, so the
    // peripheral may have part of the data, and a caller that repeats the frame sends those bytes
    // again.
    if (!written) {
      log::warn(kLogTarget, "BLE send_data failed, clearing stale state: {}", written.error().text);
      // The reset clears the stored link at once, so later sends fail with NotConnected; the local
      // copies of the peripheral and the central are what the background release works with.
      platforms::linux::reset_connection_state(bt);
      release_in_background(bt, co_await asio::this_coro::executor, *c, p);
      co_return step_failed("Send data error: ", std::move(written.error()));
    }
  }
  co_return Result<>{};
}

asio::awaitable<Result<std::optional<Bytes>>> receive_data(BluetoothServices& bt) {
  // The queue comes before the link check, so a waiting notification is handed out without taking
  // link_mutex.
  if (auto m = bt.RX_QUEUE->messages.pop()) co_return std::optional<Bytes>(std::move(m->data));
  PeripheralPtr p;
  std::optional<CharacteristicInfo> rx;
  {
    std::lock_guard lock(bt.link_mutex);
    p = bt.CONNECTED_DEVICE;
    rx = bt.RX_CHARACTERISTIC;
  }
  if (!p) co_return not_connected("No connected device");
  if (!rx) co_return not_connected("No RX characteristic found");
  // A characteristic that notifies delivers through the queue; reading it would hand out its
  // last value again as if it had just arrived.
  if (rx->properties & kNotifyingMask) co_return std::optional<Bytes>();
  const auto c = cached_central(bt);
  if (!c) co_return not_connected("No connected device");
  auto read = co_await c->bus->read_value(rx->path, kReadCallLimit);
  // An empty value carries nothing: no record for it.
  if (read) co_return read->empty() ? std::optional<Bytes>() : std::optional<Bytes>(std::move(*read));
  // A failed read is judged by the mirror. If the device object is gone or still connected, the
  // answer is "nothing received"; if it is there but not connected, the link state is cleared and
  // the caller gets NotConnected.
  auto props = c->bus->props(p->path, kDeviceIface);
  if (!props) {
    log::warn(kLogTarget, "BLE receive_data read failed and is_connected errored: read={}, is_connected=device object gone",
              read.error().text);
    co_return std::optional<Bytes>();
  }
  if (bool_prop(*props, "Connected") == true) co_return std::optional<Bytes>();
  log::warn(kLogTarget, "BLE receive_data detected remote disconnect, clearing stale state");
  platforms::linux::reset_connection_state(bt);
  co_return not_connected("Device disconnected");
}

asio::awaitable<Result<std::vector<Bytes>>> receive_all(BluetoothServices& bt) {
  std::vector<Bytes> out;
  // take_all empties the queue in one step, so one call returns a whole burst and the records keep
  // their arrival order.
  for (auto& m : bt.RX_QUEUE->messages.take_all()) out.push_back(std::move(m.data));
  if (!out.empty()) co_return out;
  // Reached with an empty queue. receive_data looks at the queue once more, so a notification that
  // came in since is returned here.
  auto one = co_await platforms::linux::receive_data(bt);
  if (!one) co_return std::unexpected(std::move(one.error()));
  // The outer result is known to be good; this tests the inner optional, so "nothing received"
  // gives an empty list and not an empty record.
  if (*one) out.push_back(std::move(**one));
  co_return out;
}

// Says nothing about why it ended, and release() wakes it as well, so the caller must check by
// receiving and accept an empty answer.
asio::awaitable<void> wait_for_received(BluetoothServices& bt, Clock::duration limit) {
  co_await bt.RX_QUEUE->messages.wait_for(limit);
}

// ---- scans ----

namespace {

// Both maps use the device's address as id. The first says where to read a device's properties,
// the second holds the record shown to the caller; an id enters and leaves them together.
struct ScanTables {
  std::map<std::string, std::string> peripherals;  // id -> device path
  DeviceTable devices;
};

// Rebuilds the record of each device already in the tables from the mirror and tells whether one
// differs. New devices come in through apply_scan_event, not here.
bool refresh_seen_devices(const BluezBus& bus, ScanTables& t) {
  bool changed = false;
  for (const auto& [id, path] : t.peripherals) {
    std::optional<BluetoothDevice> existing;
    if (auto it = t.devices.find(id); it != t.devices.end()) existing = it->second;
    auto props = bus.props(path, kDeviceIface);
    std::optional<std::string> address = props ? text_prop(*props, "Address") : std::nullopt;
    // Keeps the address known so far when the mirror has none at the moment.
    if (!address && existing) address = existing->address;
    std::optional<Advertised> advertised;
    // Stays empty when the device object is gone, which refreshed_record can tell apart from a
    // device that is there without a name or RSSI.
    if (props) {
      Advertised a;
      a.local_name = text_prop(*props, "Name");
      if (auto r = int_prop(*props, "RSSI")) a.rssi = static_cast<std::int16_t>(*r);
      advertised = a;
    }
    auto candidate = refreshed_record(existing, id, address, advertised);
    // An equal record is not counted as a change, so a tick in which nothing moved causes no new
    // list.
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
  // Finds the id through the scan's own table, because the mirror has already applied a removal
  // and may no longer know the path's address.
  auto by_path = [&]() -> std::optional<std::string> {
    for (const auto& [id, path] : t.peripherals)
      if (path == e.path) return id;
    return std::nullopt;
  };
  // A device that reports Connected false is taken out like a removed one. If its object is still
  // there, its next event adds it again.
  const bool gone = e.kind == BluezEvent::Kind::Removed ||
                    (e.kind == BluezEvent::Kind::Changed && bool_prop(e.changed, "Connected") == false);
  if (gone) {
    auto id = by_path();
    if (!id) id = device_address(*c.bus, e.path);
    if (!id) return false;
    // The sum makes both erases run; a logical or would skip the second after the first succeeded.
    // An id in both maps gives 1 + 1 = 2, an unknown one 0 and false.
    const bool held = t.peripherals.erase(*id) + t.devices.erase(*id) > 0;
    return held;
  }
  // Read from the mirror, because a Changed event carries just the changed properties and may lack
  // the address.
  auto props = c.bus->props(e.path, kDeviceIface);
  // The bus reports the devices of all adapters; those of another adapter are not part of this
  // scan.
  if (!props || text_prop(*props, "Adapter") != c.adapter) return false;
  auto id = text_prop(*props, "Address");
  if (!id) return false;
  // Written even for a known device, so the table follows an address whose object path has
  // changed.
  t.peripherals[*id] = e.path;
  // Known devices return false here: a new name or RSSI is picked up by refresh_seen_devices at
  // the next tick.
  if (t.devices.contains(*id)) return false;
  // A placeholder with no name or RSSI yet; the next refresh fills in what the device advertises.
  t.devices[*id] = BluetoothDevice{*id, std::string(kUnknownName), id, std::nullopt};
  return true;
}

// Listed in the services while it lives, so that a stop wakes the scan's wait.
class RunningScan {
 public:
  // The services must outlive this object, since the destructor uses them again. The events member
  // is already initialised when the body runs, so it can be listed here.
  explicit RunningScan(BluetoothServices& bt) : bt_(bt) {
    std::lock_guard lock(bt_.scans_mutex);
    bt_.running_scans.push_back(events);
  }
  ~RunningScan() {
    std::lock_guard lock(bt_.scans_mutex);
    // Removes this scan's entry and sweeps out any that have expired.
    std::erase_if(bt_.running_scans, [this](const auto& w) { return w.expired() || w.lock() == events; });
  }
  // A copy would share the queue, and its destructor would take the original scan off the list,
  // where a stop could no longer wake it.
  RunningScan(const RunningScan&) = delete;
  RunningScan& operator=(const RunningScan&) = delete;

  // Shared with the bus handler, which keeps its own reference, so an event being delivered while
  // the scan ends still has a queue to go to.
  const std::shared_ptr<WakeQueue<BluezEvent>> events = std::make_shared<WakeQueue<BluezEvent>>(kScanEventQueueMax);

 private:
  BluetoothServices& bt_;
};

// The body of both scan forms. An empty on_update means a single list at the end; otherwise lists
// are reported as they change. Discovery is stopped first, so the scan starts from a known state,
// and stopped again at the end.
asio::awaitable<Result<std::vector<BluetoothDevice>>> run_scan(BluetoothServices& bt, std::uint64_t seconds,
                                                               ScanUpdate on_update) {
  // Cleared at the start, so a stop left over from an earlier scan does not end this one.
  bt.SCAN_STOP_REQUESTED = false;
  auto central = co_await get_or_init_central(bt);
  if (!central) co_return std::unexpected(std::move(central.error()));
  if (auto ready = ensure_scan_adapter_ready(*central); !ready) co_return std::unexpected(std::move(ready.error()));
  (void)co_await stop_discovery(*central);
  co_await pause(kScanStartPause);

  RunningScan running(bt);
  const auto& events = running.events;
  // In place before StartDiscovery, so devices reported right after the start are queued and not
  // missed.
  auto subscription = central->bus->subscribe([events](const BluezEvent& e) {
    if (e.interface == kDeviceIface) events->push(e);
  });
  // Low energy only: classic devices cannot carry this link. A platform without filters scans
  // everything, which is only noisier.
  (void)co_await central->bus->set_discovery_filter_le(central->adapter, kScanCallLimit);
  auto started = co_await central->bus->call(central->adapter, kAdapterIface, "StartDiscovery", kScanCallLimit);
  if (!started) co_return step_failed("Start scan error: ", std::move(started.error()));

  // The commands limit scans to minutes; this only keeps the deadline representable.
  constexpr std::uint64_t max_seconds = 365ull * 24 * 3600;
  // Counted from the successful start of discovery, so the time spent on set-up does not shorten
  // the scan.
  const auto deadline = Clock::now() + std::chrono::seconds(std::min(seconds, max_seconds));
  ScanTables tables;
  std::vector<BluetoothDevice> last_list;
  std::string last_signature;
  bool change = false;
  // Already due, so the first round refreshes without waiting.
  auto next_tick = Clock::now();
  for (;;) {
    // Checked at the top of each round, which is where a wake from stop_scan or release leads.
    if (bt.SCAN_STOP_REQUESTED) break;
    const auto now = Clock::now();
    if (now >= deadline) break;
    // Sleeps until an event, a wake, the next tick or the deadline. With the tick 200ms away and
    // the deadline 50ms away it waits at most 50ms.
    if (now < next_tick) co_await events->wait_for(std::min(next_tick, deadline) - now);
    for (auto& e : events->take_all())
      if (apply_scan_event(*central, e, tables)) change = true;
    // Events are applied as they come, but properties are reread and lists reported once per tick,
    // which keeps a busy neighbourhood from flooding the caller.
    if (Clock::now() >= next_tick) {
      next_tick = Clock::now() + kScanTick;
      if (refresh_seen_devices(*central->bus, tables)) change = true;
      // Without a callback no list is built here; the tables are sorted once at the end.
      if (on_update && change) {
        auto list = sorted_devices(tables.devices);
        auto signature = scan_signature(list);
        // A change that leaves the signature the same is not reported, though last_list still
        // takes the newer records.
        if (signature != last_signature) {
          on_update(list);
          last_signature = std::move(signature);
        }
        last_list = std::move(list);
        change = false;
      }
    }
  }
  // Unsubscribes before discovery is stopped, so the events of the stop itself are not queued for
  // a loop that has ended.
  subscription.reset();
  auto stopped = co_await stop_discovery(*central);
  // A failed stop fails the whole scan: the devices found are not returned.
  if (!stopped) co_return step_failed("Stop scan error: ", std::move(stopped.error()));
  if (on_update) co_return last_list;
  co_return sorted_devices(tables.devices);
}

}  // namespace

asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices(BluetoothServices& bt, std::uint64_t seconds) {
  // The null callback selects the form that returns one sorted list at the end.
  co_return co_await run_scan(bt, seconds, nullptr);
}

asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices_stream(BluetoothServices& bt,
                                                                          std::uint64_t seconds,
                                                                          ScanUpdate on_update) {
  // An empty callback would switch run_scan to its other form, so a function that does nothing
  // takes its place.
  if (!on_update) on_update = [](std::vector<BluetoothDevice>) {};
  co_return co_await run_scan(bt, seconds, std::move(on_update));
}

asio::awaitable<void> stop_scan(BluetoothServices& bt) {
  // The flag is set before the wake; in the other order a scan could wake, see no stop and go back
  // to sleep.
  bt.SCAN_STOP_REQUESTED = true;
  bt.wake_scans();
  auto central = co_await get_or_init_central(bt);
  // Stops discovery without waiting for the scan to notice. The scan stops it too, which is
  // harmless because stop_discovery counts an already stopped one as success.
  if (central) (void)co_await stop_discovery(*central);
}

}  // namespace vantorel::bluetooth::platforms::linux

// ---- the module's operations, forwarding to the platform ----

namespace vantorel::bluetooth {

namespace platform = platforms::linux;
namespace asio = boost::asio;

// Collects strong references under the lock and wakes the queues after releasing it, so a scan
// that ends meanwhile can take scans_mutex to remove itself.
void BluetoothServices::wake_scans() {
  std::vector<std::shared_ptr<WakeQueue<platform::BluezEvent>>> scans;
  {
    std::lock_guard lock(scans_mutex);
    for (const auto& w : running_scans)
      if (auto q = w.lock()) scans.push_back(std::move(q));
  }
  for (const auto& q : scans) q->wake();
}

// Shuts the services down in order: the bus first, so no handler can queue anything afterwards,
// then the link state, then whoever waits for data or scans. Must be called from outside the bus
// thread, as close() requires.
void BluetoothServices::release() {
  std::shared_ptr<platform::BluezBus> bus;
  {
    std::lock_guard lock(adapter_mutex);
    // The connection stays stored after it is closed, so later calls reach the closed bus and fail
    // instead of opening a new one.
    bus = BLUETOOTH_MANAGER;
  }
  if (bus) bus->close();
  platform::reset_connection_state(*this);
  // Lets a pending wait_for_received return now instead of at its time limit.
  RX_QUEUE->messages.wake();
  SCAN_STOP_REQUESTED = true;
  wake_scans();
}

// The qualified name matters in these forwarders: without it the call would find this same
// function and recurse.
asio::awaitable<Result<>> connect_device(BluetoothServices& bt, BluetoothConfig config) {
  co_return co_await platform::connect_device(bt, std::move(config));
}
asio::awaitable<Result<>> disconnect_device(BluetoothServices& bt) {
  co_return co_await platform::disconnect_device(bt);
}
asio::awaitable<Result<bool>> get_connection_status(BluetoothServices& bt) {
  co_return co_await platform::get_connection_status(bt);
}
void reset_connection_state(BluetoothServices& bt) { platform::reset_connection_state(bt); }
asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices(BluetoothServices& bt, std::uint64_t seconds) {
  co_return co_await platform::scan_devices(bt, seconds);
}
asio::awaitable<Result<std::vector<BluetoothDevice>>> scan_devices_stream(BluetoothServices& bt,
                                                                          std::uint64_t seconds,
                                                                          ScanUpdate on_update) {
  co_return co_await platform::scan_devices_stream(bt, seconds, std::move(on_update));
}
asio::awaitable<void> stop_scan(BluetoothServices& bt) { co_await platform::stop_scan(bt); }
asio::awaitable<Result<>> send_data(BluetoothServices& bt, Bytes bytes) {
  co_return co_await platform::send_data(bt, std::move(bytes));
}
asio::awaitable<Result<std::optional<Bytes>>> receive_data(BluetoothServices& bt) {
  co_return co_await platform::receive_data(bt);
}
asio::awaitable<Result<std::vector<Bytes>>> receive_all(BluetoothServices& bt) {
  co_return co_await platform::receive_all(bt);
}
asio::awaitable<void> wait_for_received(BluetoothServices& bt, std::chrono::steady_clock::duration limit) {
  co_await platform::wait_for_received(bt, limit);
}

}  // namespace vantorel::bluetooth
