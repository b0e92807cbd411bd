#pragma once

// The direction of includes between the C++ folders, checked from the `#include "…"` lines alone.
// Layers from the bottom: base; then context, protocol, safe_startup, browser_service, vantorel
// and tools; api above those; desktop above api; the composition root (src/main.cpp,
// src/shell_builder.*) on top. The shell takes only base and context, so it never sees the
// command layer. Tests may also include the test simulator.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace layering {

// The layer a source file belongs to, from its path relative to the project root: "api" for
// src/api/..., "vantorel" for vantorel/..., "root" for files directly in src/, "tests", "bench";
// empty for files outside the checked folders.
std::string layer_of_file(std::string_view relative_path);

// The layer an include path names by its first component ("vantorel/serial/stream.hpp" names
// "vantorel", "sim/native/frame.hpp" names "tests"); empty when it names none.
std::string layer_of_include(std::string_view include);

struct Violation {
  std::string file;  // relative to the project root
  int line = 0;
  std::string include;  // empty when the file itself is out of place
  std::string rule;  // which rule it breaks, as the message states it
};

// Every quoted include of every C++ source under the root's checked folders that goes against
// the layer map. A bare include ("shell_builder.hpp") is fine when the file sits beside the
// includer; otherwise an include must name a layer, and one that climbs with ".." is refused
// whatever it reaches. A source in a folder the map does not know is itself a violation (with no
// include and line 0), so a new folder is checked from its first file.
std::vector<Violation> check_tree(const std::filesystem::path& root);

// One line per violation, then a summary naming where the rule is written down; 0 when clean.
int report(const std::vector<Violation>& violations, std::ostream& out);

}  // namespace layering
