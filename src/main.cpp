// The program entry: everything happens in the start-up sequence.
#include <string>
#include <vector>

#include "context/asset_table.hpp"
#include "desktop/run.hpp"
#include "shell_builder.hpp"

int main(int argc, char** argv) {
  int status = 0;
  std::vector<std::string> args(argv, argv + argc);
  app_lib::desktop::run([&] { return app_lib::make_gtk_shell_builder(args, &status); }, app_lib::context::app_assets());
  return status;
}
