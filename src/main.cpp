// The program entry. Until the host's start-up sequence is wired in, the shell runs with the
// one application command the pages need first.
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_call.hpp"
#include "context/app_config.hpp"
#include "context/asset_table.hpp"
#include "context/permissions.hpp"
#include "shell/shell.hpp"

namespace {

class PlatformCommands final : public ovtools::app::CommandHandler {
 public:
  bool dispatch(ovtools::app::CommandCall call, ovtools::app::CommandReply reply) override {
    if (call.name != "get_platform") return false;
    reply(nlohmann::json("linux"));
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  PlatformCommands commands;
  ovtools::shell::RunOptions options;
  options.config = ovtools::context::build_app_config();
  options.permissions = ovtools::context::build_permission_set();
  options.assets = &ovtools::context::app_assets();
  options.handler = &commands;
  options.argv.assign(argv, argv + argc);
  options.automation = ovtools::shell::has_flag(options.argv, "--automation");
  auto status = ovtools::shell::run(std::move(options));
  if (!status) {
    std::fprintf(stderr, "ovtools: error while running the application: %s\n", status.error().c_str());
    return 1;
  }
  return *status;
}
