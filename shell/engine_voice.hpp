// The engine's speech-synthesis voice library first in the dynamic loader's lookup order of the
// engine's own processes: that library refers to tens of thousands of its own exported symbols,
// and each lookup that has to pass every library ahead of it costs those processes about 30 ms
// of their start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app_lib::shell {

// The dynamic loader's preload list.
inline constexpr const char* kPreloadVariable = "LD_PRELOAD";

// `list`, a preload list of the dynamic loader (entries apart by colons or spaces), with `path`
// at its end; unchanged when `path` is in it already.
std::string preload_list_with(std::string_view list, std::string_view path);

// Adds the voice library, when this process has it loaded, to the preload list the processes it
// starts inherit. Call before the first page process starts; it changes the environment.
void preload_engine_voice();

// The preload list as the process found it, for the programs it opens on the user's behalf,
// which have no use for the engine's voice. `changed` is false when it was left as it was.
struct StartPreload {
  bool changed = false;
  std::optional<std::string> value;  // none: it was not set
};
const StartPreload& start_preload();

}  // namespace app_lib::shell
