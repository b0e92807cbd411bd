#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"

namespace app_lib::base {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The per-application directories under the XDG base directories (an unset or relative XDG
// variable falls back to its default under the home folder), and the resource directory:
// "resources" beside the executable when present, else the installed one.
AppPaths resolve_app_paths(std::string_view identifier, const EnvLookup& env, const std::filesystem::path& exe_dir);

// The same for this process.
AppPaths resolve_app_paths(std::string_view identifier);

// The home folder: $HOME, else the password database; empty when neither knows it.
std::filesystem::path home_dir(const EnvLookup& env);

EnvLookup process_env();

}  // namespace app_lib::base
