/*
 * Runs the application's GTK windows and the WebKit views in them, from start-up to exit or
 * restart. `run` prepares GTK, builds a shared `Core` and a `Shell` on top of it, and stays in the
 * GTK main loop until the shell quits. Page calls arrive as script messages, go through the
 * router, and are answered later by id; events travel the other way in batches through the event
 * hub. GTK objects belong to the main thread, so other threads go through the core's main queue.
 * The core outlives the shell, and its shell pointer is null whenever no shell can be used.
 */
#include "shell/shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "base/app_paths.hpp"
#include "base/log.hpp"
#include "shell/shell_impl.hpp"

namespace app_lib::shell {

// Must evaluate to a function: `create_window` appends the window's label as its argument and
// injects the result as a script.
extern const std::string_view kBridgeScript;

namespace {

// The character after the origin has to be a slash. A plain prefix test would also accept a longer
// host name that merely begins with the origin.
bool is_app_uri(std::string_view uri) {
  return uri == kOrigin || (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/');
}

// The two `about:` addresses may be loaded, but they are not application pages: calls made from
// them are marked as such in `on_page_message`.
bool allowed_navigation(std::string_view uri) { return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc"; }

// Leading slashes are dropped so that `index.html` and `/index.html` give the same address; an
// empty value gives the origin with a single slash.
std::string page_uri(std::string_view url) {
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return fmt::format("{}/{}", kOrigin, url);
}

// GLib, GTK and WebKit messages go into the host log, never to the terminal.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  std::string_view message, domain;
  for (gsize i = 0; i < n; ++i) {
    // GLib marks a zero-terminated value with a negative length. Other values may lack the
    // terminator, so reading them as C strings could run past their end.
    if (fields[i].length >= 0) continue;  // only text fields
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
  }
  base::log::Level l = base::log::Level::Debug;
  // The level is a set of bits that can carry extra flags, so it is tested bit by bit, from the
  // most severe down, and never compared as a whole.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    l = base::log::Level::Error;
  else if (level & G_LOG_LEVEL_WARNING)
    l = base::log::Level::Warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
    l = base::log::Level::Info;
  base::log::write(l, kLogTarget, domain.empty() ? std::string(message) : fmt::format("{}: {}", domain, message));
  return G_LOG_WRITER_HANDLED;
}

// ---- application handle ----

class ShellHandle final : public base::AppHandle {
 public:
  // The handle owns the core and not the shell, so it may be kept after the shell is gone; window
  // calls then return an error instead of touching freed objects.
  explicit ShellHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  void emit(std::string_view event, const base::Json& payload) override { core_->events->emit(event, payload); }
  void emit_to(std::string_view window, std::string_view event, const base::Json& payload) override {
    core_->events->emit(event, payload, std::string(window));
  }

  bool has_window(std::string_view label) override {
    // Answers from a set of labels under its own lock, so that any thread can ask without waiting
    // for the main thread. The window list itself has no lock.
    std::lock_guard lock(core_->windows_mutex);
    return core_->live_windows.contains(label);
  }

  std::expected<void, std::string> show_window(std::string_view label) override {
    // The window is looked up inside the posted function, because it may close between the call
    // and the moment the main thread gets to it.
    return core_->call_on_main([label = std::string(label)](Shell& s) -> std::expected<void, std::string> {
      Window* w = s.window(label);
      if (!w) return std::unexpected(fmt::format("window not found: {}", label));
      gtk_window_present(w->gtk);
      return {};
    });
  }

  std::expected<void, std::string> close_window(std::string_view label) override {
    return core_->call_on_main([label = std::string(label)](Shell& s) -> std::expected<void, std::string> {
      Window* w = s.window(label);
      if (!w) return std::unexpected(fmt::format("window not found: {}", label));
      // Destroys the window at once, without asking the page. Closing `main` also ends the
      // program.
      s.close_window(*w);
      return {};
    });
  }

  const base::AppPaths& paths() const override { return core_->paths; }

  std::expected<void, std::string> open_directory(const std::filesystem::path& dir) override {
    return core_->call_on_main([dir](Shell&) -> std::expected<void, std::string> {
      std::error_code ec;
      // Either the system gives a reason through `ec`, or the path exists but is something else,
      // in which case `ec` is clear and a fixed text is used.
      if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(fmt::format("{}: {}", dir.string(), ec ? ec.message() : "not a directory"));
      GFile* file = g_file_new_for_path(dir.c_str());
      // The launcher takes a URI, and GLib does the escaping: a space in the path becomes `%20`.
      char* uri = g_file_get_uri(file);
      GError* err = nullptr;
      gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
      g_free(uri);
      g_object_unref(file);
      if (!ok) {
        // The text is copied first, since clearing the error frees its message.
        std::string text = err ? err->message : "unknown error";
        g_clear_error(&err);
        return std::unexpected(text);
      }
      return {};
    });
  }

  void run_on_main(std::function<void()> fn) override { core_->main.post(std::move(fn)); }

 private:
  std::shared_ptr<Core> core_;
};

// ---- web view signals ----

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Escapes stay encoded, so the asset table gets the path as the page wrote it. A URI that cannot
  // be parsed gives null and ends in the not-found branch.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  std::optional<context::ResolvedAsset> asset;
  // The path belongs to the parsed URI, so the lookup has to come before the unref. Any host but
  // `localhost` leaves the asset empty, and a missing host compares as unequal.
  if (uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0) asset = shell->options().assets->resolve(g_uri_get_path(uri));
  if (uri) g_uri_unref(uri);
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const auto size = static_cast<gint64>(asset->bytes.size());
  // GLib makes a copy here, which is needed because WebKit may read the stream after this function
  // has returned and `asset` is gone.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references created here; WebKit keeps its own for as long as it reads.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// TRUE means that the decision has been made here, FALSE leaves it to WebKit's default. Requests
// for new windows are refused outright, and navigation passes only when `allowed_navigation`
// accepts the address.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !allowed_navigation(uri)) {
      base::log::warn(kLogTarget, "Refused navigation of window {} to {}", w->label, uri ? uri : "(none)");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning no view makes the page's attempt to open a window fail.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// TRUE keeps WebKit's own context menu from appearing.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

// Acts on commit and not at the start of a load, because until then the old document is still in
// place and may still receive events.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // A new document has no listeners yet.
  if (event == WEBKIT_LOAD_COMMITTED && w->shell) w->shell->core().events->forget(w->label);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The check covers a window that has already been destroyed and whose record is still waiting to
  // be freed.
  if (w->gtk) w->shell->close_window(*w);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // On a double click GDK also sends events of other types, and those must not overwrite the
  // stored press. Returning FALSE lets the press go on to the page.
  if (e->type == GDK_BUTTON_PRESS) w->last_press = {e->button, e->x_root, e->y_root, e->time, true};
  return FALSE;
}

void on_size_allocate(GtkWidget* widget, GdkRectangle* a, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Sizes given out before the window is on screen are not reported.
  if (!gtk_widget_get_mapped(widget)) return;
  int s = scale_of(*w);
  // GTK counts in logical pixels, the page is told device pixels: 800 by 600 at scale 2 is
  // reported as 1600 by 1200.
  int width = a->width * s, height = a->height * s;
  // GTK also allocates when nothing has changed, so an equal size is not sent again.
  if (width == w->reported_width && height == w->reported_height) return;
  w->reported_width = width;
  w->reported_height = height;
  w->shell->core().events->emit(kResizedEvent, {{"width", width}, {"height", height}}, w->label);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  static_cast<Window*>(data)->state = e->new_window_state;
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->shell) w->shell->on_window_destroyed(w);
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  base::log::error(kLogTarget, "The page process of window {} ended ({})", static_cast<Window*>(data)->label,
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  return FALSE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->shell || !w->view) return FALSE;  // window is closing: the page gets an undefined reply
  w->shell->on_page_message(*w, value, reply);
  // TRUE promises WebKit a reply that may come later, which is why `on_page_message` takes its own
  // reference to `reply`.
  return TRUE;
}

// WebKit asks for the view to drive when a session starts; without a main window it gets null.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  Window* w = static_cast<Shell*>(data)->window("main");
  return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const auto& c = shell->options().config;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, c.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(c.package_version.major),
                                      static_cast<guint64>(c.package_version.minor),
                                      static_cast<guint64>(c.package_version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

void ignore_script_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* err = nullptr;
  // Finishing the call is required even though the result is unused, because it hands over a value
  // or an error that has to be released here.
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (v) g_object_unref(v);
  g_clear_error(&err);  // a page that cannot take the event simply misses it
}

}  // namespace

