// The window shell with a few test commands, so that end-to-end tests can prove the command
// bridge and the event path without such commands in the program itself.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "base/app_handle.hpp"
#include "base/command_call.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "context/app_config.hpp"
#include "context/asset_table.hpp"
#include "context/permissions.hpp"
#include "shell/shell.hpp"

namespace {

using nlohmann::json;
using app_lib::base::CommandCall;
using app_lib::base::CommandReply;

class TestCommands final : public app_lib::base::CommandHandler {
 public:
  std::shared_ptr<app_lib::base::AppHandle> app;
  // The worker threads of the commands; stopped before the application handle goes.
  app_lib::base::Runtime runtime;

  bool dispatch(CommandCall call, CommandReply reply) override {
    const json& a = call.args;
    if (call.name == "get_platform") {
      reply(json("linux"));
    } else if (call.name == "test_echo") {
      reply(a.value("value", json()));
    } else if (call.name == "test_fail") {
      reply(std::unexpected(a.value("message", std::string())));
    } else if (call.name == "test_caller") {
      reply(json(call.window));
    } else if (call.name == "test_emit") {
      // Emits from a worker thread, then answers from it.
      const std::string event = a.value("event", std::string("test_event"));
      const int count = a.value("count", 1);
      std::optional<std::string> target;
      if (a.contains("target") && a["target"].is_string()) target = a["target"].get<std::string>();
      boost::asio::post(runtime.executor(), [app = app, event, count, target, reply] {
        for (int n = 1; n <= count; ++n) {
          if (target)
            app->emit_to(*target, event, {{"n", n}});
          else
            app->emit(event, {{"n", n}});
        }
        reply(json{{"emitted", count}});
      });
    } else if (call.name == "test_show") {
      const std::string label = a.value("label", std::string("main"));
      boost::asio::post(runtime.executor(), [app = app, label, reply] {
        auto r = app->show_window(label);
        if (r)
          reply(json(nullptr));
        else
          reply(std::unexpected(r.error()));
      });
    } else if (call.name == "test_reply_later") {
      // Answers with "value" from a worker thread after "ms" milliseconds.
      auto timer = std::make_shared<boost::asio::steady_timer>(runtime.executor(),
                                                               std::chrono::milliseconds(a.value("ms", 0)));
      timer->async_wait([timer, value = a.value("value", json()), reply](const boost::system::error_code&) { reply(value); });
    } else if (call.name == "test_drop_reply") {
      // Accepted and never answered: the shell still answers the page once.
    } else if (call.name == "test_reply_twice") {
      reply(json("first"));
      reply(json("second"));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Records go to the file named by OVTOOLS_TESTHOST_LOG, one per line: level, target, message.
  if (const char* path = std::getenv("OVTOOLS_TESTHOST_LOG")) {
    auto file = std::make_shared<std::ofstream>(path, std::ios::app);
    auto mutex = std::make_shared<std::mutex>();
    app_lib::base::log::set_sink([file, mutex](app_lib::base::log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(*mutex);
      *file << static_cast<int>(level) << '\t' << target << '\t' << message << std::endl;
    });
  }
  {
    std::string args;
    for (int i = 0; i < argc; ++i) args += (i ? " " : "") + std::string(argv[i]);
    app_lib::base::log::info("ovtools-shell-testhost", "started as process {}: {}", ::getpid(), args);
  }
  TestCommands commands;
  app_lib::shell::RunOptions options;
  options.config = app_lib::context::build_app_config();
  options.permissions = app_lib::context::build_permission_set();
  options.assets = &app_lib::context::app_assets();
  options.handler = &commands;
  options.setup = [&commands](std::shared_ptr<app_lib::base::AppHandle> app) { commands.app = std::move(app); };
  options.argv.assign(argv, argv + argc);
  options.automation = app_lib::shell::has_flag(options.argv, "--automation");
  auto status = app_lib::shell::run(std::move(options));
  if (!status) {
    std::fprintf(stderr, "ovtools-shell-testhost: error while running the application: %s\n", status.error().c_str());
    return 1;
  }
  return *status;
}
