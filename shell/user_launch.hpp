// Programs started on the user's behalf: the desktop's default program for a link or a folder,
// and this program again after an update. They get the environment the program started with,
// not what it set for the web engine's processes.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <string>

#include "shell/gobject_ptr.hpp"

namespace app_lib::shell {

std::expected<void, std::string> open_with_default_program(const char* uri);

// The environment as the program started, `environ` style.
GUniquePtr<gchar*, g_strfreev> environment_as_started();

}  // namespace app_lib::shell
