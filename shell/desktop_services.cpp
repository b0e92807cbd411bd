// The services that need the window system: windows, events, dialogs, clipboard, opener and
// process control.
#include <cmath>

#include <fmt/format.h>

#include "shell/shell_impl.hpp"

namespace app_lib::shell {
namespace {

// Registers handlers through which pages drive GTK windows, events, dialogs, the clipboard, the
// opener and a restart. Synchronous handlers return their result or an error text; dialogs and the
// restart take a ServiceReply, since their outcome comes after the handler has returned. Window
// operations go through add_op, which finds the target afresh on each call: the "label" argument
// if given, else the calling window. GTK works in logical pixels, so geometry is multiplied by the
// scale on the way out and physical input is divided by it on the way in.
std::expected<Window*, std::string> target_window(Shell& shell, const ServiceCall& call) {
  const std::string label = opt_string(call, "label").value_or(call.window);
  Window* w = shell.window(label);
  if (!w) return std::unexpected(fmt::format("window not found: {}", label));
  return w;
}

// Integers and floating-point numbers both pass. A missing key, another JSON type and a non-finite
// value share one error, so callers can round the result without checking for infinity.
std::expected<double, std::string> arg_number(const ServiceCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_number() || !std::isfinite(it->get<double>()))
    return std::unexpected(invalid_arg(call, key, "expected a finite number"));
  return it->get<double>();
}

Json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
Json pos_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// GDK reports the geometry in logical pixels and each value is multiplied by the scale: a monitor
// of 1920x1080 at scale 2 is given as 3840x2160. No monitor gives a JSON null, which lets callers
// pass on a failed lookup unchecked.
Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  const int s = std::max(1, gdk_monitor_get_scale_factor(m));
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  // The model may be null, and then the name is a JSON null instead of a string.
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"scaleFactor", s},
          {"position", pos_json(g.x * s, g.y * s)},
          {"size", size_json(g.width * s, g.height * s)},
          {"workArea", {{"position", pos_json(wa.x * s, wa.y * s)}, {"size", size_json(wa.width * s, wa.height * s)}}}};
}

// Null while the widget has no GdkWindow, that is, before it is realized.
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

// Wraps an operation so that it receives a live Window, or is not run at all when the label
// matches none. The handler keeps a reference to the shell, which must therefore outlive the
// table.
void add_op(ServiceTable& t, Shell& shell, std::string_view op, WindowOp fn) {
  t.add_sync("window", op, [&shell, fn = std::move(fn)](const ServiceCall& call) -> ServiceResult {
    auto w = target_window(shell, call);
    if (!w) return std::unexpected(w.error());
    return fn(**w, call);
  });
}

// A size or position argument in logical pixels, from logical or physical input.
std::expected<int, std::string> logical(const ServiceCall& call, std::string_view key, int scale) {
  // Input is logical unless "physical" is true. Halves round away from zero: 801 physical pixels
  // at scale 2 are 400.5, which gives 401.
  auto v = arg_number(call, key);
  if (!v) return std::unexpected(v.error());
  double l = opt_bool(call.args, "physical").value_or(false) ? *v / scale : *v;
  return static_cast<int>(std::lround(l));
}

// A string "title" wins, even an empty one; then the fallback, and with a null fallback the
// product name.
std::string dialog_title(const Shell& shell, const Json& options, const char* fallback) {
  auto it = options.find("title");
  if (it != options.end() && it->is_string()) return it->get<std::string>();
  return fallback ? fallback : shell.options().config.product_name;
}

// Null when the window has gone; GTK then opens the dialog without a parent.
GtkWindow* parent_of(Shell& shell, const std::string& label) {
  Window* w = shell.window(label);
  return w ? w->gtk : nullptr;
}

