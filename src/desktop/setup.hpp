#pragma once

#include <functional>

#include "base/app_handle.hpp"

namespace app_lib::desktop {

// The setup hook, run once by the shell on the main thread once the windows exist. In safe-bound
// mode the harness gets the main window at once (no page hand-over); in every mode the resources
// copy runs. Failures are logged and never stop start-up.
void setup_app(base::AppHandle& app, bool safe_bound);

inline std::function<void(base::AppHandle&)> make_setup_hook(bool safe_bound) {
  return [safe_bound](base::AppHandle& app) { setup_app(app, safe_bound); };
}

}  // namespace app_lib::desktop
