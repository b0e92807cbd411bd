#pragma once

#include <string_view>

namespace app_lib::api {

// Records of the command module carry its module path as their target.
inline constexpr std::string_view kLogTarget = "app_lib::api";

}  // namespace app_lib::api
