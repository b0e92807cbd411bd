#pragma once
// Internals of the GTK shell, shared by its source files.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/events.hpp"
#include "shell/router.hpp"
#include "shell/services.hpp"
#include "shell/shell.hpp"

namespace app_lib::shell {

inline constexpr std::string_view kLogTarget = "app_lib::shell";
inline constexpr std::string_view kScheme = "ovtools";
inline constexpr std::string_view kOrigin = "ovtools://localhost";
inline constexpr std::string_view kResizedEvent = "shell://resized";

// Work handed to the main thread from any thread, run in the order it was posted.
class MainQueue {
 public:
  bool post(std::function<void()> fn);
  // After the event loop: runs what is still queued and refuses everything posted later.
  void close();

 private:
  static gboolean drain_cb(gpointer self);
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
  guint source_ = 0;
};

class Shell;

// What outlives the event loop: shared by the shell and every application handle.
struct Core {
  MainQueue main;
  std::unique_ptr<EventHub> events;
  base::AppPaths paths;
  std::thread::id main_thread;

  std::mutex windows_mutex;
  std::set<std::string, std::less<>> live_windows;

  Shell* shell = nullptr;  // main thread only; null once the loop has ended

  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  // Runs fn on the main thread and waits for its result; fails when the loop has ended.
  std::expected<void, std::string> call_on_main(std::function<std::expected<void, std::string>(Shell&)> fn);
};

struct Window {
  std::string label;
  const context::WindowConfig* config = nullptr;
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
  Shell* shell = nullptr;

  // The last button press in the page: a window drag starts from it.
  struct Press {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
    bool valid = false;
  } last_press;
  GdkWindowState state = GdkWindowState(0);
  bool always_on_top = false;
  int reported_width = -1;
  int reported_height = -1;
};

class Shell {
 public:
  Shell(RunOptions& options, std::shared_ptr<Core> core);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void start();
  Window* window(std::string_view label);
  std::vector<Window*> windows();
  void close_window(Window& w);
  void quit(bool restart);
  bool restart_requested() const { return restart_; }
  void hold(ServiceReply reply) { held_.push_back(std::move(reply)); }

  Core& core() { return *core_; }
  ServiceEnv& env() { return env_; }
  const RunOptions& options() const { return options_; }

  // Called by the window code.
  void on_page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_window_destroyed(Window* w);
  void deliver_events(const std::string& label, std::string batch);

 private:
  void create_context();
  void create_window(const context::WindowConfig& config);
  void register_services();
  void finish_reply(std::uint64_t id, base::CommandResult result);

  RunOptions& options_;
  std::shared_ptr<Core> core_;
  ServiceEnv env_;
  ServiceTable services_;
  std::unique_ptr<Router> router_;
  WebKitWebContext* context_ = nullptr;
  JSCContext* js_ = nullptr;  // makes the reply values
  std::vector<std::unique_ptr<Window>> windows_;
  std::map<std::uint64_t, WebKitScriptMessageReply*> pending_;
  std::uint64_t next_reply_ = 1;
  std::vector<ServiceReply> held_;
  bool quitting_ = false;
  bool restart_ = false;
};

// The window service (over GTK) and the other services that need the desktop.
void add_window_service(ServiceTable& table, Shell& shell);
void add_event_service(ServiceTable& table, Shell& shell);
void add_dialog_service(ServiceTable& table, Shell& shell);
void add_clipboard_service(ServiceTable& table);
void add_opener_service(ServiceTable& table, Shell& shell);
void add_process_service(ServiceTable& table, Shell& shell);

// Physical pixels per logical pixel of the window.
int scale_of(const Window& w);

}  // namespace app_lib::shell
