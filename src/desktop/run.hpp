#pragma once

// Start-up: from the program entry to the running window event loop.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/command_call.hpp"
#include "context/asset_table.hpp"

namespace app_lib::desktop {

// The window shell's framework services, in the order start-up registers them.
enum class FrameworkService : std::uint8_t {
  FileSystem,
  Dialog,
  Clipboard,
  Process,
  Os,
  Shell,
  Opener,
  Updater,
  Log,  // the host's log writer is installed as the facade's sink just before
  WebDriverAutomation,
  WebDriverServer,
};

inline constexpr std::array kFrameworkServices = {
    FrameworkService::FileSystem, FrameworkService::Dialog,  FrameworkService::Clipboard,
    FrameworkService::Process,    FrameworkService::Os,      FrameworkService::Shell,
    FrameworkService::Opener,     FrameworkService::Updater, FrameworkService::Log,
    FrameworkService::WebDriverAutomation, FrameworkService::WebDriverServer,
};

// What start-up needs of the window shell while it builds the application. Implemented by the
// shell; everything is called on the main thread except build_context.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;

  // The handle of the application being built. Valid from now until the process ends; its
  // paths are resolved already, windows exist only once the event loop runs.
  virtual std::shared_ptr<base::AppHandle> app_handle() = 0;

  virtual void register_service(FrameworkService service) = 0;

  // The program's time scale under automation (above 0, at most 1), which the back end's protocol
  // waits share with the pages' engine; 1 for every other start.
  virtual double time_scale() const { return 1.0; }

  // Run once by the shell on the main thread, after the windows are created and before the first
  // page call is delivered.
  virtual void set_setup_hook(std::function<void(base::AppHandle&)> hook) = 0;

  // The one handler of all application commands.
  virtual void set_command_handler(std::shared_ptr<base::CommandHandler> handler) = 0;

  // Run once on the main thread when the event loop has ended and the windows are gone, before
  // the process ends or a restart replaces it.
  virtual void set_exit_hook(std::function<void()> hook) = 0;

  // Builds the application context (configuration, windows, permissions, embedded assets) and
  // keeps it for run(). Called on a start-up thread with an 8 MiB stack; may throw.
  virtual void build_context() = 0;

  // Runs the window event loop on the calling (main) thread until the application exits.
  virtual std::expected<void, std::string> run() = 0;
};

using ShellBuilderFactory = std::function<std::unique_ptr<ShellBuilder>()>;

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

// How long the end of a run waits for the links to close: a dead adapter must not hold up the exit.
inline constexpr std::chrono::milliseconds kExitLinkCloseLimit{2000};

// The start-up sequence with the safe-startup options read from the process arguments. `assets`
// is the front end the browser service serves; it lives as long as the process. Returns when
// the event loop ends; every start-up failure ends the process (status 101).
void run(const ShellBuilderFactory& make_builder, const context::AssetTable& assets);

// The same with the arguments that follow the program name given.
void run(const ShellBuilderFactory& make_builder, const context::AssetTable& assets,
         std::span<const std::string> args);

}  // namespace app_lib::desktop
