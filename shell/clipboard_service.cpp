// The clipboard service: text to the desktop clipboard.
#include "shell/desktop_services.hpp"

#include "shell/shell_impl.hpp"

namespace app_lib::shell {

// Registers the handler that puts a page's text argument on the desktop clipboard, then asks GTK
// to store it so the text can outlive the process; a bad argument changes nothing.
void add_clipboard_service(ServiceTable& t) {
  t.add_sync("clipboard", "write_text", [](const ServiceCall& call) -> ServiceResult {
    auto text = arg_string(call, "text");
    if (!text) return std::unexpected(text.error());
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
    gtk_clipboard_store(clipboard);
    return nullptr;
  });
}

}  // namespace app_lib::shell