// Turns the page's filter list into GTK filters. Entries of the wrong type are skipped one by one,
// so a malformed filter or extension does not stop the dialog from opening.
void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    auto name = f.find("name");
    if (name != f.end() && name->is_string()) gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array())
      for (const auto& e : *exts) {
        if (!e.is_string()) continue;
        std::string ext = e.get<std::string>();
        // A lone "*" must stay a wildcard; the code below would make it match a literal star.
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // Case-insensitive: "*.[oO][tT][aA]".
        std::string pattern = "*.";
        for (char c : ext) {
          char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
          // Only ASCII letters have two cases here, so digits, punctuation and the bytes of UTF-8
          // characters are copied as they are: "7z" becomes "*.7[zZ]".
          if (lo == up) {
            // Glob characters are put in a bracket class of their own so that they match
            // literally: "a?" becomes "*.[aA][?]".
            if (c == '*' || c == '?' || c == '[') pattern += '[', pattern += c, pattern += ']';
            else pattern += c;
          } else {
            pattern += '[', pattern += lo, pattern += up, pattern += ']';
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    // The chooser takes over the new filter's floating reference, so there is nothing to unref
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// An existing directory becomes the current folder and nothing more is preset. Otherwise the path
// is split: for "/tmp/fw/new.bin" the chooser starts in /tmp/fw if that exists, a save proposes
// the name "new.bin", and an open selects the file only if it exists.
void apply_default_path(GtkFileChooser* chooser, const Json& options, bool save) {
  auto it = options.find("defaultPath");
  if (it == options.end() || !it->is_string() || it->get<std::string>().empty()) return;
  const std::filesystem::path p(it->get<std::string>());
  // With an error code the filesystem checks do not throw for a path that cannot be examined; it
  // counts as absent.
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  if (save)
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (std::filesystem::exists(p, ec))
    gtk_file_chooser_select_filename(chooser, p.c_str());
}

// One open dialog; freed with its widget, so a dialog destroyed without an answer still
// answers its page (the reply, dropped, reports that).
struct DialogState {
  // Not owned; the shell must outlive the dialog, because the response handler reaches the picked
  // files through it.
  Shell* shell;
  // The label, not a Window pointer, so that closing the window leaves nothing dangling here.
  std::string window;
  ServiceReply reply;
  enum class Kind { Open, Save, Message } kind;
  bool multiple = false;
  bool directory = false;
  // Set by the first response; later ones are ignored, since the reply has been moved out by then.
  bool answered = false;
};

// GLib calls this when the dialog's "ovtools-dialog" data is released. It is the one place that
// deletes the state, so the response handlers must not.
void free_dialog_state(gpointer p) { delete static_cast<DialogState*>(p); }

// Answers a file dialog once: collects the paths, records them for the window, then destroys the
// dialog and replies.
void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* st = static_cast<DialogState*>(data);
  if (st->answered) return;
  st->answered = true;
  // Stays null for any response but accept, so cancelling or closing the dialog reaches the page
  // as null and not as an error.
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    // GTK hands over both the list and its strings: each string is freed once copied, and the list
    // after the loop.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // What the user picked joins the window's file scope for the rest of the run.
    auto& picked = st->shell->env().picked[st->window];
    // Recorded before the reply goes out, so the entry is in place when the page acts on its
    // answer. The flag tells a picked folder from a picked file.
    for (const auto& p : paths) picked.push_back({p, st->directory});
    // The shape follows the request, not the number picked: with "multiple" one file still comes
    // as an array of one, without it the answer is a plain string.
    if (st->kind == DialogState::Kind::Open && st->multiple)
      result = paths;
    else if (!paths.empty())
      result = paths.front();
  }
  // Moved out first because the state belongs to the dialog: after the destroy call, st must not
  // be used.
  ServiceReply reply = std::move(st->reply);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  reply(std::move(result));
}

// Answers true for Yes or OK alone; No, Cancel and closing the dialog by other means all answer
// false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* st = static_cast<DialogState*>(data);
  if (st->answered) return;
  st->answered = true;
  // As with files, the reply has to leave the state before the dialog that owns it is destroyed.
  ServiceReply reply = std::move(st->reply);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  reply(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
}

// Builds and shows the chooser, then returns without waiting; on_file_response sends the answer
// when the user responds. "multiple" and "directory" count for opening only.
void file_dialog(Shell& shell, ServiceCall call, ServiceReply reply, bool save) {
  const Json& o = opt_object(call.args, "options");
  auto* st = new DialogState{&shell, call.window, std::move(reply),
                             save ? DialogState::Kind::Save : DialogState::Kind::Open};
  st->multiple = !save && opt_bool(o, "multiple").value_or(false);
  st->directory = !save && opt_bool(o, "directory").value_or(false);
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : st->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = dialog_title(shell, o, save ? "Save" : "Open");
  GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), parent_of(shell, call.window), action, "_Cancel",
                                             GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, st->multiple);
  // The answer is made of file names, so the chooser is kept to files that have a local path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, o);
  apply_default_path(chooser, o, save);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  // From here the dialog owns the state; the signal handler below only borrows the same pointer.
  // Both must be set before the dialog is shown.
  g_object_set_data_full(G_OBJECT(d), "ovtools-dialog", st, free_dialog_state);
  g_signal_connect(d, "response", G_CALLBACK(on_file_response), st);
  gtk_widget_show(d);
}

}  // namespace

