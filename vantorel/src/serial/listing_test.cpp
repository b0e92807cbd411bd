/*
 * Checks how ports are ordered, keyed and grouped, using hand-made port lists and udev records
 * that need no devices. The last two tests work on the running system instead: one builds a
 * sysfs-like tree of links in the temporary directory, the other opens a pseudo-terminal and names
 * it in the environment. Both undo what they set up at their end, after their checks.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "vantorel/serial/listing.hpp"

namespace vantorel::serial {
namespace {

using Groups = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// Serial number and location are absent unless given, so a case can choose how far device_key
// falls through its fallbacks.
PortInfo usb(std::string name, std::uint16_t vid, std::uint16_t pid, std::optional<std::string> serial = {},
             std::optional<std::string> location = {}) {
  return {std::move(name), PortInfo::Kind::Usb, vid, pid, std::move(serial), std::move(location)};
}
PortInfo other(std::string name) { return {std::move(name), PortInfo::Kind::Other, 0, 0, {}, {}}; }
PortInfo extra(std::string name) { return {std::move(name), PortInfo::Kind::Extra, 0, 0, {}, {}}; }

TEST(PortList, KeepsUsbAndExtraPortsInPortOrder) {
  // The two plain names go by length, 10 characters before 12. TTYusb1 and ttyUSB2 are equally
  // long, so byte order decides and the capital T comes first; ttyUSB10 is longer and ends the
  // list.
  const std::vector<PortInfo> ports = {
      usb("/dev/ttyUSB10", 0x1a86, 0x7523), usb("/dev/ttyACM0", 0x2341, 0x0043), other("/dev/ttyS0"),
      usb("/dev/ttyUSB2", 0x0403, 0x6001),  extra("/dev/pts/7"),             other("/dev/rfcomm0"),
      usb("/dev/TTYusb1", 0x0403, 0x6001),
  };
  // Converter nodes ("ttyUSB" in any case) last; then shorter names; then byte order.
  EXPECT_EQ(list_ports_of(ports),
            (Names{"/dev/pts/7", "/dev/ttyACM0", "/dev/TTYusb1", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
  EXPECT_TRUE(list_ports_of({other("/dev/ttyS0")}).empty());
}

TEST(DeviceKey, BySerialNumberThenBusLocationThenNameSuffix) {
  struct Case {
    PortInfo port;
    std::string key;
  } cases[] = {
      {usb("/dev/ttyUSB0", 6790, 29987, "A"), "usb:6790:29987:sn:A"},
      {usb("/dev/ttyUSB0", 6790, 29987, " A ", "1-2"), "usb:6790:29987:sn: A "},
      {usb("/dev/ttyUSB0", 6790, 29987, "   ", "1-1.4"), "usb:6790:29987:loc:1-1.4"},
      {usb("/dev/ttyUSB0", 6790, 29987, std::nullopt, "3-2"), "usb:6790:29987:loc:3-2"},
      {usb("/dev/serial-1410", 6790, 29987), "usb:6790:29987:suffix:1410"},
      {usb("/dev/ttyACM12", 6790, 29987, "  "), "/dev/ttyACM12"},
      {usb("/dev/x123/tty", 1, 2), "/dev/x123/tty"},
      {extra("/dev/pts/123"), "/dev/pts/123"},
  };
  // The ids appear in decimal in the keys. " A " wins over the location with its spaces kept,
  // whereas the all-space serial number gives way to it. The 123 in "/dev/x123/tty" is ignored
  // because only the last path component is searched for digits.
  for (const auto& c : cases) EXPECT_EQ(device_key(c.port), c.key) << c.port.name;
}

TEST(ProbeGroups, OnePerPhysicalDeviceWithRequestedOnesFirst) {
  const std::vector<PortInfo> ports = {
      usb("/dev/ttyUSB1", 0x0403, 0x6010, "FT1"),      // two ports of one dual converter
      extra("/dev/pts/3"),
      usb("/dev/ttyUSB0", 0x0403, 0x6010, "FT1"),
      usb("/dev/ttyACM0", 0x2341, 0x0043, {}, "1-4"),
      usb("/dev/ttyACM1", 0x2341, 0x0043, {}, "1-4"),  // the same board's second interface
      usb("/dev/ttyACM2", 0x2341, 0x0043, {}, "1-5"),
      other("/dev/ttyS0"),
  };
  // Without a request, groups follow the first appearance of their devices. In the second case the
  // unknown name and the unlisted ttyS0 have no effect, and ACM1 precedes ACM0 because it was
  // requested earlier, against the usual port order.
  struct Case {
    std::optional<Names> requested;
    Groups groups;
  } cases[] = {
      {std::nullopt,
       {{"/dev/ttyUSB0", "/dev/ttyUSB1"}, {"/dev/pts/3"}, {"/dev/ttyACM0", "/dev/ttyACM1"}, {"/dev/ttyACM2"}}},
      {Names{"/dev/ttyACM1", "/dev/nowhere", "/dev/ttyACM0", "/dev/ttyS0"},
       {{"/dev/ttyACM1", "/dev/ttyACM0"}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, {"/dev/pts/3"}, {"/dev/ttyACM2"}}},
      // A name requested twice keeps its last position.
      {Names{"/dev/ttyUSB0", "/dev/ttyACM2", "/dev/ttyUSB1", "/dev/ttyUSB0"},
       {{"/dev/ttyUSB1", "/dev/ttyUSB0"}, {"/dev/ttyACM2"}, {"/dev/pts/3"}, {"/dev/ttyACM0", "/dev/ttyACM1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_port_groups_of(ports, c.requested), c.groups);
  EXPECT_TRUE(probe_port_groups_of({other("/dev/ttyS1")}, std::nullopt).empty());
}

TEST(ProbeGroups, SameIdsWithoutSerialShareAGroupOnlyBySuffixOrLocation) {
  // Two driver nodes of one adapter without a serial number, told apart by nothing but the
  // digits their names end in.
  const std::vector<PortInfo> same = {usb("/dev/cu-serial-1410", 6790, 29987), usb("/dev/wchserial1410", 6790, 29987)};
  // Both names end in 1410 and so share a key. Inside the group the shorter name leads, 18
  // characters against 19, although it was enumerated second.
  EXPECT_EQ(probe_port_groups_of(same, std::nullopt), (Groups{{"/dev/wchserial1410", "/dev/cu-serial-1410"}}));
  const std::vector<PortInfo> two = {usb("/dev/cu-serial-1410", 6790, 29987, "A"),
                                     usb("/dev/wchserial1410", 6790, 29987, "B")};
  // Different serial numbers decide the key before the suffix is looked at, so the same two names
  // now form two groups, in the order they were enumerated.
  EXPECT_EQ(probe_port_groups_of(two, std::nullopt), (Groups{{"/dev/cu-serial-1410"}, {"/dev/wchserial1410"}}));
}

TEST(UdevRecords, UsbParentMakesAUsbPort) {
  auto p = port_info_from_udev({"/dev/ttyUSB0", "1a86", "7523", std::nullopt, "1-1.2"});
  EXPECT_EQ(p.kind, PortInfo::Kind::Usb);
  EXPECT_EQ(p.vid, 0x1a86);
  EXPECT_EQ(p.pid, 0x7523);
  EXPECT_EQ(device_key(p), "usb:6790:29987:loc:1-1.2");
  EXPECT_EQ(port_info_from_udev({"/dev/ttyS0", {}, {}, {}, {}}).kind, PortInfo::Kind::Other);
  // A valid product id is not enough when the vendor id is not hexadecimal.
  EXPECT_EQ(port_info_from_udev({"/dev/ttyX", "zz", "7523", {}, {}}).kind, PortInfo::Kind::Other);
}

// A tty class directory as sysfs lays it out: each entry a link to its device, the ones without
// hardware under devices/virtual.
TEST(UdevRecords, ClassDirectoryGivesTheDevicesWithHardwareSorted) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's directories.
  const fs::path root = fs::temp_directory_path() / ("vantorel-sysfs-" + std::to_string(getpid()));
  const fs::path cls = root / "class" / "tty";
  fs::create_directories(cls);
  const auto device = [&](const std::string& where) {
    fs::create_directories(root / "devices" / where);
    // The path is resolved here because the temporary directory may itself be reached through a
    // link, and the expected names below are compared as text.
    return fs::canonical(root / "devices" / where);
  };
  const auto usb = device("pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0");
  const auto uart = device("pnp0/00:04/tty/ttyS0");
  // Only has to exist as a target for the links below, so the returned path is not needed.
  device("virtual/tty/tty1");
  fs::create_symlink("../../devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", cls / "ttyUSB0");
  fs::create_symlink("../../devices/pnp0/00:04/tty/ttyS0", cls / "ttyS0");
  fs::create_symlink("../../devices/virtual/tty/tty1", cls / "tty1");
  fs::create_symlink("../../devices/virtual/tty/ptmx", cls / "ptmx");    // virtual and dangling
  fs::create_symlink("../../devices/pnp0/00:05/tty/ttyS1", cls / "ttyS1");  // gone as it is listed
  fs::create_directories(cls / "ttyS2");                                      // an entry that is no link
  // The alias lies outside devices/virtual, so the text of the tty9 link does not show that its
  // target is virtual; only following it to the end does.
  fs::create_directory_symlink(root / "devices" / "virtual" / "tty" / "tty1", root / "tty1-alias");
  fs::create_symlink("../../tty1-alias", cls / "tty9");  // a link that reaches a virtual device another way

  // Linked entries are expected under their resolved device path, the entry that is no link under
  // its own. Sorting whole paths puts "class" before "devices", and "pci" before "pnp".
  EXPECT_EQ(hardware_tty_paths(cls), (Names{(cls / "ttyS2").string(), usb.string(), uart.string()}));
  // A missing class directory must give an error, not an empty list that would look like a machine
  // without ports.
  EXPECT_FALSE(hardware_tty_paths(root / "no-such-class").has_value());
  fs::remove_all(root);
}

TEST(ExtraPorts, OnlyExistingCharacterDevicesOnceEach) {
  int master, slave;
  char name[64];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const auto file = std::filesystem::temp_directory_path() / ("vantorel-extra-" + std::to_string(getpid()));
  // The temporary stream is closed at the end of this statement, so the regular file exists before
  // the setting is examined.
  std::ofstream(file) << "x";
  // In order: the terminal, an empty piece, a missing path, a regular file, the terminal again and
  // a character device that is present on Linux. Only the first and the last should remain.
  const std::string setting = std::string(name) + "::/nonexistent/tty:" + file.string() + ":" + name + ":/dev/null";
  EXPECT_EQ(extra_port_paths(setting.c_str()), (Names{name, "/dev/null"}));
  EXPECT_TRUE(extra_port_paths(nullptr).empty());
  std::filesystem::remove(file);

  // Through the system's enumeration, the setting adds the pseudo-terminal as a port of its own.
  setenv(kExtraPortsVariable, name, 1);
  // The variable is read during each enumeration, so it must be set before this call. A new
  // PortListing has no enumerator installed and therefore asks the system.
  const auto listed = PortListing{}.list_ports();
  // Only presence is checked, since the machine running the test may have ports of its own.
  EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());
  unsetenv(kExtraPortsVariable);
  // The terminal stays open until the listing is done, because its node under /dev/pts goes away
  // once the master is closed.
  close(master);
  close(slave);
}

}  // namespace
}  // namespace vantorel::serial
