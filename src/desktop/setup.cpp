/*
 * Brings up the main window before closing the waiting one, then initializes the resources in
 * either mode.
 */
#include "desktop/setup.hpp"

#include "api/commands/host.hpp"
#include "base/log.hpp"
#include "desktop/log_target.hpp"
#include "desktop/resources.hpp"

namespace app_lib::desktop {

void setup_app(base::AppHandle& app, bool safe_bound) {
  if (safe_bound) {
    if (app.has_window(api::kMainWindow)) {
      if (auto r = app.show_window(api::kMainWindow); !r)
        base::log::warn(kLogTarget, "Failed to show the Rovaline main window: {}", r.error());
    }
    // Reached even when showing the main window failed, so a logged failure above does not leave
    // the waiting window open.
    if (app.has_window(api::kSplashWindow)) {
      if (auto r = app.close_window(api::kSplashWindow); !r)
        base::log::warn(kLogTarget, "Failed to close the Rovaline waiting window: {}", r.error());
    }
  }
  if (auto r = init_app_resources_config(app); !r)
    base::log::error(kLogTarget, "Failed to initialize app resources: {}", r.error());
}

}  // namespace app_lib::desktop
