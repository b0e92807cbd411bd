/*
 * Turns the host's requests into work on the shared core, by three routes. Events go straight to
 * the hub on the calling thread. Showing or closing a window and opening a directory run on the
 * main thread while the caller waits for the result or an error text. `run_on_main` only queues
 * its function and returns at once.
 */
#include "shell/shell_handle.hpp"

#include <fmt/format.h>

#include "shell/shell_impl.hpp"
#include "shell/startup_trace.hpp"
#include "shell/user_launch.hpp"

namespace app_lib::shell {
namespace {

class ShellHandle final : public base::AppHandle {
 public:
  explicit ShellHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  void emit(std::string_view event, const base::Json& payload) override { core_->events->emit(event, payload); }
  void emit_to(std::string_view window, std::string_view event, const base::Json& payload) override {
    core_->events->emit(event, payload, std::string(window));
  }
  void emit_notice(std::string_view event) override {
    core_->events->emit(event, nullptr, std::nullopt, EventHub::Pace::WithinFrame);
  }
  void emit_streamed(std::string_view event, std::string payload_json) override {
    core_->events->emit_json(event, payload_json, EventHub::Pace::WithinFrame);
  }

  bool has_window(std::string_view label) override {
    // Window records belong to the main thread, so other threads ask this locked set of labels
    // instead; the answer can be out of date once the lock is released.
    std::lock_guard lock(core_->windows_mutex);
    return core_->live_windows.contains(label);
  }

  std::expected<void, std::string> show_window(std::string_view label) override {
    return core_->call_on_main([label = std::string(label)](Shell& s) -> std::expected<void, std::string> {
      // Looked up only here, on the main thread, because the window may have closed since the
      // caller last checked.
      Window* w = s.window(label);
      if (!w) return std::unexpected(fmt::format("window not found: {}", label));
      trace_startup("show", label);
      gtk_window_present(w->gtk);
      return {};
    });
  }

  std::expected<void, std::string> close_window(std::string_view label) override {
    return core_->call_on_main([label = std::string(label)](Shell& s) -> std::expected<void, std::string> {
      Window* w = s.window(label);
      if (!w) return std::unexpected(fmt::format("window not found: {}", label));
      s.close_window(*w);
      return {};
    });
  }

  const base::AppPaths& paths() const override { return core_->paths; }

  std::expected<void, std::string> open_directory(const std::filesystem::path& dir) override {
    return core_->call_on_main([dir](Shell&) -> std::expected<void, std::string> {
      std::error_code ec;
      // A regular file gives false with `ec` clear, so the text reads "/tmp/a.txt: not a
      // directory"; a refused lookup gives the system's message.
      if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(fmt::format("{}: {}", dir.string(), ec ? ec.message() : "not a directory"));
      GObjectPtr<GFile> file(g_file_new_for_path(dir.c_str()));
      // GIO allocates this string for the caller, so it is freed with g_free after the launch call
      // returns.
      GUniquePtr<char, g_free> uri(g_file_get_uri(file.get()));
      return open_with_default_program(uri.get());
    });
  }

  void run_on_main(std::function<void()> fn) override { core_->main.post(std::move(fn)); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<base::AppHandle> make_shell_handle(std::shared_ptr<Core> core) {
  return std::make_shared<ShellHandle>(std::move(core));
}

}  // namespace app_lib::shell
