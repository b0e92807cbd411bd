/*
 * Assembles the program's fixed configuration and implements the version type it carries.
 * `build_app_config` fills in names, windows, icons and updater settings from literals and build
 * values, and passes the version text through `SemVer::parse`. The parser takes the text apart
 * from its end, first build metadata, then pre-release, then the three core numbers, and one
 * malformed part makes the whole result empty. Ordering depends on the parser having refused
 * leading zeros.
 */
#include "context/app_config.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "context/app_config_build.hpp"

namespace app_lib::context {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric core part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> core_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number above 18446744073709551615 does not fit and is refused instead of wrapping.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto i = s.find(sep);
    // Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers' checks can refuse
    // the empty one.
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

// Digits are compared as text, so their length has no limit: 2 precedes 10 by size, where a plain
// text comparison would put 10 first. Numeric identifiers come before alphanumeric ones.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

WindowConfig main_window(const std::string& product_name) {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = product_name;
  w.inner_size = {1200, 820};
  w.min_size = LogicalSize{960, 720};
  w.center = false;
  // Unlike the default, this window starts hidden and has to be shown explicitly.
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.resizable = true;
  w.drag_drop_handler = false;
  w.use_https_scheme = false;
  return w;
}

WindowConfig waiting_window() {
  WindowConfig w;
  w.label = "waiting_window";
  w.url = "/waiting.html";
  w.title = "waiting_window";
  w.inner_size = {300, 100};
  w.center = true;
  w.visible = true;
  w.decorations = false;
  w.transparent = true;
  w.resizable = false;
  w.drag_drop_handler = true;
  w.use_https_scheme = true;
  return w;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // Build metadata is cut off first because it may contain hyphens: for "1.2.3+b-7" the dash
  // search below then sees only "1.2.3".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!identifier_chars(id)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // Leading zeros are refused here but not in build metadata, which takes no part in ordering;
      // `compare_identifier` needs this to compare by length.
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto ma = core_number(core[0]), mi = core_number(core[1]), pa = core_number(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) return c;
  // A version with a pre-release part precedes the same version without one.
  if (pre.empty() && o.pre.empty()) return std::strong_ordering::equal;
  if (pre.empty()) return std::strong_ordering::greater;
  if (o.pre.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(pre.size(), o.pre.size()); ++i)
    if (auto c = compare_identifier(pre[i], o.pre[i]); c != 0) return c;
  // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha precedes
  // 1.0.0-alpha.1.
  return pre.size() <=> o.pre.size();
}

// The result points into `windows`, so it must not be used after that vector changes or the config
// is destroyed; an unknown label gives null.
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = "OVTools";
  c.version = OVTOOLS_VERSION;
  c.package_version = *SemVer::parse(c.version);  // a fixed, valid text
  c.identifier = std::string(kIdentifier);
  c.dev_url = "http://localhost:1420/";
  c.global_script_object = false;
  // `product_name` must be set by now, as it becomes the main window's title.
  c.windows = {main_window(c.product_name), waiting_window()};
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.updater.endpoints = {OVTOOLS_UPDATER_ENDPOINT};
  c.updater.pubkey = OVTOOLS_UPDATER_PUBKEY;
  c.content_security_policy = std::nullopt;
  return c;
}

}  // namespace app_lib::context