// Never below 1, so callers can multiply or divide by it, and 1 for a window that is already
// destroyed.
int scale_of(const Window& w) { return w.gtk ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk))) : 1; }

// ---- main queue ----

bool MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // The refusal matters to `call_on_main`, which would otherwise wait for a function that is never
  // run.
  if (closed_) return false;
  queue_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    // One source serves all posts until the next drain. It is created under the lock, so a drain
    // that starts at once on the main thread cannot reset `source_` before the id is stored. The
    // default priority puts it ahead of ordinary idle work.
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
  }
  return true;
}

gboolean MainQueue::drain_cb(gpointer self) {
  static_cast<MainQueue*>(self)->drain();
  // GLib drops the source after this, which matches the zero that `drain` stored in `source_`.
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // The batch is taken under the lock but run without it, because the functions may post again.
    // With `scheduled_` already reset, such a post gets a new source and runs in a later turn.
    batch.swap(queue_);
    scheduled_ = false;
    source_ = 0;
  }
  for (auto& fn : batch) fn();
}

void MainQueue::close() {
  std::deque<std::function<void()>> rest;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // What is left is run and not discarded, since a thread in `call_on_main` may be waiting for
    // it. The idle source goes too, as it holds a plain pointer to this queue.
    rest.swap(queue_);
    if (source_) g_source_remove(source_);
    source_ = 0;
  }
  for (auto& fn : rest) fn();
}

