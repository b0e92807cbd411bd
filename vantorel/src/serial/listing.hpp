#pragma once

// Which serial ports the user may pick, and which of them belong to one physical device.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::serial {

// What the platform's enumeration reports for one serial device.
struct PortInfo {
  enum class Kind { Usb, Extra, Other };
  std::string name;  // device path
  Kind kind = Kind::Other;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::optional<std::string> serial_number;  // as reported, untrimmed
  // Where the USB device sits on its bus (the kernel's name for it, e.g. "1-1.4"); ports of one
  // USB device share it.
  std::optional<std::string> usb_location;
};

// One tty device as the system's device database describes it (the seam in front of libudev).
struct UdevRecord {
  std::string devnode;
  // Of the USB device the tty hangs off, when it has one.
  std::optional<std::string> usb_vendor_id;   // hexadecimal text, e.g. "1a86"
  std::optional<std::string> usb_product_id;  // hexadecimal text
  std::optional<std::string> usb_serial;
  std::optional<std::string> usb_sysname;
};

PortInfo port_info_from_udev(const UdevRecord& record);

// The environment setting naming ports the system does not enumerate (pseudo-terminals, virtual
// ports): colon-separated paths.
inline constexpr char kExtraPortsVariable[] = "OVTOOLS_EXTRA_SERIAL_PORTS";
// The paths of the setting that exist as character devices, in order, without repeats.
std::vector<std::string> extra_port_paths(const char* setting);

using PortEnumerator = std::function<std::expected<std::vector<PortInfo>, std::string>()>;
// The system's enumeration: libudev's tty devices that have hardware behind them, then the extra ports.
std::expected<std::vector<PortInfo>, std::string> enumerate_system_ports();
std::expected<std::vector<UdevRecord>, std::string> enumerate_udev_ttys();
// The devices of a tty class directory (the system's is /sys/class/tty) that have hardware behind
// them, as sorted device paths.
std::expected<std::vector<std::string>, std::string> hardware_tty_paths(const std::filesystem::path& class_dir);

// Ports a user may pick: USB serial devices and the extra ports.
bool is_listed_port(const PortInfo& port);
// a before b: names of USB serial-converter nodes ("ttyUSB", any letter case) last, then
// shorter names, then byte order.
bool port_order_less(const std::string& a, const std::string& b);
std::string device_key(const PortInfo& port);

std::vector<std::string> list_ports_of(const std::vector<PortInfo>& ports);
std::vector<std::vector<std::string>> probe_port_groups_of(
    const std::vector<PortInfo>& ports, const std::optional<std::vector<std::string>>& requested);

// The port listing of one owner: the system's enumeration unless another was installed (tests
// install fake device records here; an empty function restores the system's).
class PortListing {
 public:
  void set_port_enumerator(PortEnumerator enumerator);
  std::expected<std::vector<PortInfo>, std::string> enumerate_ports() const;
  // Enumerates afresh; the failure's text when the system cannot be asked (out of descriptors,
  // for one), so that a caller can tell it from a machine without ports.
  std::expected<std::vector<std::string>, std::string> try_list_ports() const;
  // Both enumerate afresh; an enumeration failure gives an empty result.
  std::vector<std::string> list_ports() const;
  std::vector<std::vector<std::string>> list_probe_port_groups(
      const std::optional<std::vector<std::string>>& requested) const;

 private:
  mutable std::mutex mutex_;
  PortEnumerator enumerator_;
};

}  // namespace vantorel::serial
