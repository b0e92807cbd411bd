// Start-up timestamps for the start-up benchmark: with OVTOOLS_STARTUP_TRACE naming a file, each
// step of the start appends "<wall-clock ms> <step> <window>" to it; otherwise nothing happens.
#pragma once

#include <string_view>

namespace app_lib::shell {

void trace_startup(std::string_view step, std::string_view window = {});

}  // namespace app_lib::shell