std::expected<void, std::string> Core::call_on_main(std::function<std::expected<void, std::string>(Shell&)> fn) {
  const std::string gone = "the application is not running";
  // On the main thread the function runs directly; waiting there for the queue would block the
  // very thread that empties it.
  if (on_main()) return shell ? fn(*shell) : std::unexpected(gone);
  // Shared because `std::function` needs a copyable closure and a promise can only be moved.
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto result = promise->get_future();
  // The shell is tested when the function runs, not when it is posted, so a call that is overtaken
  // by shutdown returns the error text.
  if (!main.post([this, fn = std::move(fn), promise, gone] { promise->set_value(shell ? fn(*shell) : std::unexpected(gone)); }))
    return std::unexpected(gone);
  return result.get();
}

// ---- shell ----

Shell::Shell(RunOptions& options, std::shared_ptr<Core> core) : options_(options), core_(std::move(core)) {
  // Points into the options passed to the constructor, so those must outlive the shell.
  env_.config = &options_.config;
  env_.paths = core_->paths;
  env_.env = base::process_env();
  // The table is filled before the router is built on it.
  register_services();
  router_ = std::make_unique<Router>(options_.permissions, services_, options_.handler);
}

Shell::~Shell() {
  // Set before the windows are destroyed: each one calls `on_window_destroyed`, which then stops
  // early and neither posts a removal nor tries to quit.
  quitting_ = true;
  for (auto& w : windows_)
    if (w->gtk) gtk_widget_destroy(GTK_WIDGET(w->gtk));
  windows_.clear();
  // Calls still open get an error, so no page promise is left hanging and the reference taken for
  // each reply is released.
  for (auto& [id, reply] : pending_) {
    webkit_script_message_reply_return_error_message(reply, "The application is closing");
    webkit_script_message_reply_unref(reply);
  }
  pending_.clear();
  if (context_) g_object_unref(context_);
  if (js_) g_object_unref(js_);
}

// Services that act on windows or on the program get the shell, those that need paths or settings
// get the environment, and the rest need neither.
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
}

