/*
 * Turns udev records and the extra-ports setting into one list of ports, then derives from it the
 * names a user may pick and the groups of names that share a device key. The free functions work
 * on the lists they are given; the PortListing methods fetch a new enumeration on each call and
 * pass it on to them. The installed enumerator is the state its callers share, and a mutex covers
 * replacing and copying it.
 */
#include "vantorel/serial/listing.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/hex.hpp"

namespace vantorel::serial {

namespace {

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Looks at the whole path after lowering it, so "/dev/TTYusb1" counts as well.
bool is_converter_node(const std::string& name) { return lower(name).find("ttyusb") != std::string::npos; }

std::optional<std::uint16_t> parse_hex16(const std::optional<std::string>& text) {
  // Four digits at most keep the value within 16 bits, so the final cast loses nothing: "1a86"
  // gives 6790.
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : *text) {
    const int d = app_lib::base::hex_digit_value(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::uint16_t>(v);
}

// An empty string counts as blank too, since the search then finds nothing.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

}  // namespace

PortInfo port_info_from_udev(const UdevRecord& r) {
  PortInfo p;
  p.name = r.devnode;
  const auto vid = parse_hex16(r.usb_vendor_id);
  const auto pid = parse_hex16(r.usb_product_id);
  // Both ids must parse. With "zz" as the vendor the port stays Other with zero ids, and
  // is_listed_port leaves it out.
  if (vid && pid) {
    p.kind = PortInfo::Kind::Usb;
    p.vid = *vid;
    p.pid = *pid;
    p.serial_number = r.usb_serial;
    p.usb_location = r.usb_sysname;
  }
  return p;
}

std::vector<std::string> extra_port_paths(const char* setting) {
  std::vector<std::string> out;
  if (!setting) return out;
  std::string_view rest(setting);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string path(rest.substr(0, colon));
    // The rest moves on before the checks below, so that skipping a path cannot repeat it.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (path.empty() || std::find(out.begin(), out.end(), path) != out.end()) continue;
    struct stat st {};
    // stat follows symbolic links, so a link to a character device is accepted and kept under the
    // link's own name.
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) out.push_back(path);
  }
  return out;
}

void PortListing::set_port_enumerator(PortEnumerator enumerator) {
  std::lock_guard lock(mutex_);
  enumerator_ = std::move(enumerator);
}

std::expected<std::vector<PortInfo>, std::string> PortListing::enumerate_ports() const {
  PortEnumerator e;
  {
    // The enumerator is copied under the lock and called after it is released, so a slow
    // enumeration does not hold up set_port_enumerator, and the function may itself use this
    // object.
    std::lock_guard lock(mutex_);
    e = enumerator_;
  }
  return e ? e() : enumerate_system_ports();
}

std::expected<std::vector<PortInfo>, std::string> enumerate_system_ports() {
  std::vector<PortInfo> out;
  auto ttys = enumerate_udev_ttys();
  if (ttys)
    for (const auto& r : *ttys) out.push_back(port_info_from_udev(r));
  for (auto& path : extra_port_paths(std::getenv(kExtraPortsVariable))) {
    // A path that was enumerated as Other does not count as known: it is added again as Extra,
    // which makes it one the user may pick.
    const bool known = std::any_of(out.begin(), out.end(), [&](const PortInfo& p) {
      return p.name == path && is_listed_port(p);
    });
    if (!known) out.push_back({path, PortInfo::Kind::Extra, 0, 0, std::nullopt, std::nullopt});
  }
  // A udev failure is reported only when the setting gave no port either; otherwise the extra
  // ports are returned and the error is dropped.
  if (!ttys && out.empty()) return std::unexpected(ttys.error());
  return out;
}

bool is_listed_port(const PortInfo& port) {
  return port.kind == PortInfo::Kind::Usb || port.kind == PortInfo::Kind::Extra;
}

