// The window service: size, position, state and monitors of the application's windows.
#include "shell/desktop_services.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "shell/shell_impl.hpp"

namespace app_lib::shell {
namespace {

// A "label" argument picks the window; without one, call.window is used. A label that matches no
// window becomes an error naming it, so a successful result never holds a null pointer and add_op
// can dereference it without a test of its own.
std::expected<Window*, std::string> target_window(Shell& shell, const ServiceCall& call) {
  const std::string label = opt_string(call, "label").value_or(call.window);
  Window* w = shell.window(label);
  if (!w) return std::unexpected(fmt::format("window not found: {}", label));
  return w;
}

// A missing key, a value of another type and a non-finite number all get the same refusal. The
// tests run in this order because get<double>() may only be reached once the key exists and holds
// a number. Infinity and NaN must stop here, since callers hand the value to std::lround, which
// has no defined result for them.
std::expected<double, std::string> arg_number(const ServiceCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_number() || !std::isfinite(it->get<double>()))
    return std::unexpected(invalid_arg(call, key, "expected a finite number"));
  return it->get<double>();
}

Json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
Json pos_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// GDK gives geometry in logical pixels, so each value is multiplied by the monitor's integer
// scale: a monitor of 1920x1080 at scale 2 is reported as 3840x2160, and an x of 1920 as 3840. A
// null monitor becomes JSON null, which lets callers pass on a failed lookup unchecked.
Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  const int s = std::max(1, gdk_monitor_get_scale_factor(m));
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  // GDK may know no model name; that case has to be JSON null, because a JSON string cannot be
  // built from a null pointer.
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"scaleFactor", s},
          {"position", pos_json(g.x * s, g.y * s)},
          {"size", size_json(g.width * s, g.height * s)},
          {"workArea", {{"position", pos_json(wa.x * s, wa.y * s)}, {"size", size_json(wa.width * s, wa.height * s)}}}};
}

// The GdkWindow exists only once the widget is realized. Before that the result is null, which
// monitor_json turns into JSON null and "center" treats as nothing to do.
GdkMonitor* current_monitor(Window& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk));
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.gtk));
  return gw ? gdk_display_get_monitor_at_window(d, gw) : nullptr;
}

GdkMonitor* primary_monitor(Window& w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.gtk));
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  // Displays without a designated primary monitor still have a first one.
  return m ? m : gdk_display_get_monitor(d, 0);
}

using WindowOp = std::function<ServiceResult(Window&, const ServiceCall&)>;

// Wraps fn so that the target window is looked up anew at each call; a window that has gone since
// registration gives an error instead of a stale pointer. The wrapper keeps a reference to shell,
// so the shell must outlive the table's entries.
void add_op(ServiceTable& t, Shell& shell, std::string_view op, WindowOp fn) {
  t.add_sync("window", op, [&shell, fn = std::move(fn)](const ServiceCall& call) -> ServiceResult {
    auto w = target_window(shell, call);
    if (!w) return std::unexpected(w.error());
    return fn(**w, call);
  });
}

// The state a request to the window manager leads to: the flags under `mask` become `want`.
struct StateChange {
  GdkWindowState mask;
  GdkWindowState want;
};
// Makes its request and names the state it leads to, or nothing when it asked for no change.
using StateOp = std::function<std::optional<StateChange>(Window&, const ServiceCall&)>;

// A request the window manager carries out later, answered once it reports the new state: a size
// or place the page sets after the answer would otherwise be undone when it acts (leaving the
// maximised state puts back the size and place from before).
void add_state_op(ServiceTable& t, Shell& shell, std::string_view op, StateOp fn) {
  t.add("window", op, [&shell, fn = std::move(fn)](const ServiceCall& call, ServiceReply reply) {
    auto w = target_window(shell, call);
    if (!w) return reply(std::unexpected(w.error()));
    const auto change = fn(**w, call);
    if (!change) return reply(nullptr);
    (*w)->state_waits.add((*w)->state, change->mask, change->want, kStateChangeLimit,
                          [reply = std::move(reply)] { reply(nullptr); });
  });
}

StateChange maximized(bool on) {
  return {GDK_WINDOW_STATE_MAXIMIZED, on ? GDK_WINDOW_STATE_MAXIMIZED : GdkWindowState(0)};
}

// A size or position argument in logical pixels, from logical or physical input.
std::expected<int, std::string> logical(const ServiceCall& call, std::string_view key, int scale) {
  auto v = arg_number(call, key);
  if (!v) return std::unexpected(v.error());
  // Input counts as logical unless "physical" is true. The division is done in double and rounded
  // once at the end, halves away from zero: 801 physical at scale 2 is 400.5 and gives 401.
  double l = opt_bool(call.args, "physical").value_or(false) ? *v / scale : *v;
  return static_cast<int>(std::lround(l));
}

}  // namespace