void Shell::create_context() {
  WebKitWebsiteDataManager* data = nullptr;
  // Without both directories WebKit's default context is used and the program sets no storage
  // place of its own.
  if (!core_->paths.data_dir.empty() && !core_->paths.cache_dir.empty()) {
    // Local storage and the rest of the website data persist with the application's data.
    const std::string base = (core_->paths.data_dir / "webview").string();
    const std::string cache = (core_->paths.cache_dir / "webview").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  context_ = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // As secure, the pages count as a secure context like HTTPS pages; the next line lets requests
  // to the scheme follow the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  webkit_web_context_set_automation_allowed(context_, options_.automation);
  if (options_.automation) g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
}

void Shell::create_window(const context::WindowConfig& c) {
  auto owned = std::make_unique<Window>();
  // This pointer goes to the signal handlers. The record is held by a `unique_ptr`, so its address
  // stays the same when `windows_` grows.
  Window* w = owned.get();
  w->label = c.label;
  // Refers to the entry in the options, so the list of window settings must not change while the
  // window exists.
  w->config = &c;
  w->shell = this;
  w->always_on_top = c.always_on_top;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->gtk = GTK_WINDOW(win);
  gtk_window_set_title(w->gtk, c.title.c_str());
  gtk_window_set_decorated(w->gtk, c.decorations);
  gtk_window_set_deletable(w->gtk, c.closable);
  gtk_window_set_accept_focus(w->gtk, c.focusable);
  gtk_window_set_focus_on_map(w->gtk, c.focus);
  gtk_window_set_keep_above(w->gtk, c.always_on_top);
  gtk_window_set_keep_below(w->gtk, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w->gtk, c.skip_taskbar);
  if (c.visible_on_all_workspaces) gtk_window_stick(w->gtk);
  if (c.transparent) {
    // Without a compositor there may be no RGBA visual; the window is then merely opaque.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  gtk_window_set_resizable(w->gtk, c.resizable);
  gtk_window_set_default_size(w->gtk, c.inner_size.width, c.inner_size.height);
  if (c.min_size || c.max_size) {
    GdkGeometry g{};
    // Only the limits named in the mask take effect, so a window with just a minimum is not held
    // to the zeros left in the maximum fields.
    int mask = 0;
    if (c.min_size) {
      g.min_width = c.min_size->width;
      g.min_height = c.min_size->height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (c.max_size) {
      g.max_width = c.max_size->width;
      g.max_height = c.max_size->height;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w->gtk, nullptr, &g, GdkWindowHints(mask));
  }
  if (c.center) gtk_window_set_position(w->gtk, GTK_WIN_POS_CENTER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The signal
  // detail and the registered name must be the same.
  g_signal_connect(content, "script-message-with-reply-received::ovtools", G_CALLBACK(on_script_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ovtools", nullptr);
  // The label is written as JSON, which quotes and escapes it, so the script ends in a call such
  // as `("main");`.
  const std::string script = fmt::format("{}({});", kBridgeScript, Json(c.label).dump());
  const std::string app_pages = fmt::format("{}/*", kOrigin);
  // Limits the bridge to pages of the application, and the top-frame setting below keeps it out of
  // embedded frames. The list has to end with a null.
  const gchar* allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

  // Under automation every window can be driven; a new session starts in `main`.
  const bool automated = options_.automation;
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "settings", settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  // The view paints its own background, so it has to be cleared as well or it would hide the
  // transparent window behind it.
  if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  GtkWidget* view = GTK_WIDGET(w->view);
  // A fixed-size window takes the size of what it holds.
  if (!c.resizable) gtk_widget_set_size_request(view, c.inner_size.width, c.inner_size.height);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(view, "size-allocate", G_CALLBACK(on_size_allocate), w);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), w);

  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);
  gtk_widget_realize(win);  // monitors and positions are known before the window is shown
  if (c.visible) gtk_widget_show(win);
  webkit_web_view_load_uri(w->view, page_uri(c.url).c_str());

  windows_.push_back(std::move(owned));
  // Other threads see the label only now, when the window is complete and in the list.
  std::lock_guard lock(core_->windows_mutex);
  core_->live_windows.insert(c.label);
}

void Shell::start() {
  create_context();
  for (const auto& c : options_.config.windows)
    if (c.create) create_window(c);
  // Runs after the windows exist, so the setup code can already show or address them through its
  // handle.
  if (options_.setup) options_.setup(std::make_shared<ShellHandle>(core_));
}

// Skips windows that are destroyed but not yet freed, so a label counts as gone as soon as its
// window is.
Window* Shell::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->gtk && w->label == label) return w.get();
  return nullptr;
}

std::vector<Window*> Shell::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_)
    if (w->gtk) out.push_back(w.get());
  return out;
}

