#include <algorithm>
#include <memory>
#include <string_view>
#include <system_error>

#include <libudev.h>

#include "vantorel/serial/listing.hpp"

namespace vantorel::serial {

namespace {

// Consoles, pseudo-terminals and the other ttys the kernel makes without hardware: never a serial
// port, and most of the tty class (dozens of them).
bool is_virtual_device(std::string_view link) { return link.find("/devices/virtual/") != std::string_view::npos; }

std::optional<std::string> attr(udev_device* dev, const char* name) {
  const char* v = udev_device_get_sysattr_value(dev, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

// The class directory is read here rather than through the device database's enumeration: that
// builds a device for every tty of the class (7 ms a listing on a machine with 68 of them, 1 with
// hardware), and the port list is asked for every second on the thread that also runs the window.
// Each entry is a link to the device; only the ones that are not virtual are looked up.
std::expected<std::vector<std::string>, std::string> hardware_tty_paths(const std::filesystem::path& class_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(class_dir, ec);
  if (ec) return std::unexpected(std::string("cannot enumerate tty devices"));
  std::vector<std::string> out;
  // A failed step leaves the iterator at the end, with `ec` telling why.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // The link's own text tells a virtual device without resolving the whole path.
    const auto link = std::filesystem::read_symlink(it->path(), entry_ec);
    if (!entry_ec && is_virtual_device(link.generic_string())) continue;
    const auto device = std::filesystem::canonical(it->path(), entry_ec);
    if (entry_ec) continue;  // a device going away as it is listed
    if (!is_virtual_device(device.generic_string())) out.push_back(device.string());
  }
  if (ec) return std::unexpected(std::string("cannot enumerate tty devices"));
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<std::vector<UdevRecord>, std::string> enumerate_udev_ttys() {
  auto paths = hardware_tty_paths("/sys/class/tty");
  if (!paths) return std::unexpected(paths.error());
  std::unique_ptr<udev, decltype(&udev_unref)> ctx(udev_new(), &udev_unref);
  if (!ctx) return std::unexpected(std::string("cannot open the device database"));

  std::vector<UdevRecord> out;
  for (const auto& syspath : *paths) {
    std::unique_ptr<udev_device, decltype(&udev_device_unref)> dev(udev_device_new_from_syspath(ctx.get(), syspath.c_str()),
                                                                   &udev_device_unref);
    if (!dev) continue;
    const char* node = udev_device_get_devnode(dev.get());
    if (!node) continue;
    UdevRecord r;
    r.devnode = node;
    // The parent is owned by the child device.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device")) {
      r.usb_vendor_id = attr(usb, "idVendor");
      r.usb_product_id = attr(usb, "idProduct");
      r.usb_serial = attr(usb, "serial");
      if (const char* sys = udev_device_get_sysname(usb)) r.usb_sysname = sys;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vantorel::serial
