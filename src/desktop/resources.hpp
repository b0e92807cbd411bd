#pragma once

// The first-start copy of the bundled "resources" folder into the configuration directory.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"

namespace app_lib::desktop {

// Copies <resource dir>/resources to <config dir>/resources unless something already exists
// there. The copy is made in a hidden sibling and renamed into place only when complete, so a
// copy that fails half-way leaves nothing that would stop the next start from trying again.
std::expected<void, std::string> init_app_resources_config(base::AppHandle& app);
std::expected<void, std::string> init_app_resources_config(const base::AppPaths& paths);

// Recursive copy: directories are recreated, everything else is copied as a file with its
// permission bits (a symbolic link is followed). Stops at the first error.
std::expected<void, std::string> copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& destination);

// A path between double quotes with quotes, backslashes and control characters escaped.
std::string quote_for_log(std::string_view text);

}  // namespace app_lib::desktop
