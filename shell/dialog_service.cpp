// The dialog service: file choosers and message boxes, each modal to its page's window.
#include "shell/desktop_services.hpp"

#include <filesystem>

#include "shell/shell_impl.hpp"

namespace app_lib::shell {
namespace {

// An empty string counts as a given title. A missing or non-string one gives the fallback, and a
// null fallback stands for the configured product name.
std::string dialog_title(const Shell& shell, const Json& options, const char* fallback) {
  auto it = options.find("title");
  if (it != options.end() && it->is_string()) return it->get<std::string>();
  return fallback ? fallback : shell.options().config.product_name;
}

// Null when the shell has no window by that label; the dialog then opens without a parent.
GtkWindow* parent_of(Shell& shell, const std::string& label) {
  Window* w = shell.window(label);
  return w ? w->gtk : nullptr;
}

// Malformed entries are passed over one by one instead of failing the call, so a bad extension
// costs only itself and the rest of its filter still applies.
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
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // Case-insensitive: "*.[oO][tT][aA]".
        std::string pattern = "*.";
        // Letters become a two-case set, and the glob characters *, ? and [ go in brackets so that
        // they match literally; digits and dots pass unchanged. "7z" gives "*.7[zZ]" and "tar.gz"
        // gives "*.[tT][aA][rR].[gG][zZ]".
        for (char c : ext) {
          char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
          if (lo == up) {
            if (c == '*' || c == '?' || c == '[') pattern += '[', pattern += c, pattern += ']';
            else pattern += c;
          } else {
            pattern += '[', pattern += lo, pattern += up, pattern += ']';
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    // The new filter's reference is floating and the chooser takes it over here, so there is
    // nothing to unref.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// An existing folder is opened as it stands. Otherwise the chooser starts in the parent folder, if
// there is one, and the last part becomes the suggested name when saving or the selected file when
// opening. Saving to "/tmp/a.ota" before that file exists shows /tmp with "a.ota" filled in.
void apply_default_path(GtkFileChooser* chooser, const Json& options, bool save) {
  auto it = options.find("defaultPath");
  if (it == options.end() || !it->is_string() || it->get<std::string>().empty()) return;
  const std::filesystem::path p(it->get<std::string>());
  // With an error_code, a path that can't be examined counts as absent instead of throwing.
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
  Shell* shell;
  std::string window;
  ServiceReply reply;
  enum class Kind { Open, Save, Message } kind;
  bool multiple = false;
  bool directory = false;
  // Set by the first response, so that a further one can't use the reply after it has been moved
  // out.
  bool answered = false;
  std::vector<std::string> save_extensions{};
};

void free_dialog_state(gpointer p) { delete static_cast<DialogState*>(p); }

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* st = static_cast<DialogState*>(data);
  if (st->answered) return;
  st->answered = true;
  // Stays null when the user cancels or closes the dialog, so the page gets a null value and not
  // an error.
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    // The list and its strings belong to the caller: each string is freed once copied, the list
    // itself after the loop.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // What the user picked joins the window's file scope for the rest of the run.
    auto& picked = st->shell->env().picked[st->window];
    for (const auto& p : paths) picked.push_back({p, st->directory, st->save_extensions});
    // The shape follows the request, not the count: with multiple set, a single pick is still an
    // array; otherwise it is a plain string.
    if (st->kind == DialogState::Kind::Open && st->multiple)
      result = paths;
    else if (!paths.empty())
      result = paths.front();
  }
  // The reply is taken out before the destroy because the state lives only as long as the widget.
  // The page is answered last, once the dialog is closed.
  ServiceReply reply = std::move(st->reply);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  reply(std::move(result));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* st = static_cast<DialogState*>(data);
  if (st->answered) return;
  st->answered = true;
  ServiceReply reply = std::move(st->reply);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // No, Cancel and closing the box all answer false.
  reply(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
}

void file_dialog(Shell& shell, ServiceCall call, ServiceReply reply, bool save) {
  const Json& o = opt_object(call.args, "options");
  auto* st = new DialogState{&shell, call.window, std::move(reply),
                             save ? DialogState::Kind::Save : DialogState::Kind::Open};
  st->multiple = !save && opt_bool(o, "multiple").value_or(false);
  st->directory = !save && opt_bool(o, "directory").value_or(false);
  if (save) st->save_extensions = save_filter_extensions(o);
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : st->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = dialog_title(shell, o, save ? "Save" : "Open");
  GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), parent_of(shell, call.window), action, "_Cancel",
                                             GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, st->multiple);
  // The answer is made of filenames, so places without a local path are kept out.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, o);
  apply_default_path(chooser, o, save);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  // From here the widget owns the state and deletes it when it is finalized. No branch returns
  // between the new and this call; an early return added there would leak the state and leave the
  // page without an answer.
  g_object_set_data_full(G_OBJECT(d), "ovtools-dialog", st, free_dialog_state);
  g_signal_connect(d, "response", G_CALLBACK(on_file_response), st);
  // Shown, not run: the function returns at once and the answer comes later through
  // on_file_response.
  gtk_widget_show(d);
}

}  // namespace

void add_dialog_service(ServiceTable& t, Shell& shell) {
  t.add("dialog", "open", [&shell](ServiceCall call, ServiceReply reply) { file_dialog(shell, std::move(call), std::move(reply), false); });
  t.add("dialog", "save", [&shell](ServiceCall call, ServiceReply reply) { file_dialog(shell, std::move(call), std::move(reply), true); });
  // One button, or two ("yesNo", "okCancel"); answers whether the confirming one was chosen.
  t.add("dialog", "message", [&shell](ServiceCall call, ServiceReply reply) {
    auto text = arg_string(call, "message");
    if (!text) return reply(std::unexpected(text.error()));
    const std::string kind = opt_string(call, "kind").value_or("info");
    const std::string buttons = opt_string(call, "buttons").value_or("ok");
    // An unknown kind is shown as info, just as an unknown buttons value below ends in the single
    // OK button.
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    // The text goes through "%s" so that a percent sign in it is shown as typed. No stock buttons
    // are asked for, since the ones added below carry the page's labels.
    GtkWidget* d = gtk_message_dialog_new(parent_of(shell, call.window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          text->c_str());
    gtk_window_set_title(GTK_WINDOW(d), dialog_title(shell, call.args, nullptr).c_str());
    // Returns a temporary string, whose c_str() lasts until the end of the add_button call; GTK
    // keeps its own copy of the label.
    auto label = [&](const char* key, const char* fallback) { return opt_string(call, key).value_or(fallback); };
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
    auto* st = new DialogState{&shell, call.window, std::move(reply), DialogState::Kind::Message};
    g_object_set_data_full(G_OBJECT(d), "ovtools-dialog", st, free_dialog_state);
    g_signal_connect(d, "response", G_CALLBACK(on_message_response), st);
    gtk_widget_show(d);
  });
}

}  // namespace app_lib::shell
