/*
 * Puts the voice library's full path on the preload list that child processes inherit, and
 * remembers what the list was before. The path comes from the libraries already loaded in this
 * process, so nothing changes when the voice isn't among them. The record is written before the
 * environment and also makes a second call do nothing.
 */
#include "shell/engine_voice.hpp"

#include <link.h>

#include <cstdlib>
#include <filesystem>

namespace app_lib::shell {
namespace {

StartPreload& recorded() {
  static StartPreload p;
  return p;
}

// Where the loader found the library named `name`, if this process has it.
std::optional<std::string> loaded_path(std::string_view name) {
  struct Search {
    std::string_view name;
    std::optional<std::string> path;
  } search{name, std::nullopt};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        // Only the whole file name matches, whatever the folder: "voice.so.1" doesn't find
        // "voice.so.10".
        if (std::filesystem::path(info->dlpi_name).filename() != s->name) return 0;
        s->path = info->dlpi_name;
        // A nonzero return ends the walk, so the first match wins.
        return 1;
      },
      &search);
  return search.path;
}

}  // namespace

std::string preload_list_with(std::string_view list, std::string_view path) {
  constexpr std::string_view kApart = ": ";
  for (size_t at = 0; at < list.size();) {
    const size_t start = list.find_first_not_of(kApart, at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(list.find_first_of(kApart, start), list.size());
    // Entries are compared whole, and a list that already has the path comes back with its
    // separators untouched.
    if (list.substr(start, end - start) == path) return std::string(list);
    at = end;
  }
  // The user's own entries stay ahead: what they preload may need to come first.
  if (list.find_first_not_of(kApart) == std::string_view::npos) return std::string(path);
  return std::string(list) + ":" + std::string(path);
}

void preload_engine_voice() {
  constexpr std::string_view voice = OVTOOLS_ENGINE_VOICE;
  if (voice.empty() || recorded().changed) return;
  const auto path = loaded_path(voice);
  if (!path) return;
  const char* now = std::getenv(kPreloadVariable);
  const std::string next = preload_list_with(now ? now : "", *path);
  if (now && next == now) return;  // a restarted program inherits it
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  recorded() = StartPreload{true, now ? std::optional<std::string>(now) : std::nullopt};
  ::setenv(kPreloadVariable, next.c_str(), 1);
}

const StartPreload& start_preload() { return recorded(); }

}  // namespace app_lib::shell
