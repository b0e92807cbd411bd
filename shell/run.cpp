// The entry of the shell and the life of the Shell record: start-up, the event loop, the end
// and a restart.
#include "shell/shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/app_paths.hpp"
#include "base/log.hpp"
#include "shell/desktop_services.hpp"
#include "shell/engine_voice.hpp"
#include "shell/painting.hpp"
#include "shell/shell_handle.hpp"
#include "shell/shell_impl.hpp"
#include "shell/startup_trace.hpp"
#include "shell/time_scale.hpp"
#include "shell/updater/updater.hpp"
#include "shell/user_launch.hpp"

namespace app_lib::shell {
namespace {

// GLib, GTK and WebKit messages go into the host log, never to the terminal.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  // Both views point into GLib's fields, which live for this call. A missing field leaves its view
  // empty, and an empty domain drops the "domain: " prefix.
  std::string_view message, domain;
  for (gsize i = 0; i < n; ++i) {
    // GLib gives a NUL-terminated string the length -1. A field with a real length may hold raw
    // bytes without an end mark, so reading it as a C string could run past it.
    if (fields[i].length >= 0) continue;  // only text fields
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
  }
  base::log::Level l = base::log::Level::Debug;
  // The level is a set of bits that can also carry flags such as G_LOG_FLAG_FATAL, so it is masked
  // rather than compared. The gravest group is tested first, and what matches none stays at Debug.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    l = base::log::Level::Error;
  else if (level & G_LOG_LEVEL_WARNING)
    l = base::log::Level::Warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
    l = base::log::Level::Info;
  base::log::write(l, kLogTarget, domain.empty() ? std::string(message) : fmt::format("{}: {}", domain, message));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

// ---- the shell's life ----

Shell::Shell(RunOptions& options, std::shared_ptr<Core> core) : options_(options), core_(std::move(core)) {
  // The services registered below keep references to env_ and read the configuration through it,
  // so it is filled in first.
  env_.config = &options_.config;
  env_.paths = core_->paths;
  env_.env = base::process_env();
  time_scale_ = automation_time_scale(options_.automation, env_.env("OVTOOLS_TIME_SCALE"));
  if (time_scale_ != 1.0) base::log::warn(kLogTarget, "automation: engine time scale {}", time_scale_);
  register_services();
  router_ = std::make_unique<Router>(options_.permissions, services_, options_.handler);
}

// The order matters: the flag goes up before any widget is destroyed, so that a quit() called
// while the windows go down returns early. Replies still pending are then answered with an error,
// so no page promise is left open.
Shell::~Shell() {
  quitting_ = true;
  for (auto& w : windows_)
    if (w->gtk) gtk_widget_destroy(GTK_WIDGET(w->gtk));
  windows_.clear();
  for (auto& [id, p] : pending_) webkit_script_message_reply_return_error_message(p.reply.get(), "The application is closing");
  pending_.clear();
}

// Entries that take env_ or *this borrow them, so neither may move or end while the table can
// still be called.
void Shell::register_services() {
  add_app_service(services_, env_);
  add_path_service(services_, env_);
  add_fs_service(services_, env_);
  add_os_service(services_);
  add_log_service(services_);
  add_event_service(services_, *this);
  add_window_service(services_, *this);
  add_dialog_service(services_, *this);
  add_clipboard_service(services_);
  add_opener_service(services_, *this);
  add_process_service(services_, *this);
  register_updater();
}

// Builds the updater's settings from the configuration, the program's paths and the environment.
// An override that is set but empty counts as unset.
void Shell::register_updater() {
  const context::AppConfig& config = options_.config;
  UpdaterSettings s;
  s.current_version = config.version;
  s.endpoints = config.updater.endpoints;
  s.pubkey = config.updater.pubkey;
  // Tests drive the program with --automation and serve their own releases, signed with a key
  // they make; outside that mode the built-in settings always hold.
  if (options_.automation) {
    if (auto endpoint = env_.env("OVTOOLS_UPDATER_ENDPOINT"); endpoint && !endpoint->empty()) {
      base::log::warn(kLogTarget, "automation: update endpoint {}", *endpoint);
      s.endpoints = {*endpoint};
    }
    if (auto pubkey = env_.env("OVTOOLS_UPDATER_PUBKEY"); pubkey && !pubkey->empty()) {
      base::log::warn(kLogTarget, "automation: update key from the environment");
      s.pubkey = *pubkey;
    }
  }
  s.executable = core_->executable;
  s.download_dir = core_->paths.cache_dir / "updates";
  s.trust = trust_from_env(env_.env);
  s.user_agent = fmt::format("{}/{}", config.product_name, config.version);
  // The callback borrows the Core through a plain pointer and adds no owner to it; core_ is what
  // holds it for the Shell.
  Core* core = core_.get();
  add_updater_service(services_, std::make_shared<Updater>(std::move(s)),
                      [core](std::string_view event, const nlohmann::ordered_json& payload, const std::string& window) {
                        core->events->emit(event, payload, window);
                      });
}

// The web context must exist before the first window is made. The setup hook comes last, when the
// windows marked for creation are there for it to use.
void Shell::start() {
  create_context();
  trace_startup("context-built");
  for (const auto& c : options_.config.windows)
    if (c.create) create_window(c);
  if (options_.setup) options_.setup(make_shell_handle(core_));
}

// The restart wish is merged before the early return, so it counts even when the shell is already
// closing: quit(false) followed by quit(true) still restarts, and no later call takes the wish
// back. gtk_main_quit() is valid only inside a running loop, hence the level test.
void Shell::quit(bool restart) {
  restart_ = restart_ || restart;
  if (quitting_) return;
  quitting_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// ---- entry ----

bool has_flag(const std::vector<std::string>& argv, std::string_view flag) {
  // The search skips argv[0], the program's own name. An empty list has nothing to skip, and
  // stepping past its end would be undefined.
  return std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), flag) != argv.end();
}

std::expected<int, std::string> run(RunOptions options) {
  trace_startup("run");
  if (!options.assets) return std::unexpected(std::string("no asset table to serve the pages from"));
  g_set_prgname("ovtools");
  g_set_application_name(options.config.product_name.c_str());
  gdk_set_allowed_backends("x11");
  choose_page_painting();
  preload_engine_voice();
  // The windows' class is the identifier, the name of the installed menu entry, so that a dock
  // shows them under the entry's icon. Parsing GTK's options sets the class from the program name,
  // and opening the display gives it to the client leader window, so it goes in between.
  gtk_parse_args(nullptr, nullptr);
  gdk_set_program_class(options.config.identifier.c_str());
  const bool display_open = gtk_init_check(nullptr, nullptr);
  trace_startup("gtk-init");
  if (!display_open) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(display && *display ? fmt::format("cannot open display {}", display)
                                               : std::string("cannot open display: DISPLAY is not set"));
  }
  static std::once_flag writer_once;  // GLib takes one writer per process
  std::call_once(writer_once, [] { g_log_set_writer_func(log_writer, nullptr, nullptr); });

