#pragma once
// The application handle the shell gives the host: events, windows, paths and the main thread,
// usable from any thread for as long as anyone holds it (it shares the shell's core).

#include <memory>

#include "base/app_handle.hpp"

namespace app_lib::shell {

struct Core;

std::shared_ptr<base::AppHandle> make_shell_handle(std::shared_ptr<Core> core);

}  // namespace app_lib::shell
