// A window: its creation from the configuration, the signals of the toplevel and its web view,
// and its end.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/page_recovery.hpp"
#include "shell/shell_impl.hpp"
#include "shell/startup_trace.hpp"
#include "shell/url_scheme.hpp"

namespace app_lib::shell {

extern const std::string_view kBridgeScript;

namespace {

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

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) trace_startup("load-committed", w->label);
  if (event == WEBKIT_LOAD_FINISHED) trace_startup("load-finished", w->label);
  // A new document has no listeners yet, and nothing that waited for the one before is its.
  if (event == WEBKIT_LOAD_COMMITTED && w->shell) w->shell->forget_page(*w, "The page was replaced");
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->gtk) w->shell->close_window(*w);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (e->type == GDK_BUTTON_PRESS) w->last_press = {e->button, e->x_root, e->y_root, e->time, true};
  return FALSE;
}

void on_size_allocate(GtkWidget* widget, GdkRectangle* a, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!gtk_widget_get_mapped(widget)) return;
  int s = scale_of(*w);
  int width = a->width * s, height = a->height * s;
  if (width == w->reported_width && height == w->reported_height) return;
  w->reported_width = width;
  w->reported_height = height;
  w->shell->core().events->emit(kResizedEvent, {{"width", width}, {"height", height}}, w->label);
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  trace_startup("map", static_cast<Window*>(data)->label);
  return FALSE;
}

// The first draws of a view after its window is mapped: when its frames reach the screen.
gboolean on_view_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->traced_draws < 3 && gtk_widget_get_mapped(widget)) {
    ++w->traced_draws;
    w->tracing_draw = true;
    trace_startup("draw", w->label);
  }
  return FALSE;
}

// The end of a traced draw. The first one after the map waits inside the engine until the page
// process has painted the page, which it only starts once the view is shown.
gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (std::exchange(w->tracing_draw, false)) trace_startup("drawn", w->label);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->state = e->new_window_state;
  w->state_waits.update(e->new_window_state);
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->shell) w->shell->on_window_destroyed(w);
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated by the application";
  }
  return "ended";
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  base::log::error(kLogTarget, "The page process of window {} ended: {}", w->label, termination_text(reason));
  if (w->shell && reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) w->shell->on_page_process_ended(*w);
  return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->shell || !w->view) return FALSE;  // window is closing: the page gets an undefined reply
  w->shell->on_page_message(*w, value, reply);
  return TRUE;
}

void apply_geometry(GtkWindow* win, const context::WindowConfig& c) {
  gtk_window_set_title(win, c.title.c_str());
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_deletable(win, c.closable);
  gtk_window_set_accept_focus(win, c.focusable);
  gtk_window_set_focus_on_map(win, c.focus);
  gtk_window_set_keep_above(win, c.always_on_top);
  gtk_window_set_keep_below(win, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
  if (c.visible_on_all_workspaces) gtk_window_stick(win);
  if (c.transparent) {
    // Without a compositor there may be no RGBA visual; the window is then merely opaque.
    GtkWidget* widget = GTK_WIDGET(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  gtk_window_set_resizable(win, c.resizable);
  gtk_window_set_default_size(win, c.inner_size.width, c.inner_size.height);
  if (c.min_size || c.max_size) {
    GdkGeometry g{};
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
    gtk_window_set_geometry_hints(win, nullptr, &g, GdkWindowHints(mask));
  }
  if (c.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
}

// The bridge script at document start in the top frame of the application's pages. `recovered`
// tells the page it replaces one whose process died, so that only then does it take over or
// close what the back end still holds; `time_scale` is the engine's time scale (1 but under
// automation).
void add_bridge_script(WebKitUserContentManager* content, const std::string& label, bool recovered, double time_scale) {
  const std::string script = fmt::format("{}({}, {}, {});", kBridgeScript, Json(label).dump(), recovered, Json(time_scale).dump());
  const std::string app_pages = fmt::format("{}/*", kOrigin);
  const gchar* allow[] = {app_pages.c_str(), nullptr};
  GUniquePtr<WebKitUserScript, webkit_user_script_unref> user_script(webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content, user_script.get());
}

// The bridge script and the message handler it posts to.
GObjectPtr<WebKitUserContentManager> make_content_manager(Window& w) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  w.signals.emplace_back(content.get(), "script-message-with-reply-received::ovtools", G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "ovtools", nullptr);
  add_bridge_script(content.get(), w.label, false, w.shell->time_scale());
  return content;
}

GObjectPtr<WebKitSettings> make_settings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
  return settings;
}

}  // namespace

int scale_of(const Window& w) { return w.gtk ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk))) : 1; }

