/*
 * Decides which operations a window may call and which paths and URLs those calls may touch.
 * build_permission_set() records grants by service and operation, together with scopes; admit()
 * keeps the grants that fit the window and locality and merges their command scopes with the
 * service's global scope into one Admission. path_allowed() and url_allowed() then test a concrete
 * target against that Admission, with deny ahead of allow. Being admitted is therefore not enough
 * for a target: without a matching allow pattern it is refused. Labels, URLs and single path
 * levels all go through the same matcher, segment_glob().
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace app_lib::context {
namespace {

// ---- glob matching ----

// One level of a path pattern after placeholders are expanded. Characters are either plain or
// were escaped with a backslash; only plain "*" and "?" are wildcards.
struct PatternChar {
  char c;
  // Lets a directory whose real name contains "*" or "?" stand for itself after escape_glob().
  bool literal;
};
using PatternSegment = std::vector<PatternChar>;

// The level must be exactly two unescaped stars. In "a**" the stars act as an ordinary wildcard
// and stay within one level.
bool is_globstar(const PatternSegment& s) {
  return s.size() == 2 && !s[0].literal && s[0].c == '*' && !s[1].literal && s[1].c == '*';
}

// For "a*c" against "abcc", the star first takes nothing, then "b", and "c" matches too early with
// one character left over; the star then takes "bc" and the last "c" completes the match.
bool segment_glob(const PatternChar* p, const PatternChar* pe, const char* n, const char* ne) {
  // Iterative wildcard match with one backtrack point, enough for "*" and "?".
  const PatternChar* star = nullptr;
  const char* star_n = nullptr;
  while (n != ne) {
    if (p != pe && !p->literal && p->c == '?') {
      ++p;
      ++n;
    } else if (p != pe && !p->literal && p->c == '*') {
      // The star starts out matching nothing; its position is kept so that a later mismatch can
      // come back to it.
      star = p++;
      star_n = n;
    } else if (p != pe && p->c == *n) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      // The latest star takes one more character and the rest of the pattern is tried again.
      // Earlier stars need no second try, since the latest one can absorb whatever they would have
      // taken.
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p != pe && !p->literal && p->c == '*') ++p;
  // Stars left at the end match nothing, so "ab*" accepts "ab".
  return p == pe;
}

bool segment_matches(const PatternSegment& pattern, std::string_view name) {
  // A dot-file is matched only by a pattern that spells the dot.
  if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0].c != '.')) return false;
  return segment_glob(pattern.data(), pattern.data() + pattern.size(), name.data(), name.data() + name.size());
}

// Tells whether the pattern levels from pi onward match the path levels from ni onward, with none
// left over on either side.
bool segments_match(const std::vector<PatternSegment>& pat, std::size_t pi, const std::vector<std::string_view>& path,
                    std::size_t ni) {
  if (pi == pat.size()) return ni == path.size();
  if (is_globstar(pat[pi])) {
    // Zero or more levels, none of them a dot-file.
    for (std::size_t k = ni;; ++k) {
      if (segments_match(pat, pi + 1, path, k)) return true;
      if (k == path.size() || (!path[k].empty() && path[k][0] == '.')) return false;
    }
  }
  if (ni == path.size()) return false;
  return segment_matches(pat[pi], path[ni]) && segments_match(pat, pi + 1, path, ni + 1);
}

// "/a/b" becomes "", "a", "b". The empty first level marks an absolute path, and
// compile_path_pattern() produces it too, so the two lists line up.
std::vector<std::string_view> split_levels(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last level is also added.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

const std::string* placeholder_dir(std::string_view name, const ScopeDirs& dirs) {
  if (name == "APPCONFIG") return &dirs.config;
  if (name == "APPDATA") return &dirs.data;
  if (name == "APPLOCALDATA") return &dirs.local_data;
  if (name == "APPCACHE") return &dirs.cache;
  if (name == "APPLOG") return &dirs.log;
  return nullptr;
}

// Expands a leading placeholder and splits the pattern into levels. Nothing for an unknown
// placeholder or an empty directory.
std::optional<std::vector<PatternSegment>> compile_path_pattern(std::string_view pattern, const ScopeDirs& dirs) {
  std::string expanded;
  if (!pattern.empty() && pattern[0] == '$') {
    std::size_t end = 1;
    while (end < pattern.size() && std::isupper(static_cast<unsigned char>(pattern[end]))) ++end;
    const std::string* dir = placeholder_dir(pattern.substr(1, end - 1), dirs);
    if (!dir || dir->empty()) return std::nullopt;
    // The directory is literal text, so wildcard characters in its name are escaped before the
    // pattern is parsed.
    expanded = escape_glob(*dir);
    pattern.remove_prefix(end);
  }
  expanded += pattern;

  std::vector<PatternSegment> out(1);
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    char c = expanded[i];
    // A backslash at the very end has nothing to escape and is kept as an ordinary character.
    if (c == '\\' && i + 1 < expanded.size()) {
      out.back().push_back({expanded[++i], true});
    } else if (c == '/') {
      out.emplace_back();
    } else {
      out.back().push_back({c, false});
    }
  }
  // "dir/" means the same as "dir".
  if (out.size() > 1 && out.back().empty()) out.pop_back();
  return out;
}

// Matching compares text and resolves nothing, so "." and ".." levels are refused up front; a
// pattern such as "/data/.*" would otherwise accept "/data/..".
bool normal_absolute(const std::vector<std::string_view>& levels) {
  if (levels.size() < 2 || !levels[0].empty()) return false;
  // The root "/" splits into two empty levels and is the one path accepted with an empty level
  // after the first. "/data/" and "//data" are refused.
  for (std::size_t i = 1; i < levels.size(); ++i)
    if (levels[i].empty() || levels[i] == "." || levels[i] == "..") return levels.size() == 2 && levels[1].empty();
  return true;
}

bool has_control_or_space(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, bytes of non-ASCII text are negative and would pass for control
    // characters without this conversion.
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// Lower-cases the scheme (everything before the first ':').
std::string fold_scheme(std::string_view url) {
  std::string out(url);
  auto colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (std::size_t i = 0; i < colon; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

// The text is treated as a single level, so "*" also crosses "/", there is no special rule for
// dots, and a backslash is an ordinary character.
bool wildcard(std::string_view p, std::string_view s) {
  std::vector<PatternChar> pc;
  pc.reserve(p.size());
  for (char c : p) pc.push_back({c, c != '*' && c != '?'});
  return segment_glob(pc.data(), pc.data() + pc.size(), s.data(), s.data() + s.size());
}

}  // namespace

// ---- PermissionSet ----

std::string PermissionSet::key(std::string_view service, std::string_view op) {
  // The separator keeps different pairs apart: "a" with "bc" and "ab" with "c" would otherwise
  // share a key. operations() returns these joined keys.
  std::string k(service);
  k += '|';
  k += op;
  return k;
}

// Grants for the same operation add up; a later one does not replace an earlier one.
void PermissionSet::grant(std::string_view service, std::string_view op, GrantEntry entry) {
  grants_[key(service, op)].push_back(std::move(entry));
}

// Setting a number again replaces its scope. admit() looks the number up at call time, so scopes
// may be set before or after the grants that name them.
void PermissionSet::set_command_scope(int number, Scope scope) { command_scopes_[number] = std::move(scope); }

void PermissionSet::set_global_scope(std::string_view service, Scope scope) {
  global_scopes_[std::string(service)] = std::move(scope);
}

const std::vector<GrantEntry>* PermissionSet::entries(std::string_view service, std::string_view op) const {
  auto it = grants_.find(key(service, op));
  return it == grants_.end() ? nullptr : &it->second;
}

std::vector<std::string> PermissionSet::operations() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : grants_) out.push_back(k);
  return out;
}

std::optional<Admission> PermissionSet::admit(std::string_view service, std::string_view op, std::string_view window,
                                              bool local) const {
  const auto* list = entries(service, op);
  if (!list) return std::nullopt;
  Admission a;
  bool any = false;
  for (const auto& e : *list) {
    if (e.local_only && !local) continue;
    // A grant with an empty window list fits no window.
    if (std::none_of(e.windows.begin(), e.windows.end(), [&](const std::string& p) { return label_matches(p, window); }))
      continue;
    any = true;
    if (e.command_scope) {
      // A number that has no scope set adds no patterns, but the grant still admits the call.
      if (auto it = command_scopes_.find(*e.command_scope); it != command_scopes_.end()) {
        // Patterns from all fitting grants are pooled, so a deny that comes with one grant also
        // limits what another allows.
        a.allow.insert(a.allow.end(), it->second.allow.begin(), it->second.allow.end());
        a.deny.insert(a.deny.end(), it->second.deny.begin(), it->second.deny.end());
      }
    }
  }
  // No result means that no grant fits, which differs from an Admission with empty lists: there
  // the call is admitted but has no targets.
  if (!any) return std::nullopt;
  // The global scope is added once, after the loop, however many grants fitted. It widens the
  // command scopes and does not narrow them.
  if (auto it = global_scopes_.find(service); it != global_scopes_.end()) {
    a.allow.insert(a.allow.end(), it->second.allow.begin(), it->second.allow.end());
    a.deny.insert(a.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  return a;
}

// ---- matching ----

bool label_matches(std::string_view pattern, std::string_view label) { return wildcard(pattern, label); }

std::string escape_glob(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // These are the characters compile_path_pattern() treats specially within a level: "a*b"
    // becomes "a\*b". The slash is left alone because it must still separate levels.
    if (c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool path_matches(std::string_view pattern, std::string_view path, const ScopeDirs& dirs) {
  auto levels = split_levels(path);
  if (!normal_absolute(levels)) return false;
  auto compiled = compile_path_pattern(pattern, dirs);
  // A pattern whose placeholder cannot be expanded matches no path.
  if (!compiled) return false;
  return segments_match(*compiled, 0, levels, 0);
}

bool url_matches(std::string_view pattern, std::string_view url) {
  if (url.empty() || has_control_or_space(url)) return false;
  return wildcard(fold_scheme(pattern), fold_scheme(url));
}

bool path_allowed(const Admission& admission, std::string_view path, const ScopeDirs& dirs,
                  const std::vector<std::string>& extra) {
  auto matches = [&](const ScopeValue& v) { return v.kind == ScopeValue::Kind::Path && path_matches(v.pattern, path, dirs); };
  // Deny is checked first and also overrides the extra patterns. Those are patterns too, so a
  // literal path with wildcard characters must go through escape_glob() before it is passed as
  // extra.
  if (std::any_of(admission.deny.begin(), admission.deny.end(), matches)) return false;
  return std::any_of(admission.allow.begin(), admission.allow.end(), matches) ||
         std::any_of(extra.begin(), extra.end(), [&](const std::string& p) { return path_matches(p, path, dirs); });
}

bool url_allowed(const Admission& admission, std::string_view url) {
  // Path values are skipped, so one Admission can carry both kinds without a path pattern being
  // tried on a URL.
  auto matches = [&](const ScopeValue& v) { return v.kind == ScopeValue::Kind::Url && url_matches(v.pattern, url); };
  if (std::any_of(admission.deny.begin(), admission.deny.end(), matches)) return false;
  return std::any_of(admission.allow.begin(), admission.allow.end(), matches);
}

// ---- the program's grants ----

PermissionSet build_permission_set() {
  PermissionSet set;
  // Every grant made below starts from this entry, so each is limited to local callers in the
  // window labelled "main".
  const GrantEntry main_only{.local_only = true, .windows = {"main"}, .webviews = {}, .command_scope = std::nullopt};
  auto scoped = [&](int n) {
    GrantEntry e = main_only;
    e.command_scope = n;
    return e;
  };
  // Repeated entries carry no command scope, so they change what entries() lists but not what
  // admit() returns.
  auto grant_all = [&](std::string_view service, std::initializer_list<std::string_view> ops, int times = 1) {
    for (auto op : ops)
      for (int i = 0; i < times; ++i) set.grant(service, op, main_only);
  };

  constexpr int kWriteScope = 1;
  constexpr int kReadScope = 2;
  // This covers the data directory itself and all depths below it, except levels that begin with a
  // dot, which "**" does not cross.
  const ScopeValue app_data_tree{ScopeValue::Kind::Path, "$APPDATA/**"};
  set.set_command_scope(kWriteScope, {{app_data_tree}, {}});
  set.set_command_scope(kReadScope, {{app_data_tree}, {}});

  grant_all("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                    "supports_multiple_windows", "version", "shell_version"},
            2);
  grant_all("event", {"emit", "emit_to", "listen", "unlisten"});
  grant_all("window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                       "get_all_windows", "inner_position", "inner_size", "is_always_on_top", "is_closable",
                       "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                       "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
                       "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
                       "set_always_on_top", "set_fullscreen", "set_min_size", "set_position", "set_size",
                       "start_dragging", "theme", "title", "toggle_maximize", "unmaximize"});
  grant_all("window", {"internal_toggle_maximize"}, 2);
  grant_all("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  grant_all("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                     "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                     "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                     "set_text", "text"});
  grant_all("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                     "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                     "set_visible"});
  grant_all("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant_all("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  grant_all("resources", {"close"});

  // File system: reads and writes each carry the data-tree scope; some are granted a second
  // time without a command scope.
  for (auto op : {"copy_file", "create", "ftruncate", "mkdir", "remove", "rename", "truncate", "write", "write_file",
                  "write_text_file"})
    set.grant("fs", op, scoped(kWriteScope));
  for (auto op : {"exists", "fstat", "lstat", "open", "read", "read_dir", "read_file", "read_text_file",
                  "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "unwatch", "watch"})
    set.grant("fs", op, scoped(kReadScope));
  // These operations now have two entries each. admit() merges both, so the plain entry neither
  // adds paths nor lifts the scope of the other.
  for (auto op : {"exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
                  "mkdir"})
    set.grant("fs", op, main_only);
  // This list joins the Admission of each fs operation, writes included, so "mkdir" also carries
  // the configuration, cache and log patterns and not just the data tree.
  Scope fs_scope;
  for (auto p : {"$APPDATA/**", "$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                 "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*",
                 // Configuration and data are two directories here, not one: keep the same files reachable.
                 "$APPCONFIG/**"})
    fs_scope.allow.push_back({ScopeValue::Kind::Path, p});
  set.set_global_scope("fs", fs_scope);

  grant_all("dialog", {"message", "open", "save"});
  grant_all("clipboard", {"write_text"});
  grant_all("process", {"restart"});
  grant_all("os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"});
  grant_all("opener", {"open_path", "open_url", "reveal_item_in_dir"});
  // The scope holds only URL patterns, which path_allowed() skips. For "open_path" and
  // "reveal_item_in_dir" a path can therefore pass that check only through the extra patterns.
  Scope opener_scope;
  for (auto p : {"mailto:*", "tel:*", "http://*", "https://*"}) opener_scope.allow.push_back({ScopeValue::Kind::Url, p});
  set.set_global_scope("opener", opener_scope);
  grant_all("log", {"log"});
  grant_all("updater", {"check", "download", "download_and_install"}, 2);
  grant_all("updater", {"install"});
  grant_all("webdriver", {"execute", "get_active_window_label", "get_window_states", "log_frontend"});
  grant_all("haptics", {"impact_feedback", "notification_feedback", "selection_feedback", "vibrate"});
  // The shell service is registered but none of its operations is granted.
  return set;
}

}  // namespace app_lib::context