bool port_order_less(const std::string& a, const std::string& b) {
  const bool ca = is_converter_node(a), cb = is_converter_node(b);
  // When just one of the two is a converter node, a comes first exactly if b is that one.
  if (ca != cb) return cb;
  // Comparing lengths first puts ttyUSB2 before ttyUSB10, which byte order would reverse.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string device_key(const PortInfo& port) {
  if (port.kind != PortInfo::Kind::Usb) return port.name;
  // Blankness only decides whether the serial number is used; it enters the key untrimmed, so " A
  // " and "A" are different devices.
  if (port.serial_number && !blank(*port.serial_number))
    return fmt::format("usb:{}:{}:sn:{}", port.vid, port.pid, *port.serial_number);
  if (port.usb_location && !port.usb_location->empty())
    return fmt::format("usb:{}:{}:loc:{}", port.vid, port.pid, *port.usb_location);
  const auto slash = port.name.rfind('/');
  const std::string last = slash == std::string::npos ? port.name : port.name.substr(slash + 1);
  std::size_t digits = 0;
  while (digits < last.size() && last[last.size() - 1 - digits] >= '0' &&
         last[last.size() - 1 - digits] <= '9')
    ++digits;
  // Requiring three digits gives "/dev/serial-1410" the suffix 1410, while ttyUSB0 and ttyACM0
  // with equal ids do not meet under a shared "0". Shorter numbers fall back to the full path.
  if (digits >= 3)
    return fmt::format("usb:{}:{}:suffix:{}", port.vid, port.pid, last.substr(last.size() - digits));
  return port.name;
}

std::vector<std::string> list_ports_of(const std::vector<PortInfo>& ports) {
  std::vector<std::string> names;
  for (const auto& p : ports)
    if (is_listed_port(p)) names.push_back(p.name);
  std::stable_sort(names.begin(), names.end(), port_order_less);
  return names;
}

std::vector<std::vector<std::string>> probe_port_groups_of(
    const std::vector<PortInfo>& ports, const std::optional<std::vector<std::string>>& requested) {
  std::vector<const PortInfo*> listed;
  for (const auto& p : ports)
    if (is_listed_port(p)) listed.push_back(&p);
  if (listed.empty()) return {};

  std::unordered_map<std::string, std::size_t> position;  // a name listed twice keeps its last
  if (requested)
    for (std::size_t i = 0; i < requested->size(); ++i) position[(*requested)[i]] = i;

  std::vector<std::string> first_seen;
  std::unordered_map<std::string, std::vector<std::string>> members;
  std::unordered_map<std::string, std::string> key_of;
  for (const auto* p : listed) {
    auto key = device_key(*p);
    auto [it, fresh] = members.try_emplace(key);
    if (fresh) first_seen.push_back(key);
    it->second.push_back(p->name);
    key_of.emplace(p->name, key);
  }

  std::vector<std::string> order;
  std::unordered_set<std::string> placed;
  // A group takes the place of its earliest requested name, while the sort inside it goes by last
  // positions. For USB0, ACM2, USB1, USB0, with both USB ports on one device, that device comes
  // first, yet lists USB1 (2) before USB0 (3). Names that are not listed ports are skipped.
  if (requested)
    for (const auto& name : *requested)
      if (auto k = key_of.find(name); k != key_of.end() && placed.insert(k->second).second)
        order.push_back(k->second);
  for (const auto& key : first_seen)
    if (placed.insert(key).second) order.push_back(key);

  std::vector<std::vector<std::string>> groups;
  for (const auto& key : order) {
    auto names = members[key];
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
      const auto pa = position.find(a), pb = position.find(b);
      // Names that were not requested all get SIZE_MAX, so they follow the requested ones and are
      // ordered among themselves by port_order_less.
      const std::size_t ia = pa == position.end() ? SIZE_MAX : pa->second;
      const std::size_t ib = pb == position.end() ? SIZE_MAX : pb->second;
      if (ia != ib) return ia < ib;
      return port_order_less(a, b);
    });
    groups.push_back(std::move(names));
  }
  return groups;
}

std::expected<std::vector<std::string>, std::string> PortListing::try_list_ports() const {
  auto ports = enumerate_ports();
  if (!ports) return std::unexpected(ports.error());
  return list_ports_of(*ports);
}

std::vector<std::string> PortListing::list_ports() const { return try_list_ports().value_or(std::vector<std::string>{}); }

std::vector<std::vector<std::string>> PortListing::list_probe_port_groups(
    const std::optional<std::vector<std::string>>& requested) const {
  auto ports = enumerate_ports();
  return ports ? probe_port_groups_of(*ports, requested) : std::vector<std::vector<std::string>>{};
}

}  // namespace vantorel::serial
