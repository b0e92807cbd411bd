/*
 * Lets start-up code hold an application handle before the GTK shell has made its own. The builder
 * gathers arguments, hooks, the command handler and the context into one set of run options, and
 * `run` hands that set to the shell. When the shell calls the setup function with its real handle,
 * the forwarding handle attaches to it and passes calls through from then on. Until that moment
 * main-thread work is queued, events are dropped and window requests fail.
 */
#include "shell_builder.hpp"

#include <deque>
#include <mutex>

#include "base/app_paths.hpp"
#include "context/app_config.hpp"
#include "context/asset_table.hpp"
#include "context/permissions.hpp"
#include "shell/shell.hpp"
#include "shell/time_scale.hpp"

namespace app_lib {
namespace {

constexpr const char* kNotRunning = "the window shell is not running";

class ForwardingAppHandle final : public base::AppHandle {
 public:
  explicit ForwardingAppHandle(base::AppPaths paths) : paths_(std::move(paths)) {}

  // The queue is swapped out under the lock but handed on after it is released: the mutex is not
  // recursive, so a function that ran at once and used this handle would otherwise deadlock.
  void attach(std::shared_ptr<base::AppHandle> real) {
    std::deque<std::function<void()>> queued;
    {
      std::lock_guard lock(mutex_);
      real_ = std::move(real);
      queued.swap(queued_);
    }
    for (auto& fn : queued) real_->run_on_main(std::move(fn));
  }

  void emit(std::string_view event, const base::Json& payload) override {
    if (auto r = real()) r->emit(event, payload);
  }
  void emit_to(std::string_view window, std::string_view event, const base::Json& payload) override {
    if (auto r = real()) r->emit_to(window, event, payload);
  }
  void emit_notice(std::string_view event) override {
    if (auto r = real()) r->emit_notice(event);
  }
  void emit_streamed(std::string_view event, std::string payload_json) override {
    if (auto r = real()) r->emit_streamed(event, std::move(payload_json));
  }
  // False before the shell has attached, the same answer as for an unknown label.
  bool has_window(std::string_view label) override {
    auto r = real();
    return r && r->has_window(label);
  }
  std::expected<void, std::string> show_window(std::string_view label) override {
    if (auto r = real()) return r->show_window(label);
    return std::unexpected(kNotRunning);
  }
  std::expected<void, std::string> close_window(std::string_view label) override {
    if (auto r = real()) return r->close_window(label);
    return std::unexpected(kNotRunning);
  }
  const base::AppPaths& paths() const override { return paths_; }
  std::expected<void, std::string> open_directory(const std::filesystem::path& dir) override {
    if (auto r = real()) return r->open_directory(dir);
    return std::unexpected(kNotRunning);
  }
  // The test and the push share one lock with `attach`, so a function is either in the queue that
  // `attach` takes or sees the real handle; none is left behind in between.
  void run_on_main(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    if (!real_) {
      queued_.push_back(std::move(fn));
      return;
    }
    auto r = real_;
    lock.unlock();
    r->run_on_main(std::move(fn));
  }

 private:
  // Returns a counted copy, so the caller can use the handle after the lock is gone.
  std::shared_ptr<base::AppHandle> real() const {
    std::lock_guard lock(mutex_);
    return real_;
  }

  // Const from construction, hence readable without the mutex.
  const base::AppPaths paths_;
  mutable std::mutex mutex_;
  std::shared_ptr<base::AppHandle> real_;
  std::deque<std::function<void()>> queued_;
};

class GtkShellBuilder final : public desktop::ShellBuilder {
 public:
  GtkShellBuilder(std::vector<std::string> argv, int* exit_status)
      : handle_(std::make_shared<ForwardingAppHandle>(base::resolve_app_paths(context::kIdentifier))),
        exit_status_(exit_status) {
    options_.argv = std::move(argv);
    options_.automation = shell::has_flag(options_.argv, "--automation");
  }

  std::shared_ptr<base::AppHandle> app_handle() override { return handle_; }

  double time_scale() const override {
    return shell::automation_time_scale(options_.automation, base::process_env()("OVTOOLS_TIME_SCALE"));
  }

  // The shell's services are part of it; there is nothing to switch on one by one.
  void register_service(desktop::FrameworkService) override {}

  void set_setup_hook(std::function<void(base::AppHandle&)> hook) override {
    // Captures its own share of the handle. Attaching comes first, so the hook can already reach
    // windows and its events are not dropped.
    options_.setup = [hook = std::move(hook), handle = handle_](std::shared_ptr<base::AppHandle> real) {
      handle->attach(std::move(real));
      hook(*handle);
    };
  }

  void set_command_handler(std::shared_ptr<base::CommandHandler> handler) override {
    handler_ = std::move(handler);
    // The options hold a bare pointer; `handler_` keeps the object alive, so this builder must
    // outlive the run.
    options_.handler = handler_.get();
  }

  void set_exit_hook(std::function<void()> hook) override { options_.at_exit = std::move(hook); }

  void build_context() override {
    options_.config = context::build_app_config();
    options_.permissions = context::build_permission_set();
    options_.assets = &context::app_assets();
  }

  std::expected<void, std::string> run() override {
    // Moves the options away, so a builder is good for one run and every setter has to come before
    // it.
    auto status = shell::run(std::move(options_));
    if (!status) return std::unexpected(std::move(status.error()));
    // Written only when the shell ran; after an error the caller's value is untouched. Null means
    // the caller does not want the status.
    if (exit_status_) *exit_status_ = *status;
    return {};
  }

 private:
  std::shared_ptr<ForwardingAppHandle> handle_;
  std::shared_ptr<base::CommandHandler> handler_;
  shell::RunOptions options_;
  int* exit_status_;
};

}  // namespace

std::unique_ptr<desktop::ShellBuilder> make_gtk_shell_builder(std::vector<std::string> argv, int* exit_status) {
  return std::make_unique<GtkShellBuilder>(std::move(argv), exit_status);
}

}  // namespace app_lib