  auto core = std::make_shared<Core>();
  core->main_thread = std::this_thread::get_id();
  core->paths = base::resolve_app_paths(options.config.identifier);
  std::error_code exe_error;
  core->executable = std::filesystem::read_symlink("/proc/self/exe", exe_error);
  Core* c = core.get();
  core->events = std::make_unique<EventHub>([c](std::function<void()> fn) { return c->main.post(std::move(fn)); },
                                            [c](const std::string& window, std::string batch) {
                                              if (c->shell) c->shell->deliver_events(window, std::move(batch));
                                            },
                                            [c](std::function<void()> fn, std::chrono::milliseconds delay) {
                                              return c->main.post_after(std::move(fn), delay);
                                            });

  bool restart = false;
  {
    Shell shell(options, core);
    trace_startup("shell-built");
    core->shell = &shell;
    shell.start();
    auto quit = [](gpointer s) -> gboolean {
      static_cast<Shell*>(s)->quit(false);
      return G_SOURCE_CONTINUE;
    };
    guint signals[] = {g_unix_signal_add(SIGTERM, quit, &shell), g_unix_signal_add(SIGINT, quit, &shell),
                       g_unix_signal_add(SIGHUP, quit, &shell)};
    if (!shell.restart_requested()) gtk_main();
    for (guint s : signals) g_source_remove(s);
    restart = shell.restart_requested();
    core->shell = nullptr;
  }
  core->main.close();
  if (options.at_exit) options.at_exit();

  if (restart) {
    std::vector<char*> argv;
    for (auto& a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (options.argv.empty()) return std::unexpected(std::string("cannot restart: the program's arguments are unknown"));
    const std::string exe = core->executable.empty() ? std::string("/proc/self/exe") : core->executable.string();
    ::execve(exe.c_str(), argv.data(), environment_as_started().get());
    return std::unexpected(fmt::format("cannot restart: {}", std::strerror(errno)));
  }
  return 0;
}

}  // namespace app_lib::shell
