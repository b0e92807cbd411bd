#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "api/dispatcher.hpp"

namespace app_lib::api {

// Every application command, once: the only list of names, modes, arguments and bodies.
std::span<const CommandRow> command_table();

std::vector<std::string_view> command_names();

}  // namespace app_lib::api
