#pragma once
// The application handle the shell gives the host: events, windows, paths and the main thread,
// usable from any thread for as long as anyone holds it (it shares the shell's core).

#include <memory>

#include "app/app_handle.hpp"

namespace ovtools::shell {

struct Core;

std::shared_ptr<app::AppHandle> make_shell_handle(std::shared_ptr<Core> core);

}  // namespace ovtools::shell
