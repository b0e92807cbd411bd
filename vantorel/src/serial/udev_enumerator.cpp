#include <memory>
#include <string_view>

#include <libudev.h>

#include "vantorel/serial/listing.hpp"

namespace vantorel::serial {

namespace {

// Consoles, pseudo-terminals and the other ttys the kernel makes without hardware: never a serial
// port, and most of the tty class (dozens of them), each of which costs a device lookup in sysfs.
// The port list is asked for every second, on the thread that also runs the window.
bool is_virtual_tty(std::string_view syspath) { return syspath.starts_with("/sys/devices/virtual/"); }

std::optional<std::string> attr(udev_device* dev, const char* name) {
  const char* v = udev_device_get_sysattr_value(dev, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::expected<std::vector<UdevRecord>, std::string> enumerate_udev_ttys() {
  std::unique_ptr<udev, decltype(&udev_unref)> ctx(udev_new(), &udev_unref);
  if (!ctx) return std::unexpected(std::string("cannot open the device database"));
  std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> en(udev_enumerate_new(ctx.get()),
                                                                       &udev_enumerate_unref);
  if (!en || udev_enumerate_add_match_subsystem(en.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(en.get()) < 0)
    return std::unexpected(std::string("cannot enumerate tty devices"));

  std::vector<UdevRecord> out;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    const char* syspath = udev_list_entry_get_name(entry);
    if (!syspath || is_virtual_tty(syspath)) continue;
    std::unique_ptr<udev_device, decltype(&udev_device_unref)> dev(udev_device_new_from_syspath(ctx.get(), syspath),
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
