/*
 * Looks for a usable render node and, if there is none, puts the CPU painting variables into the
 * process environment. The names it sets are remembered in one list that other code can read back.
 */
#include "shell/painting.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/log.hpp"

namespace app_lib::shell {
namespace {
constexpr std::pair<const char*, const char*> kWithoutGpu[] = {
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
};
constexpr std::string_view kLogTarget = "app_lib::shell";

std::vector<const char*>& set_by_us() {
  static std::vector<const char*> names;
  return names;
}
}

// A missing or unreadable directory sets the error code instead of throwing and counts as no node.
// A node without both read and write access is passed over.
bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

std::vector<std::pair<const char*, const char*>> page_painting_settings(const base::EnvLookup& env,
                                                                        const std::filesystem::path& dri_dir) {
  std::vector<std::pair<const char*, const char*>> settings;
  if (has_render_node(dri_dir)) return settings;
  // Each variable is judged separately, so having one in the environment still lets the other be
  // added.
  for (const auto& [name, value] : kWithoutGpu)
    if (!env(name)) settings.emplace_back(name, value);
  return settings;
}

void choose_page_painting() {
  const auto settings = page_painting_settings(base::process_env(), "/dev/dri");
  for (const auto& [name, value] : settings) {
    ::setenv(name, value, 0);
    set_by_us().push_back(name);
  }
  if (!settings.empty())
    base::log::info(kLogTarget, "No GPU render node: pages are painted on the CPU and handed to the window whole");
}

// The span views the live list, so take it after the settings are applied: a later addition could
// move the storage.
std::span<const char* const> page_painting_set() { return set_by_us(); }

}  // namespace app_lib::shell
