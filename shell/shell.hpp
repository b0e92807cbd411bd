#pragma once
// The entry of the window shell: the options the host hands over (configuration, permissions,
// asset table, command handler, set-up hook, all owned by the caller for the run) and `run`.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "base/command_call.hpp"
#include "context/app_config.hpp"
#include "context/asset_table.hpp"
#include "context/permissions.hpp"

namespace app_lib::shell {

struct RunOptions {
  context::AppConfig config;
  context::PermissionSet permissions;
  const context::AssetTable* assets = nullptr;
  // Handles every call whose name is not a service operation; may be null (every such call is
  // then "not found"). Must outlive the run.
  base::CommandHandler* handler = nullptr;
  // Runs once on the main thread after the windows exist, before any page call is answered.
  // The handle stays valid for as long as anyone holds it; once the event loop has ended its
  // operations do nothing or fail.
  std::function<void(std::shared_ptr<base::AppHandle>)> setup;
  // Runs once on the main thread after the event loop has ended and the windows are gone, also
  // before a restart replaces the process.
  std::function<void()> at_exit;
  // The process arguments, argv[0] first; a restart runs the program again with them.
  std::vector<std::string> argv;
  // Lets a WebDriver session drive window `main`.
  bool automation = false;
};

// Creates the windows and runs the event loop on the calling (main) thread until the program
// ends; gives the exit status. An error text when the shell cannot run at all (no display).
// A requested restart replaces the process and does not return.
std::expected<int, std::string> run(RunOptions options);

bool has_flag(const std::vector<std::string>& argv, std::string_view flag);

}  // namespace app_lib::shell
