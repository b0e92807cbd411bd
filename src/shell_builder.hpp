#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/run.hpp"

namespace app_lib {

// The start-up sequence's view of the GTK window shell. The shell makes its application handle
// only when its event loop starts, so the builder hands out a forwarding handle at once: it
// knows the paths from the start and reaches the windows once the shell has attached.
std::unique_ptr<desktop::ShellBuilder> make_gtk_shell_builder(std::vector<std::string> argv, int* exit_status);

}  // namespace app_lib
