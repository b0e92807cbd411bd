#pragma once
// The records of the GTK shell, shared by its source files: the core that outlives the event
// loop (owned jointly by the run and every application handle), the shell that owns the web
// context and the windows for the length of the loop, and one record per window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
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
#include "shell/gobject_ptr.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_recovery.hpp"
#include "shell/reply_order.hpp"
#include "shell/router.hpp"
#include "shell/services.hpp"
#include "shell/shell.hpp"
#include "shell/state_waits.hpp"

namespace app_lib::shell {

inline constexpr std::string_view kLogTarget = "app_lib::shell";
inline constexpr std::string_view kResizedEvent = "shell://resized";
// The polls a page keeps waiting at the shell: with a second one, events that come while the
// page runs the last batch are on their way to it already.
inline constexpr std::size_t kWaitingPolls = 2;

class Shell;

// What outlives the event loop: shared by the shell and every application handle.
struct Core {
  MainQueue main;
  std::unique_ptr<EventHub> events;
  base::AppPaths paths;
  // The executable as it was started; a restart runs what is at this path now (an installed
  // update replaces the file, while /proc/self/exe keeps naming the old one).
  std::filesystem::path executable;
  std::thread::id main_thread;

  std::mutex windows_mutex;
  std::set<std::string, std::less<>> live_windows;

  Shell* shell = nullptr;  // main thread only; null once the loop has ended

  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  // Runs fn on the main thread and waits for its result; fails when the loop has ended.
  std::expected<void, std::string> call_on_main(std::function<std::expected<void, std::string>(Shell&)> fn);
};

// One window. The GTK toplevel owns the widgets; the record only points at them and is freed
// after the toplevel is destroyed, its handlers disconnected with it.
struct Window {
  std::string label;
  const context::WindowConfig* config = nullptr;
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
  Shell* shell = nullptr;
  std::vector<SignalConnection> signals;  // every handler that gets this record as its data

  // The last button press in the page: a window drag starts from it.
  struct Press {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
    bool valid = false;
  } last_press;
  GdkWindowState state = GdkWindowState(0);  // as the window manager last reported it
  StateWaits state_waits;                      // calls answered once it reports their state
  bool always_on_top = false;
  int reported_width = -1;
  int reported_height = -1;
  int traced_draws = 0;
  bool tracing_draw = false;  // a traced draw is under way
  ReloadBudget reloads{kMaxPageReloads, kPageReloadSpanUs};  // after its page process died
  DeliveryBacklog events_held{kEventBacklogBytes};            // event batches the page has not run

  // What waits for the page's bridge to poll: the event batches as the hub handed them (each
  // counts its size in the backlog) and the failures of calls the polls carried; the pending
  // replies of the polls that wait at the shell, oldest first; and the bytes handed with each
  // answered poll that the page has not yet said it ran (each new poll says so for one).
  struct Deliveries {
    std::deque<std::string> events;
    std::string failures;
    std::deque<std::uint64_t> polls;
    std::deque<std::size_t> handed_bytes;
  } deliveries;
};

// Physical pixels per logical pixel of the window.
int scale_of(const Window& w);

// The shell for the length of the event loop, on the main thread only.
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
  // The pages' engine time scale: OVTOOLS_TIME_SCALE under automation, else 1.
  double time_scale() const { return time_scale_; }

  // ---- the window code calls these ----
  void on_page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_window_destroyed(Window* w);
  void on_page_process_ended(Window& w);
  void deliver_events(const std::string& label, std::string batch);
  // The document of the window was replaced or its process ended: its listeners, what waited for
  // it and its poll go (the poll's reply with the error text, when there is one).
  void forget_page(Window& w, const char* poll_error);
  // The engine's answer to a probe for its current script context; null when the probe failed.
  void on_script_context(JSCValue* value, const std::string& window, std::uint64_t probe);
  // Names the application to a new WebDriver session and lets it drive window `main`.
  void prepare_automation_session(WebKitAutomationSession* session);

 private:
  void create_context();
  void create_window(const context::WindowConfig& config);
  void register_services();
  void register_updater();
  void finish_reply(std::uint64_t id, base::CommandResult result);
  void reply_text(std::uint64_t id, std::string text);
  void on_page_poll(Window& w, JSCValue* calls, std::uint64_t id);
  void carried_failure(const std::string& label, const std::string& name, const std::string& error);
  void answer_poll(Window& w);
  void note_script_context(JSCValue* value);
  void send_reply(std::uint64_t id);
  ReplyOrder::Hooks reply_hooks();
  void recover_page(Window& w);

  RunOptions& options_;
  std::shared_ptr<Core> core_;
  ServiceEnv env_;
  double time_scale_ = 1.0;
  ServiceTable services_;
  std::unique_ptr<Router> router_;
  GObjectPtr<WebKitWebContext> context_;
  std::vector<SignalConnection> automation_signals_;  // released before the context
  // The web engine's own script context, in which every reply value is made (command_bridge.cpp).
  GObjectPtr<JSCContext> js_;
  std::vector<std::unique_ptr<Window>> windows_;
  struct PendingReply {
    GUniquePtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    std::string window;
    std::optional<std::string> text;  // the answer, once known, while it waits for a current context
  };
  std::map<std::uint64_t, PendingReply> pending_;
  ReplyOrder replies_{reply_hooks()};  // after pending_, which its hooks use
  std::uint64_t next_reply_ = 1;
  std::vector<ServiceReply> held_;
  bool quitting_ = false;
  bool restart_ = false;
};

}  // namespace app_lib::shell
