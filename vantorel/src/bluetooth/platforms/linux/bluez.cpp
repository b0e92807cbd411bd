/*
 * Keeps a local mirror of BlueZ's D-Bus objects and offers method calls on them as awaitables.
 * connect() loads a snapshot and starts the connection's event loop, whose thread then applies
 * signals to the mirror and passes events to the subscribers. Queries read the mirror under its
 * mutex without bus traffic. Calls go through call_on, which registers them so that close() can
 * fail those still in flight and wake their waiters. The mirror, the handlers, the calls and the
 * proxies have a mutex each.
 */
#include "vantorel/bluetooth/platforms/linux/bluez.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include "vantorel/async/sync.hpp"

namespace vantorel::bluetooth::platforms::linux {

namespace asio = boost::asio;

namespace {

constexpr char kObjectManagerIface[] = "org.freedesktop.DBus.ObjectManager";
constexpr char kPropertiesIface[] = "org.freedesktop.DBus.Properties";
// Applies to each setup call separately, so connect() can block for this long on the name lookup
// and again on the object list.
constexpr auto kSetupCallLimit = std::chrono::seconds(2);

using VariantMap = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, VariantMap>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceMap>;

Error error_of(const sdbus::Error& e) { return bus_error(e.getName(), e.getMessage()); }

// Only the value types BlueZ properties use that this module reads; others stay empty.
PropValue plain(const sdbus::Variant& v) {
  // get<T>() throws when the content does not fit; such a value ends up empty like an unknown
  // type.
  try {
    const std::string t = v.peekValueType();
    if (t == "b") return v.get<bool>();
    // Integers of different widths are widened to one type, so int_prop has a single case to test.
    // An int16 of -60 stays -60.
    if (t == "y") return static_cast<std::int64_t>(v.get<std::uint8_t>());
    if (t == "n") return static_cast<std::int64_t>(v.get<std::int16_t>());
    if (t == "q") return static_cast<std::int64_t>(v.get<std::uint16_t>());
    if (t == "i") return static_cast<std::int64_t>(v.get<std::int32_t>());
    if (t == "u") return static_cast<std::int64_t>(v.get<std::uint32_t>());
    if (t == "s") return v.get<std::string>();
    if (t == "o") return std::string(v.get<sdbus::ObjectPath>());
    if (t == "as") return v.get<std::vector<std::string>>();
    if (t == "ay") return v.get<std::vector<std::uint8_t>>();
  } catch (const sdbus::Error&) {
  }
  return std::monostate{};
}

// A property of an unread type keeps its key with an empty value, which the typed getters below
// report as nullopt.
Props plain(const VariantMap& m) {
  Props out;
  for (const auto& [k, v] : m) out[k] = plain(v);
  return out;
}

}  // namespace

// Looks the exact error name up in a short table. A name that is not listed counts as a plain I/O
// failure.
app_lib::base::ErrorCode code_of_dbus_error(std::string_view name) {
  using Code = app_lib::base::ErrorCode;
  struct Entry {
    std::string_view name;
    Code code;
  };
  static constexpr Entry kCodes[] = {
      {"org.freedesktop.DBus.Error.NoReply", Code::Timeout},
      {"org.freedesktop.DBus.Error.Timeout", Code::Timeout},
      {"org.freedesktop.DBus.Error.TimedOut", Code::Timeout},
      {"org.freedesktop.DBus.Error.AccessDenied", Code::Permission},
      {"org.freedesktop.DBus.Error.AuthFailed", Code::Permission},
      {"org.freedesktop.DBus.Error.ServiceUnknown", Code::Unsupported},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", Code::Unsupported},
      {"org.freedesktop.DBus.Error.FileNotFound", Code::Unsupported},  // no bus at the address
      {"org.freedesktop.DBus.Error.UnknownObject", Code::NotFound},
      {"org.freedesktop.DBus.Error.UnknownInterface", Code::Unsupported},
      {"org.freedesktop.DBus.Error.UnknownMethod", Code::Unsupported},
      {"org.freedesktop.DBus.Error.InvalidArgs", Code::InvalidArgument},
      {"org.bluez.Error.InProgress", Code::Busy},
      {"org.bluez.Error.Busy", Code::Busy},
      {"org.bluez.Error.NotReady", Code::Refused},  // the adapter is off: its mode forbids it
      {"org.bluez.Error.NotConnected", Code::NotConnected},
      {"org.bluez.Error.AlreadyConnected", Code::AlreadyRunning},
      {"org.bluez.Error.AlreadyExists", Code::AlreadyRunning},
      {"org.bluez.Error.DoesNotExist", Code::NotFound},
      {"org.bluez.Error.NotAvailable", Code::NotFound},
      {"org.bluez.Error.NotAuthorized", Code::Permission},
      {"org.bluez.Error.NotPermitted", Code::Permission},
      {"org.bluez.Error.AuthenticationFailed", Code::Permission},
      {"org.bluez.Error.AuthenticationRejected", Code::Permission},
      {"org.bluez.Error.AuthenticationCanceled", Code::Cancelled},
      {"org.bluez.Error.AuthenticationTimeout", Code::Timeout},
      {"org.bluez.Error.NotSupported", Code::Unsupported},
      {"org.bluez.Error.InvalidArguments", Code::InvalidArgument},
      {"org.bluez.Error.InvalidOffset", Code::InvalidArgument},
      {"org.bluez.Error.InvalidValueLength", Code::InvalidArgument},
  };
  for (const auto& e : kCodes)
    if (e.name == name) return e.code;
  return Code::Io;
}

// Falls back to the error's name when the message is empty, so the text says something either way.
// A NoReply with the message "no answer" becomes "Timed out: no answer", and the D-Bus name is
// kept beside it.
Error bus_error(std::string_view name, std::string_view message) {
  const auto code = code_of_dbus_error(name);
  std::string text(message.empty() ? name : message);
  if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout")
    text = "Timed out: " + text;
  return Error{code, std::move(text), std::string(name)};
}

// Like its two siblings below, answers nullopt both for a missing property and for one of another
// type, so callers need no separate type check.
std::optional<std::string> text_prop(const Props& p, const std::string& name) {
  auto it = p.find(name);
  if (it == p.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}

std::optional<bool> bool_prop(const Props& p, const std::string& name) {
  auto it = p.find(name);
  if (it == p.end() || !std::holds_alternative<bool>(it->second)) return std::nullopt;
  return std::get<bool>(it->second);
}

std::optional<std::int64_t> int_prop(const Props& p, const std::string& name) {
  auto it = p.find(name);
  if (it == p.end() || !std::holds_alternative<std::int64_t>(it->second)) return std::nullopt;
  return std::get<std::int64_t>(it->second);
}

// Translates BlueZ's flag names into the property bits that the characteristic choice tests.
// {"read", "notify"} gives 0x02 | 0x10 = 0x12; a name outside the list adds nothing.
std::uint8_t property_bits(const std::vector<std::string>& flags) {
  std::uint8_t bits = 0;
  for (const auto& f : flags) {
    if (f == "broadcast") bits |= kPropBroadcast;
    else if (f == "read") bits |= kPropRead;
    else if (f == "write-without-response") bits |= kPropWriteWithoutResponse;
    else if (f == "write") bits |= kPropWrite;
    else if (f == "notify") bits |= kPropNotify;
    else if (f == "indicate") bits |= kPropIndicate;
    else if (f == "authenticated-signed-writes") bits |= kPropAuthenticatedSignedWrites;
    else if (f == "extended-properties") bits |= kPropExtendedProperties;
  }
  return bits;
}

// State shared between the event loop thread and the callers' threads. Signal and reply callbacks
// hold plain pointers or references to it, so the loop must have ended before it is destroyed;
// BluezBus's destructor sees to that through close().
struct BluezBus::Impl {
  // Declared first and so destroyed last, after the match slots and proxies that were made from
  // it.
  std::unique_ptr<sdbus::IConnection> conn;
  std::vector<sdbus::Slot> matches;
  std::unique_ptr<sdbus::IProxy> root;  // BlueZ's object manager

  mutable std::mutex mutex;  // guards owner and objects
  std::string owner;         // BlueZ's unique name; signals of other senders are ignored
  // Object path, then interface name, then properties, as BlueZ last announced them.
  std::map<std::string, std::map<std::string, Props>> objects;

  std::mutex handlers_mutex;
  std::map<std::uint64_t, EventHandler> handlers;
  // Starts at 1 because id 0 marks a Subscription that holds nothing.
  std::uint64_t next_handler = 1;

  // Each call in flight, by number, with how to fail it when the connection closes first.
  std::mutex calls_mutex;
  // Guarded by calls_mutex together with `calls`: a call either registers before the close and is
  // failed by it, or sees the flag and does not start.
  bool closed = false;
  std::map<std::uint64_t, std::function<void(const Error&)>> calls;
  std::uint64_t next_call = 1;

  // Kept with the connection: a proxy destroyed with a call in flight would drop the call's reply.
  std::mutex proxies_mutex;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies;

  // Creates the proxy for a path on first use. The reference stays valid after the lock is
  // released, because entries are not removed while the connection lives.
  sdbus::IProxy& proxy(const std::string& path) {
    std::lock_guard lock(proxies_mutex);
    auto& p = proxies[path];
    if (!p) p = sdbus::createProxy(*conn, kBluezService, path);
    return *p;
  }

  void tell(const std::vector<BluezEvent>& events) {
    // Handlers are called from a copy, without the mutex, so a handler may itself subscribe or
    // drop a subscription without deadlock.
    std::vector<EventHandler> copy;
    {
      std::lock_guard lock(handlers_mutex);
      for (auto& [id, h] : handlers) copy.push_back(h);
    }
    for (const auto& e : events)
      for (const auto& h : copy) h(e);
  }

  // Replaces the whole mirror, so objects missing from the new list disappear. An interface
  // without properties still gets its entry, which paths_with relies on.
  void load(const ManagedObjects& managed) {
    std::lock_guard lock(mutex);
    objects.clear();
    for (const auto& [path, ifaces] : managed)
      for (const auto& [iface, props] : ifaces) objects[path][iface] = plain(props);
  }

  // Runs on the event loop thread. Each branch updates the mirror first and collects events, which
  // go out at the end.
  void on_signal(sdbus::Message& msg) {
    try {
      const std::string member = msg.getMemberName();
      // Handled ahead of the sender check, since this signal comes from the bus daemon and not
      // from BlueZ.
      if (member == "NameOwnerChanged") return on_owner_changed(msg);
      {
        std::lock_guard lock(mutex);
        // An empty owner means BlueZ is away, and then no object signal counts.
        if (owner.empty() || msg.getSender() != owner) return;
      }
      std::vector<BluezEvent> events;
      if (member == "InterfacesAdded") {
        sdbus::ObjectPath path;
        InterfaceMap ifaces;
        msg >> path >> ifaces;
        std::lock_guard lock(mutex);
        for (const auto& [iface, props] : ifaces) {
          auto plain_props = plain(props);
          // Merges into what is known: an interface announced again keeps properties that the
          // signal does not mention. The values are copied here because plain_props is moved into
          // the event afterwards.
          auto& slot = objects[path][iface];
          for (auto& [k, v] : plain_props) slot[k] = v;
          events.push_back({BluezEvent::Kind::Added, path, iface, std::move(plain_props)});
        }
      } else if (member == "InterfacesRemoved") {
        sdbus::ObjectPath path;
        std::vector<std::string> ifaces;
        msg >> path >> ifaces;
        std::lock_guard lock(mutex);
        auto it = objects.find(path);
        for (const auto& iface : ifaces) {
          // The event is recorded even for an object the mirror does not hold, so subscribers
          // still learn of the removal.
          if (it != objects.end()) it->second.erase(iface);
          events.push_back({BluezEvent::Kind::Removed, path, iface, {}});
        }
        // An object left without interfaces is dropped from the mirror.
        if (it != objects.end() && it->second.empty()) objects.erase(it);
      } else if (member == "PropertiesChanged") {
        std::string iface;
        VariantMap changed;
        std::vector<std::string> invalidated;
        msg >> iface >> changed >> invalidated;
        const std::string path = msg.getPath();
        auto plain_props = plain(changed);
        std::lock_guard lock(mutex);
        auto obj = objects.find(path);
        if (obj == objects.end()) return;  // not an object BlueZ announced
        auto& slot = obj->second[iface];
        for (auto& [k, v] : plain_props) slot[k] = v;
        // An invalidated property has changed without its new value being sent, so the old one is
        // removed rather than kept stale. The event carries only the changed values.
        for (const auto& k : invalidated) slot.erase(k);
        events.push_back({BluezEvent::Kind::Changed, path, iface, std::move(plain_props)});
      }
      // The mirror's mutex was released at the end of the branch above, so handlers can query the
      // bus object and find the change already applied.
      if (!events.empty()) tell(events);
    } catch (const sdbus::Error&) {
      // A malformed signal changes nothing.
    }
  }

  // BlueZ restarted or went away: the mirror starts over from the new owner's object list.
  void on_owner_changed(sdbus::Message& msg) {
    std::string name, old_owner, new_owner;
    msg >> name >> old_owner >> new_owner;
    if (name != kBluezService) return;
    {
      std::lock_guard lock(mutex);
      // Takes effect at once, also when the name is empty, so late signals of the former owner are
      // ignored from here on.
      owner = new_owner;
      objects.clear();
    }
    if (new_owner.empty()) return;
    auto call = root->createMethodCall(kObjectManagerIface, "GetManagedObjects");
    // Asked without blocking, because this runs inside a signal callback. Signals may add objects
    // before the reply arrives; load() then replaces them with the complete list. If the call
    // fails, the mirror stays as it is.
    root->callMethod(call, [this](sdbus::MethodReply& reply, const sdbus::Error* error) {
      if (error) return;
      try {
        ManagedObjects managed;
        reply >> managed;
        load(managed);
      } catch (const sdbus::Error&) {
      }
    }, std::chrono::duration_cast<std::chrono::microseconds>(kSetupCallLimit).count());
  }
};

BluezBus::BluezBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BluezBus::~BluezBus() { close(); }

// Can be called repeatedly; later calls return at the flag. The order matters: first refuse new
// calls, then end the loop, then fail what is left, so a call cannot be left waiting for a reply
// that will not come.
void BluezBus::close() {
  {
    std::lock_guard lock(impl_->calls_mutex);
    if (impl_->closed) return;
    impl_->closed = true;
  }
  try {
    impl_->conn->leaveEventLoop();
  } catch (const std::exception&) {
    // Nothing left to end.
  }
  // The loop has ended: no reply or signal arrives any more, so what is in flight now stays.
  std::map<std::uint64_t, std::function<void(const Error&)>> calls;
  {
    std::lock_guard lock(impl_->calls_mutex);
    // Taken out under the lock but failed outside it, so a waiter is not woken while the mutex is
    // held.
    calls.swap(impl_->calls);
  }
  const Error closed{app_lib::base::ErrorCode::Cancelled, "Bluetooth bus closed", {}};
  for (auto& [id, fail] : calls) fail(closed);
  std::lock_guard lock(impl_->handlers_mutex);
  // Also frees whatever the handlers captured.
  impl_->handlers.clear();
}

// Blocks the caller during setup. Any D-Bus failure on the way, including a missing BlueZ, ends in
// the error result, and the half-built Impl is released.
BusResult<std::shared_ptr<BluezBus>> BluezBus::connect() {
  try {
    auto impl = std::make_unique<Impl>();
    impl->conn = sdbus::createSystemBusConnection();
    // Stays valid when `impl` is moved into the BluezBus, since only the owning pointer moves and
    // not the object.
    Impl* raw = impl.get();
    auto handler = [raw](sdbus::Message& msg) { raw->on_signal(msg); };
    // The matches precede the snapshot, so a change that happens in between waits as a queued
    // signal instead of being lost.
    impl->matches.push_back(impl->conn->addMatch(
        "type='signal',interface='org.freedesktop.DBus.ObjectManager',path='/'", handler));
    impl->matches.push_back(impl->conn->addMatch(
        "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path_namespace='/org/bluez'",
        handler));
    impl->matches.push_back(impl->conn->addMatch(
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='org.bluez'",
        handler));
    // Before the event loop runs, so the snapshot is older than every signal applied after it.
    auto dbus = sdbus::createProxy(*impl->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::string owner;
    // Signals carry the sender's unique name, for example ":1.42", and not "org.bluez", so the
    // well-known name has to be resolved for on_signal's comparison.
    dbus->callMethod("GetNameOwner").onInterface("org.freedesktop.DBus").withTimeout(kSetupCallLimit)
        .withArguments(std::string(kBluezService)).storeResultsTo(owner);
    impl->root = sdbus::createProxy(*impl->conn, kBluezService, "/");
    ManagedObjects managed;
    impl->root->callMethod("GetManagedObjects").onInterface(kObjectManagerIface).withTimeout(kSetupCallLimit)
        .storeResultsTo(managed);
    // Set without the mutex, as no other thread can see the Impl before the event loop starts.
    impl->owner = owner;
    impl->load(managed);
    impl->conn->enterEventLoopAsync();
    return std::shared_ptr<BluezBus>(new BluezBus(std::move(impl)));
  } catch (const sdbus::Error& e) {
    return std::unexpected(error_of(e));
  }
}

// Drops the handler held so far before taking over the other one. The source's id becomes 0, so a
// reset() on it removes nothing.
BluezBus::Subscription& BluezBus::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    reset();
    bus_ = std::move(o.bus_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

// The bus is held weakly, so a subscription may outlive it; the handlers are gone by then and only
// the id is cleared.
void BluezBus::Subscription::reset() {
  if (!id_) return;
  if (auto bus = bus_.lock()) {
    std::lock_guard lock(bus->impl_->handlers_mutex);
    bus->impl_->handlers.erase(id_);
  }
  id_ = 0;
}

// The handler runs on the event loop thread. weak_from_this needs a bus owned by a shared_ptr,
// which is what connect() returns.
BluezBus::Subscription BluezBus::subscribe(EventHandler handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  const auto id = impl_->next_handler++;
  impl_->handlers.emplace(id, std::move(handler));
  return Subscription(weak_from_this(), id);
}

// Paths come back in ascending order, as the mirror is a sorted map.
std::vector<std::string> BluezBus::paths_with(const std::string& interface) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& [path, ifaces] : impl_->objects)
    if (ifaces.contains(interface)) out.push_back(path);
  return out;
}

// Returns a copy, which later signals do not alter. An interface without properties gives an empty
// set, while nullopt means that the object or the interface is unknown.
std::optional<Props> BluezBus::props(const std::string& path, const std::string& interface) const {
  std::lock_guard lock(impl_->mutex);
  auto obj = impl_->objects.find(path);
  if (obj == impl_->objects.end()) return std::nullopt;
  auto it = obj->second.find(interface);
  if (it == obj->second.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> BluezBus::devices_of(const std::string& adapter_path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& [path, ifaces] : impl_->objects) {
    auto dev = ifaces.find(kDeviceIface);
    // A device without an Adapter property yields nullopt, which equals no path, so it is left
    // out.
    if (dev != ifaces.end() && text_prop(dev->second, "Adapter") == adapter_path) out.push_back(path);
  }
  return out;
}

// Rebuilds the service tree from the flat mirror in two passes. Services are collected first,
// because a characteristic names its service by object path and is attached through by_path; one
// whose service belongs to another device finds no entry and is skipped.
std::vector<ServiceInfo> BluezBus::services_of(const std::string& device_path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ServiceInfo> services;
  std::map<std::string, std::size_t> by_path;
  for (const auto& [path, ifaces] : impl_->objects) {
    auto s = ifaces.find(kServiceIface);
    if (s == ifaces.end() || text_prop(s->second, "Device") != device_path) continue;
    // An index and not a pointer, since a later push_back may move the elements.
    by_path[path] = services.size();
    services.push_back({text_prop(s->second, "UUID").value_or(""), {}, path});
  }
  for (const auto& [path, ifaces] : impl_->objects) {
    auto c = ifaces.find(kCharacteristicIface);
    if (c == ifaces.end()) continue;
    auto owner = by_path.find(text_prop(c->second, "Service").value_or(""));
    if (owner == by_path.end()) continue;
    std::vector<std::string> flags;
    if (auto f = c->second.find("Flags"); f != c->second.end() && std::holds_alternative<std::vector<std::string>>(f->second))
      flags = std::get<std::vector<std::string>>(f->second);
    services[owner->second].characteristics.push_back(
        {text_prop(c->second, "UUID").value_or(""), property_bits(flags), path});
  }
  auto by_uuid = [](const auto& a, const auto& b) { return a.uuid < b.uuid; };
  // Gives choose_characteristics a fixed order to walk. Entries with equal UUIDs keep their path
  // order because the sort is stable.
  for (auto& s : services) std::stable_sort(s.characteristics.begin(), s.characteristics.end(), by_uuid);
  // Comes after the characteristics are attached, as sorting the services makes the indices in
  // by_path wrong.
  std::stable_sort(services.begin(), services.end(), by_uuid);
  return services;
}

namespace {

// Where one call's outcome meets its waiter. It is shared, so a reply that comes after the waiter
// has gone still has a place to land.
template <typename T>
struct CallState {
  async::AsyncEvent done;
  std::mutex mutex;
  std::optional<BusResult<T>> result;

  // The first outcome counts: a reply and the connection's close may race.
  void finish(BusResult<T> r) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result = std::move(r);
    }
    // Set after the result is stored and the mutex released, so a waiter that wakes finds the
    // result and can take the lock.
    done.set();
  }
};

// Registers the call, sends it and suspends until an outcome is settled: the parsed reply, a bus
// error or the close of the connection. `fill` may be empty; `parse` runs on the event loop
// thread.
template <typename T>
asio::awaitable<BusResult<T>> call_on(BluezBus::Impl& impl, sdbus::IProxy* proxy, std::string interface,
                                      std::string method, std::function<void(sdbus::MethodCall&)> fill,
                                      std::function<T(sdbus::MethodReply&)> parse,
                                      std::chrono::milliseconds timeout) {
  auto st = std::make_shared<CallState<T>>();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl.calls_mutex);
    if (impl.closed)
      co_return std::unexpected(Error{app_lib::base::ErrorCode::Cancelled, "Bluetooth bus closed", {}});
    id = impl.next_call++;
    // Held weakly, so an entry in the registry does not keep the state of a finished call alive.
    impl.calls.emplace(id, [weak = std::weak_ptr<CallState<T>>(st)](const Error& e) {
      if (auto alive = weak.lock()) alive->finish(std::unexpected(e));
    });
  }
  // Removes the call from the registry and then delivers the outcome. It holds the state strongly,
  // which keeps it alive until the reply callback is gone.
  auto settle = [&impl, id, st](BusResult<T> r) {
    {
      std::lock_guard lock(impl.calls_mutex);
      impl.calls.erase(id);
    }
    st->finish(std::move(r));
  };
  try {
    auto call = proxy->createMethodCall(interface, method);
    if (fill) fill(call);
    proxy->callMethod(
        call,
        [settle, parse = std::move(parse)](sdbus::MethodReply& reply, const sdbus::Error* error) {
          if (error) return settle(std::unexpected(error_of(*error)));
          try {
            settle(parse(reply));
          } catch (const sdbus::Error& e) {
            settle(std::unexpected(error_of(e)));
          }
        },
        std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  } catch (const sdbus::Error& e) {
    // A failure to build or send the call takes the same way out: the event is already set, so the
    // wait below returns at once.
    settle(std::unexpected(error_of(e)));
  }
  // A cancelled wait leaves the call running; its reply then lands in `st` unread.
  co_await st->done.wait();
  std::lock_guard lock(st->mutex);
  // The result is present here, because finish() stores it before it sets the event.
  co_return std::move(*st->result);
}

// Stands for an empty reply, as call_on needs a value from `parse` to build its result.
struct Nothing {};

// (Named callables: g++ 12 destroys lambdas and braced temporaries of a co_await expression twice.)
asio::awaitable<BusResult<>> call_void(BluezBus::Impl& impl, const std::string& path, std::string interface,
                                       std::string method, std::function<void(sdbus::MethodCall&)> fill,
                                       std::chrono::milliseconds timeout) {
  std::function<Nothing(sdbus::MethodReply&)> ignore = [](sdbus::MethodReply&) { return Nothing{}; };
  auto r = co_await call_on<Nothing>(impl, &impl.proxy(path), std::move(interface), std::move(method),
                                     std::move(fill), std::move(ignore), timeout);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return BusResult<>{};
}

}  // namespace

