// How the page process paints, and how its pictures reach the window, when the machine has no GPU
// to give it.
#pragma once

#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "base/app_paths.hpp"

namespace app_lib::shell {

// Whether a GPU render node the process may open sits in `dri_dir`.
bool has_render_node(const std::filesystem::path& dri_dir);

// The engine settings (variable, value) for this process and the page processes it starts. Without a
// render node the engine's GL is the software rasteriser:
// - painting page tiles through it is slower than the engine's own CPU painting, and its painting
//   threads have taken the page process down on such machines;
// - the page's layers would still be composited by that rasteriser, into buffers the page
//   shares with the window. Handing the window the painted page instead starts sooner, holds
//   less memory and idles on less processor time; the price is that the engine then draws depth
//   transforms (a page turned about an axis in perspective) without true depth.
// With a render node nothing is set. A variable already in the environment is the user's choice
// and is left alone.
std::vector<std::pair<const char*, const char*>> page_painting_settings(const base::EnvLookup& env,
                                                                        const std::filesystem::path& dri_dir);

// Applies the settings; call before the engine starts (the web context, the first page process).
void choose_page_painting();

// The variables `choose_page_painting` set; none of them was in the environment at the start.
// Programs started on the user's behalf go without them.
std::span<const char* const> page_painting_set();

}  // namespace app_lib::shell
