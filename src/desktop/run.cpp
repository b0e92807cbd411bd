#include "desktop/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "api/command_table.hpp"
#include "api/dispatcher.hpp"
#include "browser_service/browser_service.hpp"
#include "desktop/log_writer.hpp"
#include "desktop/setup.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"

namespace app_lib::desktop {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  ShellBuilder* shell;
  std::string failure;
  bool failed = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->shell->build_context();
  } catch (const std::exception& e) {
    job->failed = true;
    job->failure = e.what();
  } catch (...) {
    job->failed = true;
    job->failure = "unknown error";
  }
  return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it.
void build_context_on_startup_thread(ShellBuilder& shell) {
  ContextJob job{&shell, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kContextThreadStackSize);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(err)));
  pthread_join(thread, nullptr);
  if (job.failed) fatal("creating the application context failed during creation: " + job.failure);
}

}  // namespace

void run(const ShellBuilderFactory& make_builder, const context::AssetTable& assets) {
  run(make_builder, assets, safe_startup::process_arguments());
}

void run(const ShellBuilderFactory& make_builder, const context::AssetTable& assets,
         std::span<const std::string> args) {
  // 1. The safe-startup options, before any window, service or log exists.
  auto startup =
      std::make_shared<safe_startup::RovalineSerialStartup>(safe_startup::parse_startup_options(args));

  // 2. The shell's builder with its defaults.
  std::unique_ptr<ShellBuilder> shell = make_builder();
  auto app = shell->app_handle();

  // 3. The managed state, in its order: the safe-startup state, then the browser service's
  // (stopped), then the state the commands share (the Modbus servers stopped, their stores empty).
  auto browser = std::make_shared<browser_service::BrowserService>(assets);
  auto services = std::make_shared<api::Services>();
  services->links.TRANSPORT_MANAGER.manager.set_time_scale(shell->time_scale());
  services->gateway.timings = tools::console_timings(shell->time_scale());
  api::ManagedState state{app, startup, browser, services};

  // 4. The framework services, logging configured with the host's writer.
  for (const FrameworkService service : kFrameworkServices) {
    if (service == FrameworkService::Log) install_log_writer(app->paths().log_dir);
    shell->register_service(service);
  }

  // 5. The setup hook, which sees only whether the mode is safe-bound.
  shell->set_setup_hook(make_setup_hook(startup->is_safe_bound()));

  // 6. The command dispatcher, and at the end of the run the links it opened closed again.
  shell->set_command_handler(std::make_shared<api::InvokeDispatcher>(std::move(state), api::command_table()));
  shell->set_exit_hook([services] { services->close_links(kExitLinkCloseLimit); });

  // 7. The application context.
  build_context_on_startup_thread(*shell);

  // 8. The event loop.
  if (auto r = shell->run(); !r) fatal("error while running the application: " + r.error());

  // 9. The shared state's executors, once the loop has ended: their threads are joined and the
  // work still queued is let go, before the shell and the state go.
  services->stop();
}

}  // namespace app_lib::desktop
