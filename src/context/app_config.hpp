#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::context {

// Logical pixels.
struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// One window the shell creates when the event loop starts.
struct WindowConfig {
  std::string label;
  std::string url;  // an app page, resolved through the asset table
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop_handler = true;
  bool use_https_scheme = false;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

// A semantic version (major.minor.patch[-pre][+build]) with SemVer 2.0.0 precedence.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;             // ignored for precedence

  static std::optional<SemVer> parse(std::string_view text);
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the two-line public-key file
};

// Everything the shell needs besides the permission set and the asset table; compiled in,
// never read from disk, never changed while the program runs.
struct AppConfig {
  std::string product_name;
  std::string version;
  SemVer package_version;
  std::string identifier;
  std::string dev_url;  // front end of development builds; release builds never use it
  bool global_script_object = false;
  std::vector<WindowConfig> windows;
  std::vector<std::string> icons;
  UpdaterConfig updater;
  std::optional<std::string> content_security_policy;

  const WindowConfig* window(std::string_view label) const;
};

inline constexpr std::string_view kIdentifier = "com.ov.ovtools";

// Builds the configuration of this program. Cheap; the result never changes.
AppConfig build_app_config();

}  // namespace app_lib::context
