#pragma once

// The host's own commands: its directories, the platform name and the hand-over from the
// splash window to the main window.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"

namespace app_lib::api {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "waiting_window";
inline constexpr std::chrono::milliseconds kSecondSplashCloseDelay{500};

// Directory paths as text; a path that is not valid UTF-8 is converted with U+FFFD. A directory
// the host has no path for is not_found.
base::Result<std::string> get_log_dir(base::AppHandle& app);
base::Result<std::string> get_config_dir(base::AppHandle& app);

// Opens the directory in the file manager and waits for that request. A missing directory is
// refused here, whatever the file manager would make of it; the code is the system's (not_found,
// permission, io), or io when the file manager fails, and the detail names the path.
base::Result<void> open_log_dir_native(base::AppHandle& app);
base::Result<void> open_config_dir_native(base::AppHandle& app);

std::string get_platform();

// Shows `main`, closes the splash, and closes the splash once more after `second_close_delay`
// if it still exists (the first close may race the splash's own creation). Answers the shell's
// error text (internal, the window in the detail) when showing or closing fails; the later steps
// are then skipped. The later close waits on the runtime. Calls at the same time run one after
// the other, each as if it came alone.
base::Result<void> window_start(const std::shared_ptr<base::AppHandle>& app, base::Runtime& runtime,
                                              std::chrono::milliseconds second_close_delay = kSecondSplashCloseDelay);

}  // namespace app_lib::api