// Registers the window operations. Sizes and positions are answered in physical pixels; setters
// differ in their default, with set_size and set_min_size reading logical pixels and set_position
// physical ones.
void add_window_service(ServiceTable& t, Shell& shell) {
  // Registered without add_op because it concerns no single window and so needs no target lookup.
  t.add_sync("window", "get_all_windows", [&shell](const ServiceCall&) -> ServiceResult {
    Json labels = Json::array();
    for (Window* w : shell.windows()) labels.push_back(w->label);
    return labels;
  });
  add_op(t, shell, "scale_factor", [](Window& w, const ServiceCall&) -> ServiceResult { return scale_of(w); });
  // The size without the window manager's frame: 800x600 logical at scale 2 is answered as
  // 1600x1200.
  add_op(t, shell, "inner_size", [](Window& w, const ServiceCall&) -> ServiceResult {
    int width = 0, height = 0;
    gtk_window_get_size(w.gtk, &width, &height);
    const int s = scale_of(w);
    return size_json(width * s, height * s);
  });
  add_op(t, shell, "outer_size", [](Window& w, const ServiceCall&) -> ServiceResult {
    const int s = scale_of(w);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk));
    // The frame is measured only while the window is mapped; before that, or when hidden, the size
    // without a frame has to do.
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
    // The origin is that of the content, inside any frame. An unmapped window falls back to the
    // position that outer_position gives.
    if (gw && gtk_widget_get_mapped(GTK_WIDGET(w.gtk)))
      gdk_window_get_origin(gw, &x, &y);
    else
      gtk_window_get_position(w.gtk, &x, &y);
    return pos_json(x * s, y * s);
  });
  // Round-trips with set_position's default: a logical x of 150 at scale 2 is answered as 300, and
  // setting 300 moves the window to 150 again.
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
  // An unset title is null in GTK and is answered as an empty string.
  add_op(t, shell, "title", [](Window& w, const ServiceCall&) -> ServiceResult {
    const char* title = gtk_window_get_title(w.gtk);
    return std::string(title ? title : "");
  });
  add_op(t, shell, "is_maximized", [](Window& w, const ServiceCall&) -> ServiceResult { return bool(gtk_window_is_maximized(w.gtk)); });
  // Read from the state flags kept on the Window, as is is_fullscreen below, not asked of GTK.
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
  // Answers the wish that set_always_on_top stored, not what the window manager made of it.
  add_op(t, shell, "is_always_on_top", [](Window& w, const ServiceCall&) -> ServiceResult { return w.always_on_top; });

  // Both values are read and checked before the resize, so a bad argument leaves the window as it
  // was.
  add_op(t, shell, "set_size", [](Window& w, const ServiceCall& call) -> ServiceResult {
    const int s = scale_of(w);
    auto width = logical(call, "width", s);
    if (!width) return std::unexpected(width.error());
    auto height = logical(call, "height", s);
    if (!height) return std::unexpected(height.error());
    // Checked after conversion: 1 physical pixel at scale 3 rounds to 0 and is refused.
    if (*width <= 0 || *height <= 0) return std::unexpected(invalid_arg(call, "width", "a size must be positive"));
    gtk_window_resize(w.gtk, *width, *height);
    return nullptr;
  });
  add_op(t, shell, "set_min_size", [](Window& w, const ServiceCall& call) -> ServiceResult {
    auto wi = call.args.find("width"), hi = call.args.find("height");
    // With both values missing or null the limit is removed by setting empty hints. If only one is
    // given, the call goes on and fails on the other.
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
    // Unlike set_size, a negative value is no error here: it is raised to 0.
    g.min_width = std::max(0, *width);
    g.min_height = std::max(0, *height);
    gtk_window_set_geometry_hints(w.gtk, nullptr, &g, GDK_HINT_MIN_SIZE);
    return nullptr;
  });
  add_op(t, shell, "set_position", [](Window& w, const ServiceCall& call) -> ServiceResult {
    const int s = scale_of(w);
    // Positions are physical unless the page says otherwise.
    auto v = [&](std::string_view key) -> std::expected<int, std::string> {
      // Not logical(), whose default is the opposite. At scale 2 an x of 301 is 150.5 and becomes
      // 151; with "physical" false it stays 301.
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
  add_op(t, shell, "set_fullscreen", [](Window& w, const ServiceCall& call) -> ServiceResult {
    // A missing value counts as false and leaves fullscreen.
    if (opt_bool(call.args, "value").value_or(false))
      gtk_window_fullscreen(w.gtk);
    else
      gtk_window_unfullscreen(w.gtk);
    return nullptr;
  });
  add_op(t, shell, "set_always_on_top", [](Window& w, const ServiceCall& call) -> ServiceResult {
    // Stored as well as applied, since is_always_on_top answers from this field.
    w.always_on_top = opt_bool(call.args, "value").value_or(false);
    gtk_window_set_keep_above(w.gtk, w.always_on_top);
    return nullptr;
  });
  add_op(t, shell, "minimize", [](Window& w, const ServiceCall&) -> ServiceResult {
    gtk_window_iconify(w.gtk);
    return nullptr;
  });
  // Both names do the same. A maximized window is always restored, but one that cannot be resized
  // is not maximized.
  for (const char* op : {"toggle_maximize", "internal_toggle_maximize"})
    add_op(t, shell, op, [](Window& w, const ServiceCall&) -> ServiceResult {
      if (gtk_window_is_maximized(w.gtk))
        gtk_window_unmaximize(w.gtk);
      else if (gtk_window_get_resizable(w.gtk))
        gtk_window_maximize(w.gtk);
      return nullptr;
    });
  add_op(t, shell, "unmaximize", [](Window& w, const ServiceCall&) -> ServiceResult {
    gtk_window_unmaximize(w.gtk);
    return nullptr;
  });
  add_op(t, shell, "close", [&shell](Window& w, const ServiceCall&) -> ServiceResult {
    shell.close_window(w);
    return nullptr;
  });
  add_op(t, shell, "start_dragging", [](Window& w, const ServiceCall&) -> ServiceResult {
    // A move drag continues a real button press: GTK needs its button, root coordinates and time.
    // They come from the press last recorded on the window, and without a valid one the call
    // fails.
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
    // A window without a monitor stays where it is, and the call still succeeds.
    if (!m) return nullptr;
    GdkRectangle wa{};
    gdk_monitor_get_workarea(m, &wa);
    int width = 0, height = 0;
    gtk_window_get_size(w.gtk, &width, &height);
    // All values are logical, so no scale enters. In a work area 1920 wide starting at 0, a window
    // 800 wide goes to x = 560. One larger than the work area starts at its left or top edge
    // instead of a negative offset.
    gtk_window_move(w.gtk, wa.x + std::max(0, (wa.width - width) / 2), wa.y + std::max(0, (wa.height - height) / 2));
    return nullptr;
  });
}

// Registers listening and emitting on the shell's shared event hub. The helper lambdas are locals,
// so the handlers capture them by value; a reference would dangle once this function returns.
void add_event_service(ServiceTable& t, Shell& shell) {
  auto event_name = [](const ServiceCall& call) -> std::expected<std::string, std::string> {
    auto e = arg_string(call, "event");
    if (!e) return e;
    if (!valid_event_name(*e))
      return std::unexpected(fmt::format("invalid event name \"{}\": use letters, digits, \"-\", \"/\", \":\" and \"_\"", *e));
    return e;
  };
  auto listener_id = [](const ServiceCall& call, std::string_view key) -> std::expected<std::uint64_t, std::string> {
    auto it = call.args.find(key);
    // Only a non-negative JSON integer passes: 7 is accepted, -1 and 7.5 are refused.
    if (it == call.args.end() || !it->is_number_unsigned()) return std::unexpected(invalid_arg(call, key, "expected a listener id"));
    return it->get<std::uint64_t>();
  };
  t.add_sync("event", "listen", [&shell, event_name, listener_id](const ServiceCall& call) -> ServiceResult {
    auto e = event_name(call);
    if (!e) return std::unexpected(e.error());
    auto id = listener_id(call, "handler");
    if (!id) return std::unexpected(id.error());
    // The page picks the id and gets it back as the answer; it later passes it to unlisten as
    // "eventId". The calling window goes with the id in both calls.
    shell.core().events->listen(call.window, *id, *e, opt_string(call, "target"));
    return *id;
  });
  t.add_sync("event", "unlisten", [&shell, listener_id](const ServiceCall& call) -> ServiceResult {
    auto id = listener_id(call, "eventId");
    if (!id) return std::unexpected(id.error());
    shell.core().events->unlisten(call.window, *id);
    return nullptr;
  });
  // A missing payload is sent as a JSON null, so an event can be emitted by name alone.
  auto payload = [](const ServiceCall& call) {
    auto it = call.args.find("payload");
    return it == call.args.end() ? Json(nullptr) : *it;
  };
  t.add_sync("event", "emit", [&shell, event_name, payload](const ServiceCall& call) -> ServiceResult {
    auto e = event_name(call);
    if (!e) return std::unexpected(e.error());
    shell.core().events->emit(*e, payload(call));
    return nullptr;
  });
  t.add_sync("event", "emit_to", [&shell, event_name, payload](const ServiceCall& call) -> ServiceResult {
    auto e = event_name(call);
    if (!e) return std::unexpected(e.error());
    // The target is required here, where listen treats it as optional; without one the event is
    // not emitted.
    auto target = arg_string(call, "target");
    if (!target) return std::unexpected(target.error());
    shell.core().events->emit(*e, payload(call), *target);
    return nullptr;
  });
}

// Registers the dialogs with add instead of add_sync: the handler only shows the dialog, and the
// reply follows from the response signal.
void add_dialog_service(ServiceTable& t, Shell& shell) {
  t.add("dialog", "open", [&shell](ServiceCall call, ServiceReply reply) { file_dialog(shell, std::move(call), std::move(reply), false); });
  t.add("dialog", "save", [&shell](ServiceCall call, ServiceReply reply) { file_dialog(shell, std::move(call), std::move(reply), true); });
  // One button, or two ("yesNo", "okCancel"); answers whether the confirming one was chosen.
  t.add("dialog", "message", [&shell](ServiceCall call, ServiceReply reply) {
    auto text = arg_string(call, "message");
    if (!text) return reply(std::unexpected(text.error()));
    const std::string kind = opt_string(call, "kind").value_or("info");
    const std::string buttons = opt_string(call, "buttons").value_or("ok");
    // Any kind but "warning" and "error" is shown as information.
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    // The text is passed as an argument to "%s" so that a percent sign in it is not read as a
    // format. No stock buttons are used, because the page may name its own labels below.
    GtkWidget* d = gtk_message_dialog_new(parent_of(shell, call.window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          text->c_str());
    // The title is looked up in the arguments themselves, while file dialogs take it from
    // "options". The null fallback selects the product name.
    gtk_window_set_title(GTK_WINDOW(d), dialog_title(shell, call.args, nullptr).c_str());
    auto label = [&](const char* key, const char* fallback) { return opt_string(call, key).value_or(fallback); };
    // The confirming button must answer with Yes or OK, the two responses on_message_response
    // counts as true. It is also the default, and an unknown value of "buttons" gives the single
    // OK.
    if (buttons == "yesNo") {
      gtk_dialog_add_button(GTK_DIALOG(d), label("cancelLabel", "No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(d), label("okLabel", "Yes").c_str(), GTK_RESPONSE_YES);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
    } else if (buttons == "okCancel") {
      gtk_dialog_add_button(GTK_DIALOG(d), label("cancelLabel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), label("okLabel", "OK").c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(d), label("okLabel", "OK").c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    }
    // Created only after the argument check, so an early error can still use the reply; the dialog
    // owns the state from the next line on.
    auto* st = new DialogState{&shell, call.window, std::move(reply), DialogState::Kind::Message};
    g_object_set_data_full(G_OBJECT(d), "ovtools-dialog", st, free_dialog_state);
    g_signal_connect(d, "response", G_CALLBACK(on_message_response), st);
    gtk_widget_show(d);
  });
}

void add_clipboard_service(ServiceTable& t) {
  t.add_sync("clipboard", "write_text", [](const ServiceCall& call) -> ServiceResult {
    auto text = arg_string(call, "text");
    if (!text) return std::unexpected(text.error());
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
    // Asks a clipboard manager to keep the text after this process ends.
    gtk_clipboard_store(clipboard);
    return nullptr;
  });
}

// Registers the operations that hand a URL or path to the desktop's default application. The
// argument is checked against the call's admission before anything is launched.
void add_opener_service(ServiceTable& t, Shell& shell) {
  auto launch = [](const std::string& uri) -> ServiceResult {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      // The message is copied into the text before the error that holds it is freed.
      std::string text = fmt::format("Failed to open {}: {}", uri, err ? err->message : "unknown error");
      g_clear_error(&err);
      return std::unexpected(text);
    }
    return nullptr;
  };
  t.add_sync("opener", "open_url", [launch](const ServiceCall& call) -> ServiceResult {
    auto url = arg_string(call, "url");
    if (!url) return std::unexpected(url.error());
    if (!context::url_allowed(call.admission, *url)) return std::unexpected(fmt::format("Not allowed to open url {}", *url));
    return launch(*url);
  });
  // Paths are checked against the opener's scope, which holds no path: every path is refused.
  auto path_op = [&shell, launch](bool reveal) {
    return [&shell, launch, reveal](const ServiceCall& call) -> ServiceResult {
      auto path = arg_string(call, "path");
      if (!path) return std::unexpected(path.error());
      // The normalized path is both what the scope check sees and what is opened, so the two
      // cannot differ. The raw argument must itself be absolute.
      const std::string normal = pathops::normalize(*path);
      if (path->empty() || path->front() != '/' ||
          !context::path_allowed(call.admission, normal, scope_dirs(shell.env().paths)))
        return std::unexpected(fmt::format("Not allowed to open path {}", *path));
      std::filesystem::path p(normal);
      GFile* file = g_file_new_for_path((reveal ? p.parent_path() : p).c_str());
      char* uri = g_file_get_uri(file);
      std::string u(uri);
      g_free(uri);
      g_object_unref(file);
      return launch(u);
    };
  };
  t.add_sync("opener", "open_path", path_op(false));
  t.add_sync("opener", "reveal_item_in_dir", path_op(true));
}

void add_process_service(ServiceTable& t, Shell& shell) {
  // The process runs again with the same arguments once the event loop has wound down.
  t.add("process", "restart", [&shell](ServiceCall, ServiceReply reply) {
    // Held before quitting, since a reply destroyed without an answer would report itself as
    // dropped.
    shell.hold(std::move(reply));  // never answered: the page goes away with the process
    shell.quit(true);
  });
}

}  // namespace app_lib::shell
