// How the page process paints when the machine has no GPU to give it.
#pragma once

#include <filesystem>

#include "base/app_paths.hpp"

namespace app_lib::shell {

// Whether a GPU render node the process may open sits in `dri_dir`.
bool has_render_node(const std::filesystem::path& dri_dir);

// Without a render node the web engine's GL is the software rasteriser. Painting page tiles
// through it is slower than the engine's own CPU painting, and its painting threads have taken
// the page process down on such machines; compositing is left on (without it animated pages
// stall). A choice already in the environment is kept.
bool should_paint_on_cpu(const base::EnvLookup& env, const std::filesystem::path& dri_dir);

// Applies the choice for the page processes this process starts; call before the first one.
void choose_page_painting();

}  // namespace app_lib::shell
