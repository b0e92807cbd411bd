/*
 * Undoes the program's own changes to the preload variable and the page painting variables, either
 * in a launch context or in a copied environment.
 */
#include "shell/user_launch.hpp"

#include "shell/engine_voice.hpp"
#include "shell/painting.hpp"

namespace app_lib::shell {

std::expected<void, std::string> open_with_default_program(const char* uri) {
  GObjectPtr<GAppLaunchContext> launch(g_app_launch_context_new());
  if (const StartPreload& p = start_preload(); p.changed) {
    if (p.value)
      g_app_launch_context_setenv(launch.get(), kPreloadVariable, p.value->c_str());
    else
      g_app_launch_context_unsetenv(launch.get(), kPreloadVariable);
  }
  for (const char* name : page_painting_set()) g_app_launch_context_unsetenv(launch.get(), name);
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, launch.get(), &err)) {
    // Copied first, since clearing the error frees its message.
    std::string text = err ? err->message : "unknown error";
    g_clear_error(&err);
    return std::unexpected(text);
  }
  return {};
}

GUniquePtr<gchar*, g_strfreev> environment_as_started() {
  // A copy, so the running process keeps its own variables. The GLib calls below consume the array
  // and return its replacement, hence each reassignment.
  gchar** env = g_get_environ();
  if (const StartPreload& p = start_preload(); p.changed)
    env = p.value ? g_environ_setenv(env, kPreloadVariable, p.value->c_str(), TRUE) : g_environ_unsetenv(env, kPreloadVariable);
  for (const char* name : page_painting_set()) env = g_environ_unsetenv(env, name);
  return GUniquePtr<gchar*, g_strfreev>(env);
}

}  // namespace app_lib::shell
