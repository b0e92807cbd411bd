#include "shell/painting.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/log.hpp"

namespace app_lib::shell {
namespace {
constexpr const char* kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr std::string_view kLogTarget = "app_lib::shell";
}

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

bool should_paint_on_cpu(const base::EnvLookup& env, const std::filesystem::path& dri_dir) {
  if (env(kCpuRenderingVariable)) return false;
  return !has_render_node(dri_dir);
}

void choose_page_painting() {
  if (!should_paint_on_cpu(base::process_env(), "/dev/dri")) return;
  ::setenv(kCpuRenderingVariable, "1", 0);
  base::log::info(kLogTarget, "No GPU render node: pages are painted on the CPU");
}

}  // namespace app_lib::shell
