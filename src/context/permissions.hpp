#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::context {

// One allowed or denied value of a scope: a path pattern for the file service, a URL pattern
// for the opener.
struct ScopeValue {
  enum class Kind { Path, Url };
  Kind kind;
  std::string pattern;
  bool operator==(const ScopeValue&) const = default;
};

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// One grant of a service operation.
struct GrantEntry {
  bool local_only = true;            // pages of the application itself; never remote pages
  std::vector<std::string> windows;  // glob patterns over the calling window's label
  std::vector<std::string> webviews;
  std::optional<int> command_scope;
};

// The scopes an admitted call carries to its service: those of every applicable entry plus the
// service's global scope. The service checks its path or URL argument against them.
struct Admission {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// Service operations granted per window, with their path and URL scopes. The program's own
// commands are not in the set: the shell never looks them up here.
class PermissionSet {
 public:
  void grant(std::string_view service, std::string_view op, GrantEntry entry);
  void set_command_scope(int number, Scope scope);
  void set_global_scope(std::string_view service, Scope scope);

  // Nothing when no entry applies to a call from this window.
  std::optional<Admission> admit(std::string_view service, std::string_view op, std::string_view window,
                                 bool local = true) const;

  const std::vector<GrantEntry>* entries(std::string_view service, std::string_view op) const;
  std::vector<std::string> operations() const;  // "service|op"

 private:
  static std::string key(std::string_view service, std::string_view op);
  std::map<std::string, std::vector<GrantEntry>, std::less<>> grants_;
  std::map<int, Scope> command_scopes_;
  std::map<std::string, Scope, std::less<>> global_scopes_;
};

// The permission set of this program.
PermissionSet build_permission_set();

// ---- matching ----

// Window patterns: "*" any run of characters, "?" one character.
bool label_matches(std::string_view pattern, std::string_view label);

// What the scope placeholders stand for: "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
// "$APPLOG". Absolute, lexically normal paths.
struct ScopeDirs {
  std::string config;
  std::string data;
  std::string local_data;
  std::string cache;
  std::string log;
};

// Whether an absolute, lexically normal path matches a path pattern. "*" matches within one
// level and "**" any number of levels; neither matches a name that begins with a dot unless
// the pattern spells the dot. A bare placeholder matches the directory itself. Text that a
// placeholder stands for is taken literally. A pattern with an unknown placeholder matches
// nothing.
bool path_matches(std::string_view pattern, std::string_view path, const ScopeDirs& dirs);

// "*" in a URL pattern matches any run of characters. The scheme is compared without regard
// to case; URLs holding whitespace or control characters match nothing.
bool url_matches(std::string_view pattern, std::string_view url);

// A pattern that matches exactly this path ("*", "?" and "\\" in it taken literally).
std::string escape_glob(std::string_view path);

// Accepted when some allowed value of the admission (or one of `extra`, patterns granted at
// run time) matches and no denied value does.
bool path_allowed(const Admission& admission, std::string_view path, const ScopeDirs& dirs,
                  const std::vector<std::string>& extra = {});
bool url_allowed(const Admission& admission, std::string_view url);

}  // namespace app_lib::context