asio::awaitable<BusResult<>> BluezBus::call(std::string path, std::string interface, std::string method,
                                            std::chrono::milliseconds timeout) {
  // Left empty, so call_on sends the method without arguments.
  std::function<void(sdbus::MethodCall&)> none;
  co_return co_await call_void(*impl_, path, std::move(interface), std::move(method), std::move(none), timeout);
}

asio::awaitable<BusResult<std::vector<std::uint8_t>>> BluezBus::read_value(
    std::string characteristic_path, std::chrono::milliseconds timeout) {
  // ReadValue expects a dictionary of options, so an empty one is sent.
  std::function<void(sdbus::MethodCall&)> fill = [](sdbus::MethodCall& call) { call << VariantMap{}; };
  std::function<std::vector<std::uint8_t>(sdbus::MethodReply&)> parse = [](sdbus::MethodReply& reply) {
    std::vector<std::uint8_t> value;
    reply >> value;
    return value;
  };
  std::string iface = kCharacteristicIface;
  std::string method = "ReadValue";
  co_return co_await call_on<std::vector<std::uint8_t>>(*impl_, &impl_->proxy(characteristic_path),
                                                        std::move(iface), std::move(method), std::move(fill),
                                                        std::move(parse), timeout);
}

asio::awaitable<BusResult<>> BluezBus::write_value(std::string characteristic_path, std::vector<std::uint8_t> bytes,
                                                   std::string type, std::chrono::milliseconds timeout) {
  // Owns the bytes and the type, so the request does not depend on the caller's buffers while the
  // call is under way.
  std::function<void(sdbus::MethodCall&)> fill = [bytes = std::move(bytes), type = std::move(type)](
                                                     sdbus::MethodCall& call) {
    // Selects the kind of write, for example "request" for one that the peripheral acknowledges.
    VariantMap options{{"type", sdbus::Variant(type)}};
    call << bytes << options;
  };
  std::string iface = kCharacteristicIface;
  std::string method = "WriteValue";
  co_return co_await call_void(*impl_, characteristic_path, std::move(iface), std::move(method), std::move(fill),
                               timeout);
}

asio::awaitable<BusResult<>> BluezBus::set_discovery_filter_le(std::string adapter_path,
                                                               std::chrono::milliseconds timeout) {
  std::function<void(sdbus::MethodCall&)> fill = [](sdbus::MethodCall& call) {
    // Limits this client's discovery to Bluetooth LE, leaving classic devices out.
    VariantMap filter{{"Transport", sdbus::Variant(std::string("le"))}};
    call << filter;
  };
  std::string iface = kAdapterIface;
  std::string method = "SetDiscoveryFilter";
  co_return co_await call_void(*impl_, adapter_path, std::move(iface), std::move(method), std::move(fill), timeout);
}

}  // namespace vantorel::bluetooth::platforms::linux