void add_window_service(ServiceTable& t, Shell& shell) {
  t.add_sync("window", "get_all_windows", [&shell](const ServiceCall&) -> ServiceResult {
    Json labels = Json::array();
    for (Window* w : shell.windows()) labels.push_back(w->label);
    return labels;
  });
  add_op(t, shell, "scale_factor", [](Window& w, const ServiceCall&) -> ServiceResult { return scale_of(w); });
  add_op(t, shell, "inner_size", [](Window& w, const ServiceCall&) -> ServiceResult {
    int width = 0, height = 0;
    gtk_window_get_size(w.gtk, &width, &height);
    const int s = scale_of(w);
    return size_json(width * s, height * s);
  });
  add_op(t, shell, "outer_size", [](Window& w, const ServiceCall&) -> ServiceResult {
    const int s = scale_of(w);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk));
    if (gw && gtk_widget_get_mapped(GTK_WIDGET(w.gtk))) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gw, &r);
      return size_json(r.width * s, r.height * s);
    }
    int width = 0, height = 0;
    gtk_window_get_size(w.gtk, &width, &height);
    return size_json(width * s, height * s);
  });
  add_op(t, shell, "inner_position", [](Window& w, const ServiceCall&) -> ServiceResult {
    const int s = scale_of(w);
    int x = 0, y = 0;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk));
    if (gw && gtk_widget_get_mapped(GTK_WIDGET(w.gtk)))
      gdk_window_get_origin(gw, &x, &y);
    else
      gtk_window_get_position(w.gtk, &x, &y);
    return pos_json(x * s, y * s);
  });
  add_op(t, shell, "outer_position", [](Window& w, const ServiceCall&) -> ServiceResult {
    const int s = scale_of(w);
    int x = 0, y = 0;
    gtk_window_get_position(w.gtk, &x, &y);
    return pos_json(x * s, y * s);
  });
  add_op(t, shell, "current_monitor",
         [](Window& w, const ServiceCall&) -> ServiceResult { return monitor_json(current_monitor(w)); });
  add_op(t, shell, "primary_monitor",
         [](Window& w, const ServiceCall&) -> ServiceResult { return monitor_json(primary_monitor(w)); });
  add_op(t, shell, "available_monitors", [](Window& w, const ServiceCall&) -> ServiceResult {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.gtk));
    Json list = Json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return list;
  });
  add_op(t, shell, "title", [](Window& w, const ServiceCall&) -> ServiceResult {
    const char* title = gtk_window_get_title(w.gtk);
    return std::string(title ? title : "");
  });
  add_op(t, shell, "is_maximized", [](Window& w, const ServiceCall&) -> ServiceResult { return bool(gtk_window_is_maximized(w.gtk)); });
  add_op(t, shell, "is_minimized",
         [](Window& w, const ServiceCall&) -> ServiceResult { return (w.state & GDK_WINDOW_STATE_ICONIFIED) != 0; });
  add_op(t, shell, "is_fullscreen",
         [](Window& w, const ServiceCall&) -> ServiceResult { return (w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
  add_op(t, shell, "is_visible",
         [](Window& w, const ServiceCall&) -> ServiceResult { return bool(gtk_widget_get_visible(GTK_WIDGET(w.gtk))); });
  add_op(t, shell, "is_focused", [](Window& w, const ServiceCall&) -> ServiceResult { return bool(gtk_window_is_active(w.gtk)); });
  add_op(t, shell, "is_resizable",
         [](Window& w, const ServiceCall&) -> ServiceResult { return bool(gtk_window_get_resizable(w.gtk)); });
  add_op(t, shell, "is_decorated",
         [](Window& w, const ServiceCall&) -> ServiceResult { return bool(gtk_window_get_decorated(w.gtk)); });
  add_op(t, shell, "is_always_on_top", [](Window& w, const ServiceCall&) -> ServiceResult { return w.always_on_top; });

  add_op(t, shell, "set_size", [](Window& w, const ServiceCall& call) -> ServiceResult {
    const int s = scale_of(w);
    auto width = logical(call, "width", s);
    if (!width) return std::unexpected(width.error());
    auto height = logical(call, "height", s);
    if (!height) return std::unexpected(height.error());
    if (*width <= 0 || *height <= 0) return std::unexpected(invalid_arg(call, "width", "a size must be positive"));
    gtk_window_resize(w.gtk, *width, *height);
    return nullptr;
  });
  add_op(t, shell, "set_min_size", [](Window& w, const ServiceCall& call) -> ServiceResult {
    auto wi = call.args.find("width"), hi = call.args.find("height");
    if ((wi == call.args.end() || wi->is_null()) && (hi == call.args.end() || hi->is_null())) {
      gtk_window_set_geometry_hints(w.gtk, nullptr, nullptr, GdkWindowHints(0));
      return nullptr;
    }
    const int s = scale_of(w);
    auto width = logical(call, "width", s);
    if (!width) return std::unexpected(width.error());
    auto height = logical(call, "height", s);
    if (!height) return std::unexpected(height.error());
    GdkGeometry g{};
    g.min_width = std::max(0, *width);
    g.min_height = std::max(0, *height);
    gtk_window_set_geometry_hints(w.gtk, nullptr, &g, GDK_HINT_MIN_SIZE);
    return nullptr;
  });
  add_op(t, shell, "set_position", [](Window& w, const ServiceCall& call) -> ServiceResult {
    const int s = scale_of(w);
    // Positions are physical unless the page says otherwise.
    auto v = [&](std::string_view key) -> std::expected<int, std::string> {
      auto n = arg_number(call, key);
      if (!n) return std::unexpected(n.error());
      return static_cast<int>(std::lround(opt_bool(call.args, "physical").value_or(true) ? *n / s : *n));
    };
    auto x = v("x");
    if (!x) return std::unexpected(x.error());
    auto y = v("y");
    if (!y) return std::unexpected(y.error());
    gtk_window_move(w.gtk, *x, *y);
    return nullptr;
  });
  add_state_op(t, shell, "set_fullscreen", [](Window& w, const ServiceCall& call) -> std::optional<StateChange> {
    const bool on = opt_bool(call.args, "value").value_or(false);
    if (on)
      gtk_window_fullscreen(w.gtk);
    else
      gtk_window_unfullscreen(w.gtk);
    return StateChange{GDK_WINDOW_STATE_FULLSCREEN, on ? GDK_WINDOW_STATE_FULLSCREEN : GdkWindowState(0)};
  });
  add_op(t, shell, "set_always_on_top", [](Window& w, const ServiceCall& call) -> ServiceResult {
    w.always_on_top = opt_bool(call.args, "value").value_or(false);
    gtk_window_set_keep_above(w.gtk, w.always_on_top);
    return nullptr;
  });
  add_state_op(t, shell, "minimize", [](Window& w, const ServiceCall&) -> std::optional<StateChange> {
    gtk_window_iconify(w.gtk);
    return StateChange{GDK_WINDOW_STATE_ICONIFIED, GDK_WINDOW_STATE_ICONIFIED};
  });
  for (const char* op : {"toggle_maximize", "internal_toggle_maximize"})
    add_state_op(t, shell, op, [](Window& w, const ServiceCall&) -> std::optional<StateChange> {
      if (gtk_window_is_maximized(w.gtk)) {
        gtk_window_unmaximize(w.gtk);
        return maximized(false);
      }
      if (!gtk_window_get_resizable(w.gtk)) return std::nullopt;
      gtk_window_maximize(w.gtk);
      return maximized(true);
    });
  add_state_op(t, shell, "unmaximize", [](Window& w, const ServiceCall&) -> std::optional<StateChange> {
    gtk_window_unmaximize(w.gtk);
    return maximized(false);
  });
  add_op(t, shell, "close", [&shell](Window& w, const ServiceCall&) -> ServiceResult {
    shell.close_window(w);
    return nullptr;
  });
  add_op(t, shell, "start_dragging", [](Window& w, const ServiceCall&) -> ServiceResult {
    if (!w.last_press.valid) return std::unexpected(std::string("no mouse button press to start dragging from"));
    gtk_window_begin_move_drag(w.gtk, static_cast<gint>(w.last_press.button), static_cast<gint>(w.last_press.x_root),
                               static_cast<gint>(w.last_press.y_root), w.last_press.time);
    return nullptr;
  });
  // Offered by the window service but granted to no window: showing, hiding and centring go
  // through the program's own commands and the page's sizing code.
  add_op(t, shell, "show", [](Window& w, const ServiceCall&) -> ServiceResult {
    gtk_window_present(w.gtk);
    return nullptr;
  });
  add_op(t, shell, "hide", [](Window& w, const ServiceCall&) -> ServiceResult {
    gtk_widget_hide(GTK_WIDGET(w.gtk));
    return nullptr;
  });
  add_op(t, shell, "center", [](Window& w, const ServiceCall&) -> ServiceResult {
    GdkMonitor* m = current_monitor(w);
    if (!m) return nullptr;
    GdkRectangle wa{};
    gdk_monitor_get_workarea(m, &wa);
    int width = 0, height = 0;
    gtk_window_get_size(w.gtk, &width, &height);
    gtk_window_move(w.gtk, wa.x + std::max(0, (wa.width - width) / 2), wa.y + std::max(0, (wa.height - height) / 2));
    return nullptr;
  });
}

}  // namespace app_lib::shell
