// Node-style lexical path operations on "/"-separated texts.
#include "shell/services.hpp"

namespace app_lib::shell {
namespace fs = std::filesystem;

namespace pathops {

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// A later part that starts with a slash does not restart the path, unlike in resolve: "a" and "/b"
// become "a//b" and then "a/b". With no parts, or empty ones alone, the result is ".".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

// An absolute part throws away all that came before it: from "/w", the parts "a", "/b", "c" go
// through "/w/a" and "/b" to "/b/c".
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string acc(cwd);
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (p.front() == '/')
      acc = p;
    else
      acc += "/" + p;
  }
  return normalize(acc.empty() ? "/" : acc);
}

namespace {
std::string_view strip_trailing(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}
}  // namespace

std::string dirname(std::string_view path) {
  std::string_view p = strip_trailing(path);
  if (p.empty()) return ".";
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // Stripping again handles repeated slashes: "a//b" is cut to "a/" and then to "a".
  return std::string(strip_trailing(p.substr(0, slash)));
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view p = strip_trailing(path);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // A name equal to the extension stays whole: ".txt" without ".txt" is still ".txt", while
  // "a.txt" becomes "a".
  if (!ext.empty() && name != ext && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".bashrc" gives "", "a.tar.gz" gives
  // ".gz".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

}  // namespace pathops

}  // namespace app_lib::shell