void Shell::create_window(const context::WindowConfig& c) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = c.label;
  w->config = &c;
  w->shell = this;
  w->always_on_top = c.always_on_top;
  // Tests let a stopped page fall behind by a few kilobytes instead of megabytes.
  if (options_.automation)
    if (auto limit = env_.env("OVTOOLS_EVENT_BACKLOG_BYTES"))
      if (const auto bytes = std::strtoull(limit->c_str(), nullptr, 10); bytes > 0) w->events_held = DeliveryBacklog(bytes);

  // The page starts loading before its window is built, so that the page process starts and the
  // entry page arrives while the toolkit builds and realizes the windows. Every later window
  // shares the first one's page process: one process to start instead of one per window.
  const Window* first = nullptr;
  for (const auto& other : windows_)
    if (other->view) {
      first = other.get();
      break;
    }
  // Under automation every window can be driven; a new session starts in `main`.
  const bool automated = options_.automation;
  {
    GObjectPtr<WebKitUserContentManager> content = make_content_manager(*w);
    GObjectPtr<WebKitSettings> settings = make_settings();
    w->view = first ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first->view, "user-content-manager",
                                                   content.get(), "settings", settings.get(),
                                                   "is-controlled-by-automation", automated, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                                   content.get(), "settings", settings.get(),
                                                   "is-controlled-by-automation", automated, nullptr));
  }
  trace_startup("view-built", c.label);
  if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  GtkWidget* view = GTK_WIDGET(w->view);
  // A fixed-size window takes the size of what it holds.
  if (!c.resizable) gtk_widget_set_size_request(view, c.inner_size.width, c.inner_size.height);

  auto connect = [w](gpointer instance, const char* signal, GCallback handler) {
    w->signals.emplace_back(instance, signal, handler, w);
  };
  connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy));
  connect(w->view, "create", G_CALLBACK(on_create));
  connect(w->view, "context-menu", G_CALLBACK(on_context_menu));
  connect(w->view, "load-changed", G_CALLBACK(on_load_changed));
  connect(w->view, "close", G_CALLBACK(on_view_close));
  connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
  connect(view, "button-press-event", G_CALLBACK(on_button_press));
  connect(view, "size-allocate", G_CALLBACK(on_size_allocate));
  connect(view, "draw", G_CALLBACK(on_view_draw));
  w->signals.emplace_back(view, "draw", G_CALLBACK(on_view_drawn), w, G_CONNECT_AFTER);
  trace_startup("load", c.label);
  webkit_web_view_load_uri(w->view, page_uri(c.url).c_str());

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->gtk = GTK_WINDOW(win);
  apply_geometry(w->gtk, c);
  connect(win, "window-state-event", G_CALLBACK(on_window_state));
  connect(win, "destroy", G_CALLBACK(on_window_destroy));
  connect(win, "map-event", G_CALLBACK(on_map_event));

  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);
  gtk_widget_realize(win);  // monitors and positions are known before the window is shown
  if (c.visible) gtk_widget_show(win);
  trace_startup("window-built", c.label);

  windows_.push_back(std::move(owned));
  std::lock_guard lock(core_->windows_mutex);
  core_->live_windows.insert(c.label);
}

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

// The back end keeps its links and servers when a page process dies; the reloaded entry page
// finds them again through the stores' start-up sync. What the dead page held in the shell (its
// event listeners and unanswered calls) is let go first.
void Shell::on_page_process_ended(Window& w) {
  forget_page(w, "The page stopped");
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.window != w.label) {
      ++it;
      continue;
    }
    webkit_script_message_reply_return_error_message(it->second.reply.get(), "The page stopped");
    it = pending_.erase(it);
  }
  // The next reply value waits for a context the new page hands over.
  js_.reset();
  replies_.lost();
  replies_.forget(w.label);
  // Reloaded after the signal, from the main loop, with the window looked up again.
  core_->main.post([core = core_.get(), label = w.label] {
    Shell* shell = core->shell;
    Window* win = shell ? shell->window(label) : nullptr;
    if (win && win->view && !shell->quitting_) shell->recover_page(*win);
  });
}

void Shell::recover_page(Window& w) {
  if (w.reloads.take(g_get_monotonic_time())) {
    base::log::warn(kLogTarget, "Reloading the page of window {}", w.label);
    trace_startup("load", w.label);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    webkit_user_content_manager_remove_all_scripts(content);
    add_bridge_script(content, w.label, true, time_scale());
    webkit_web_view_load_uri(w.view, page_uri(w.config->url).c_str());
    return;
  }
  base::log::error(kLogTarget, "The page of window {} stopped {} times within a minute; it is not reloaded again", w.label,
                   kMaxPageReloads + 1);
  if (w.label != "main") {
    close_window(w);  // the splash has nothing to say
    return;
  }
  webkit_web_view_load_html(w.view, page_stopped_html().c_str(), "about:blank");
  // The page drew the title bar with its buttons; the plain page needs the toolkit's to be closed.
  gtk_window_set_decorated(w.gtk, TRUE);
  // A page that died before it showed the window would leave the message unseen.
  gtk_widget_show(GTK_WIDGET(w.gtk));
  for (Window* other : windows())
    if (other != &w) close_window(*other);
}

void Shell::close_window(Window& w) {
  if (w.gtk) gtk_widget_destroy(GTK_WIDGET(w.gtk));
}

void Shell::on_window_destroyed(Window* w) {
  const std::string label = w->label;
  w->gtk = nullptr;
  w->view = nullptr;
  {
    std::lock_guard lock(core_->windows_mutex);
    core_->live_windows.erase(label);
  }
  forget_page(*w, nullptr);
  w->state_waits.finish_all();
  if (quitting_) return;
  // Free the record once the signal that carries it has finished.
  core_->main.post([core = core_.get(), w] {
    if (core->shell) std::erase_if(core->shell->windows_, [w](const std::unique_ptr<Window>& p) { return p.get() == w; });
  });
  // The program ends with its main window, or when no window is left.
  if (label == "main" || windows().empty()) quit(false);
}

}  // namespace app_lib::shell