void Shell::close_window(Window& w) {
  // The destroy signal leads to `on_window_destroyed`, which clears the pointer, so a second call
  // does nothing.
  if (w.gtk) gtk_widget_destroy(GTK_WIDGET(w.gtk));
}

void Shell::on_window_destroyed(Window* w) {
  const std::string label = w->label;
  // Cleared first, because `window` and `windows` go by this pointer, including the test for the
  // last window below.
  w->gtk = nullptr;
  w->view = nullptr;
  {
    std::lock_guard lock(core_->windows_mutex);
    core_->live_windows.erase(label);
  }
  core_->events->forget(label);
  if (quitting_) return;
  // Free the record once the signal that carries it has finished.
  core_->main.post([core = core_.get(), w] {
    // The record cannot be erased here, as the signal handler still uses it. The shell is tested
    // again because the function may run from `close`, after the shell is gone.
    if (core->shell) std::erase_if(core->shell->windows_, [w](const std::unique_ptr<Window>& p) { return p.get() == w; });
  });
  // The program ends with its main window, or when no window is left.
  if (label == "main" || windows().empty()) quit(false);
}

void Shell::quit(bool restart) {
  // A restart request sticks: once it is made, a later plain quit does not cancel it, and it is
  // still recorded when quitting has already begun.
  restart_ = restart_ || restart;
  if (quitting_) return;
  quitting_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void Shell::on_page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  const std::uint64_t id = next_reply_++;
  // The map keeps the reply alive until `finish_reply` or the destructor answers it and drops this
  // reference.
  pending_[id] = webkit_script_message_reply_ref(reply);
  auto post = [core = core_.get()](std::function<void()> fn) { return core->main.post(std::move(fn)); };
  auto deliver = [core = core_.get(), id](base::CommandResult r) {
    // Goes by id and through the core, so an answer that arrives after the shell is gone is
    // dropped instead of reaching a freed object.
    if (core->shell) core->shell->finish_reply(id, std::move(r));
  };
  auto refuse = [&](std::string text) { once_on_main(post, deliver, {})(std::unexpected(std::move(text))); };

  if (!jsc_value_is_string(value)) return refuse("Malformed call: expected a JSON text");
  char* text = jsc_value_to_string(value);
  auto parsed = parse_page_message(text);
  g_free(text);
  if (!parsed) return refuse(parsed.error());
  auto& [name, args] = *parsed;

  // The address comes from the view and not from the message, so a page cannot state its own
  // origin. Without an address the call does not count as coming from the application.
  const char* uri = webkit_web_view_get_uri(w.view);
  PageCall call{name, std::move(args), w.label, uri && is_app_uri(uri)};
  router_->route(std::move(call), once_on_main(post, deliver, fmt::format("Command {} gave no reply", name)));
}

