#pragma once
// The services that need the desktop (GTK): windows, events, dialogs, clipboard, opener and
// process control. Each adds its operations to the shell's service table; the shell outlives it.

#include "shell/service.hpp"

namespace app_lib::shell {

class Shell;

void add_window_service(ServiceTable& table, Shell& shell);
void add_event_service(ServiceTable& table, Shell& shell);
void add_dialog_service(ServiceTable& table, Shell& shell);
void add_clipboard_service(ServiceTable& table);
void add_opener_service(ServiceTable& table, Shell& shell);
void add_process_service(ServiceTable& table, Shell& shell);

}  // namespace app_lib::shell
