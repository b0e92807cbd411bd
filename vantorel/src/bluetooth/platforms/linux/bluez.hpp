#pragma once

// BlueZ on the system bus (the bus DBUS_SYSTEM_BUS_ADDRESS names, else the system's own), through
// sdbus-c++. One connection per owner (the Bluetooth services keep one for the run), with its own
// event-loop thread. Object state (adapters,
// devices, GATT services and characteristics with their properties) is mirrored from the
// ObjectManager and the PropertiesChanged signals, so questions about it answer at once without a
// bus round trip; actions are asynchronous method calls. sdbus-c++ throws; nothing thrown leaves
// this file's functions.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "vantorel/bluetooth/gatt_choice.hpp"

namespace vantorel::bluetooth::platforms::linux {

inline constexpr char kBluezService[] = "org.bluez";
inline constexpr char kAdapterIface[] = "org.bluez.Adapter1";
inline constexpr char kDeviceIface[] = "org.bluez.Device1";
inline constexpr char kServiceIface[] = "org.bluez.GattService1";
inline constexpr char kCharacteristicIface[] = "org.bluez.GattCharacteristic1";

using PropValue =
    std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>, std::vector<std::uint8_t>>;
using Props = std::map<std::string, PropValue>;

std::optional<std::string> text_prop(const Props& p, const std::string& name);
std::optional<bool> bool_prop(const Props& p, const std::string& name);
std::optional<std::int64_t> int_prop(const Props& p, const std::string& name);
// BlueZ's characteristic "Flags" ("read", "write-without-response", "notify", ...) as property bits.
std::uint8_t property_bits(const std::vector<std::string>& flags);

// One change seen on the bus, as the mirror applied it.
struct BluezEvent {
  enum class Kind { Added, Removed, Changed } kind = Kind::Changed;
  std::string path;
  std::string interface;  // Added/Changed: the interface; Removed: one of the removed ones
  Props changed;          // Added: all properties; Changed: the changed ones
};
using EventHandler = std::function<void(const BluezEvent&)>;

using app_lib::base::Error;
template <typename T = void>
using BusResult = std::expected<T, Error>;

// The code of a D-Bus error name, BlueZ's own ("org.bluez.Error.InProgress") and the bus's
// ("org.freedesktop.DBus.Error.NoReply"); a name without a code of its own is io.
app_lib::base::ErrorCode code_of_dbus_error(std::string_view name);
// A D-Bus error as this module reports it: the message (or the name when there is none), after
// "Timed out: " for the bus's time-outs; the code of the name, and the name for the log.
Error bus_error(std::string_view name, std::string_view message);

class BluezBus : public std::enable_shared_from_this<BluezBus> {
 public:
  // A new connection with its first object list.
  static BusResult<std::shared_ptr<BluezBus>> connect();
  // Ends the event loop (no handler runs after it returns) and fails every call in flight, and
  // every later one, with "Bluetooth bus closed". From outside the bus thread; idempotent.
  void close();

  // Removes the handler on destruction. Handlers run on the bus thread and must be quick.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<BluezBus> bus, std::uint64_t id) : bus_(std::move(bus)), id_(id) {}
    Subscription(Subscription&& o) noexcept : bus_(std::move(o.bus_)), id_(std::exchange(o.id_, 0)) {}
    Subscription& operator=(Subscription&& o) noexcept;
    ~Subscription() { reset(); }
    void reset();

   private:
    std::weak_ptr<BluezBus> bus_;
    std::uint64_t id_ = 0;
  };
  Subscription subscribe(EventHandler handler);

  // Mirror lookups.
  std::vector<std::string> paths_with(const std::string& interface) const;
  std::optional<Props> props(const std::string& path, const std::string& interface) const;
  // Devices of the adapter, in path order.
  std::vector<std::string> devices_of(const std::string& adapter_path) const;
  // The device's GATT services in ascending UUID order, each with its characteristics in
  // ascending UUID order.
  std::vector<ServiceInfo> services_of(const std::string& device_path) const;

  // Method calls; errors are bus_error's.
  boost::asio::awaitable<BusResult<>> call(std::string path, std::string interface, std::string method,
                                           std::chrono::milliseconds timeout);
  boost::asio::awaitable<BusResult<std::vector<std::uint8_t>>> read_value(std::string characteristic_path,
                                                                          std::chrono::milliseconds timeout);
  // `type` is BlueZ's write type: "command" (without response) or "request".
  boost::asio::awaitable<BusResult<>> write_value(std::string characteristic_path, std::vector<std::uint8_t> bytes,
                                                  std::string type, std::chrono::milliseconds timeout);
  boost::asio::awaitable<BusResult<>> set_discovery_filter_le(std::string adapter_path,
                                                              std::chrono::milliseconds timeout);

  ~BluezBus();
  struct Impl;

 private:
  explicit BluezBus(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::bluetooth::platforms::linux