void Shell::finish_reply(std::uint64_t id, base::CommandResult result) {
  auto it = pending_.find(id);
  // An id that is no longer in the map has been answered already, so a second answer is ignored.
  if (it == pending_.end()) return;
  WebKitScriptMessageReply* reply = it->second;
  pending_.erase(it);
  // The page gets a JSON text of the form `{"ok":true,"value":...}` or `{"ok":false,"error":...}`.
  // A failed command is therefore a normal reply and not a WebKit error.
  Json r = result ? Json{{"ok", true}, {"value", std::move(*result)}} : Json{{"ok", false}, {"error", result.error()}};
  // Invalid UTF-8 in a result is replaced; with the default handler the dump would throw and the
  // page would get no reply.
  const std::string text = r.dump(-1, ' ', false, Json::error_handler_t::replace);
  // One script context, created on first use, serves all replies.
  if (!js_) js_ = jsc_context_new();
  JSCValue* v = jsc_value_new_string(js_, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(reply);
}

void Shell::deliver_events(const std::string& label, std::string batch) {
  Window* w = window(label);
  // Events for a window that has closed in the meantime are dropped.
  if (!w || !w->view) return;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  // The batch is passed as a named argument of the script function, not pasted into its source, so
  // its content needs no escaping.
  g_variant_builder_add(&b, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  static constexpr char kBody[] = "window.__OVTOOLS_INTERNALS__.__deliver(batch);";
  webkit_web_view_call_async_javascript_function(w->view, kBody, -1, g_variant_builder_end(&b), nullptr, nullptr,
                                                 nullptr, ignore_script_result, nullptr);
}

// ---- entry ----

bool has_flag(const std::vector<std::string>& argv, std::string_view flag) {
  // Skips the program name in the first place. With an empty list the offset is 0, since one step
  // on would go past the end.
  return std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), flag) != argv.end();
}

std::expected<int, std::string> run(RunOptions options) {
  if (!options.assets) return std::unexpected(std::string("no asset table to serve the pages from"));
  g_set_prgname("ovtools");
  g_set_application_name(options.config.product_name.c_str());
  // Has to come before GTK is initialised, because that is when the display backend is chosen.
  gdk_set_allowed_backends("x11");
  // This form reports failure instead of ending the process, so the caller gets a text that tells
  // an unset display from one that cannot be opened.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(display && *display ? fmt::format("cannot open display {}", display)
                                               : std::string("cannot open display: DISPLAY is not set"));
  }
  static std::once_flag writer_once;  // GLib takes one writer per process
  std::call_once(writer_once, [] { g_log_set_writer_func(log_writer, nullptr, nullptr); });

  auto core = std::make_shared<Core>();
  core->main_thread = std::this_thread::get_id();
  core->paths = base::resolve_app_paths(options.config.identifier);
  // The hub belongs to the core, so its callbacks hold a plain pointer; a shared one would form a
  // cycle and the core would never be freed.
  Core* c = core.get();
  core->events = std::make_unique<EventHub>([c](std::function<void()> fn) { return c->main.post(std::move(fn)); },
                                            [c](const std::string& window, std::string batch) {
                                              if (c->shell) c->shell->deliver_events(window, std::move(batch));
                                            });

  bool restart = false;
  {
    Shell shell(options, core);
    // Has to be set before `start`, because the setup code may call back through the handle at
    // once.
    core->shell = &shell;
    shell.start();
    // GLib calls this from the main loop and not inside the signal handler, so it may use GTK.
    // Keeping the source installed leaves its id valid for the removal below.
    auto quit = [](gpointer s) -> gboolean {
      static_cast<Shell*>(s)->quit(false);
      return G_SOURCE_CONTINUE;
    };
    guint signals[] = {g_unix_signal_add(SIGTERM, quit, &shell), g_unix_signal_add(SIGINT, quit, &shell),
                       g_unix_signal_add(SIGHUP, quit, &shell)};
    // A restart asked for during setup skips the loop altogether.
    if (!shell.restart_requested()) gtk_main();
    // The sources hold the address of `shell`, so they go before it is destroyed.
    for (guint s : signals) g_source_remove(s);
    restart = shell.restart_requested();
    // Cleared before the shell's destructor runs, so that functions still in the queue find no
    // shell.
    core->shell = nullptr;
  }
  // Lets threads blocked in `call_on_main` return with an error, and refuses later posts.
  core->main.close();

  if (restart) {
    // `execv` wants a null-terminated array, whose pointers lead into `options.argv`. Starting
    // `/proc/self/exe` runs the same binary whatever the first argument or the working directory
    // is.
    std::vector<char*> argv;
    for (auto& a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (options.argv.empty()) return std::unexpected(std::string("cannot restart: the program's arguments are unknown"));
    ::execv("/proc/self/exe", argv.data());
    // Reached only on failure, since a successful `execv` does not return.
    return std::unexpected(fmt::format("cannot restart: {}", std::strerror(errno)));
  }
  return 0;
}

}  // namespace app_lib::shell
