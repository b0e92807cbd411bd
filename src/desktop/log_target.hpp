#pragma once

#include <string_view>

namespace app_lib::desktop {

// Records of start-up, the setup hook and the resources copy carry this module path as target.
inline constexpr std::string_view kLogTarget = "app_lib::desktop";

}  // namespace app_lib::desktop
