/*
 * Checks that the includes of a source tree follow the layer map. check_tree collects the sources
 * under the known top folders, gives each a layer by its path with layer_of_file, then finds the
 * layer a quoted include names with layer_of_include. The pair is judged by allowed(), and what
 * goes against it becomes a Violation that report prints and turns into an exit status. Layers are
 * told from the text of the paths; an include's target is looked for on disk only when it names no
 * layer.
 */
#include "include_layers.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace layering {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnknownFolder =
    "the file lies in a folder the layer map does not know (add the folder to the map first)";
constexpr std::string_view kClimbs =
    "an include climbs out of its folder with \"..\" instead of naming its layer";

// Who may include whom. A layer always reaches itself; test files reach the test simulator too.
const std::map<std::string, std::set<std::string>, std::less<>>& allowed() {
  static const std::set<std::string> below_api = {"base",         "context",  "protocol", "safe_startup",
                                                  "browser_service", "vantorel", "tools"};
  // The sets are not transitive: tools may include vantorel, which may include base, yet tools
  // lists base itself. shell is in no set, so only shell itself and the top layers reach it.
  static const std::map<std::string, std::set<std::string>, std::less<>> map = [] {
    std::map<std::string, std::set<std::string>, std::less<>> m = {
        {"base", {}},
        {"context", {"base"}},
        {"protocol", {"base"}},
        {"safe_startup", {"base"}},
        {"browser_service", {"base", "context"}},
        {"vantorel", {"base"}},
        {"tools", {"base", "vantorel"}},
        {"api", below_api},
        {"shell", {"base", "context"}},
    };
    m["desktop"] = below_api;
    m["desktop"].insert("api");
    return m;
  }();
  return map;
}

// Layers that may include every other layer.
bool is_top(std::string_view layer) {
  // These layers have no entry in allowed(), whose at() would throw for them, so callers test this
  // first.
  return layer == "root" || layer == "tests" || layer == "bench" || layer == "fuzz";
}

// Each name here needs an entry in allowed(): check_tree looks the layer up with at(), which
// throws on a missing key.
const std::set<std::string, std::less<>>& src_layers() {
  static const std::set<std::string, std::less<>> s = {"base", "context", "protocol", "safe_startup", "browser_service",
                                                       "tools", "api", "desktop"};
  return s;
}

bool is_test_file(std::string_view path) {
  const auto name = fs::path(path).filename().string();
  return name.find("_test.") != std::string::npos || name.starts_with("test_support.") ||
         name.find("_test_support.") != std::string::npos || path.find("/testing/") != std::string_view::npos;
}

// Names come in the set's sorted order, so the text is stable: "browser_service may include only
// base, context".
std::string rule_text(std::string_view layer) {
  if (is_top(layer)) return {};
  const auto& may = allowed().at(std::string(layer));
  if (may.empty()) return std::string(layer) + " is the bottom layer and includes nothing else";
  std::string text = std::string(layer) + " may include only";
  std::string_view sep = " ";
  for (const auto& l : may) {
    text += std::string(sep) + l;
    sep = ", ";
  }
  return text;
}

// Every kind of C++ source, template bodies included: a file the scan passes over is a file whose
// includes nobody checks.
bool checked_source(const fs::path& p) {
  // extension() gives the last suffix alone, so a template such as config.hpp.in is matched by
  // ".in".
  static const std::set<std::string, std::less<>> kinds = {".cpp", ".cc", ".cxx", ".hpp", ".hh", ".h",
                                                           ".ipp", ".inl", ".tpp", ".in"};
  return kinds.contains(p.extension().string());
}

// Compares whole path components, so "a..b/c.hpp" does not count as climbing.
bool climbs(std::string_view include) {
  for (const auto& part : fs::path(include)) {
    if (part == "..") return true;
  }
  return false;
}

}  // namespace

// src/main.cpp has no second slash and gives "root"; src/api/commands/link.cpp gives "api";
// src/gateway/probe.cpp gives an empty string, which check_tree reports as an unknown folder.
std::string layer_of_file(std::string_view path) {
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  const auto top = path.substr(0, slash);
  if (top == "vantorel" || top == "shell" || top == "tests" || top == "bench" || top == "fuzz")
    return std::string(top);
  if (top != "src") return {};
  const auto rest = path.substr(slash + 1);
  const auto next = rest.find('/');
  if (next == std::string_view::npos) return "root";
  const auto folder = rest.substr(0, next);
  return src_layers().contains(folder) ? std::string(folder) : std::string();
}

std::string layer_of_include(std::string_view include) {
  const auto slash = include.find('/');
  if (slash == std::string_view::npos) return {};
  const auto first = include.substr(0, slash);
  if (first == "sim") return "tests";
  if (first == "vantorel" || first == "shell" || src_layers().contains(first)) return std::string(first);
  return {};
}

std::vector<Violation> check_tree(const fs::path& root) {
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Violation> out;
  std::vector<fs::path> files;
  for (const char* top : {"src", "shell", "vantorel", "tests", "bench", "fuzz"}) {
    if (!fs::is_directory(root / top)) continue;
    for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "node_modules") {
        // Keeps the iterator from entering the folder; the walk goes on with its siblings.
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && checked_source(it->path())) files.push_back(it->path());
    }
  }
  // Directory iteration has no fixed order; sorting gives the same report on each run.
  std::sort(files.begin(), files.end());

  for (const auto& file : files) {
    const std::string rel = fs::relative(file, root).generic_string();
    const std::string from = layer_of_file(rel);
    if (from.empty()) {
      out.push_back({rel, 0, {}, std::string(kUnknownFolder)});
      continue;
    }
    if (is_top(from)) continue;
    std::ifstream in(file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      std::smatch m;
      if (!std::regex_search(text, m, quoted)) continue;
      const std::string include = m[1];
      // Must come before the layer lookup: "../tools/modbus_pdu.hpp" names no layer, and the
      // lookup on disk below would accept it when the file exists.
      if (climbs(include)) {
        out.push_back({rel, line, include, std::string(kClimbs)});
        continue;
      }
      const std::string to = layer_of_include(include);
      if (to.empty()) {
        if (!fs::exists(file.parent_path() / include))
          out.push_back({rel, line, include, "an include path names its layer (\"vantorel/serial/stream.hpp\")"});
        continue;
      }
      if (to == from) continue;
      if (to == "tests" && is_test_file(rel)) continue;
      // from is neither empty nor a top layer here, so at() finds its entry.
      if (!allowed().at(from).contains(to)) out.push_back({rel, line, include, rule_text(from)});
    }
  }
  return out;
}

int report(const std::vector<Violation>& violations, std::ostream& out) {
  for (const auto& v : violations) {
    if (v.include.empty())
      out << v.file << ": " << v.rule << "\n";
    else
      out << v.file << ":" << v.line << ": #include \"" << v.include << "\": " << v.rule << "\n";
  }
  if (violations.empty()) return 0;
  out << violations.size() << " include(s) against the direction of the layers; the rule and the layer map are in "
      << "the README's developer section, \"Include rule\" (tests/layering/include_layers.cpp holds the map).\n";
  return 1;
}

}  // namespace layering
