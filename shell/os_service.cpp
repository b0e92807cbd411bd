// The os service: the operating system's type, version, architecture and locale.
#include "shell/services.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace app_lib::shell {
namespace {

// The second file is read only when the first is missing or yields no value, since a stream that
// failed to open ends the loop at once.
std::optional<std::string> os_release_version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("VERSION_ID=")) continue;
      std::string v = line.substr(11);
      // Strips one matching pair of quotes: "24.04" in quotes becomes 24.04. The size test keeps a
      // lone quote from counting as both ends, and an empty pair leaves nothing, so the search
      // goes on.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
      if (!v.empty()) return v;
    }
  }
  return std::nullopt;
}

// "de_DE.UTF-8@euro" -> "de-DE"; nothing for the C locale.
std::optional<std::string> bcp47_locale() {
  // The first variable that is set and not empty decides alone: with LC_ALL=C the result is
  // nothing, even if LANG is de_DE.UTF-8.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    s = s.substr(0, s.find_first_of(".@"));
    if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
  }
  return std::nullopt;
}

}  // namespace

void add_os_service(ServiceTable& t) {
  // Each handler owns its value, while the table reference is used only during registration.
  auto fixed = [&t](const char* op, Json value) {
    t.add_sync("os", op, [value = std::move(value)](const ServiceCall&) -> ServiceResult { return value; });
  };
  fixed("os_type", "linux");
  fixed("platform", "linux");
  fixed("family", "unix");
  fixed("exe_extension", "");
  t.add_sync("os", "arch", [](const ServiceCall&) -> ServiceResult {
    utsname u{};
    if (::uname(&u) != 0) return std::string("unknown");
    return std::string(u.machine);
  });
  t.add_sync("os", "version", [](const ServiceCall&) -> ServiceResult {
    if (auto v = os_release_version()) return *v;
    // Without a VERSION_ID the kernel release stands in for the version.
    utsname u{};
    if (::uname(&u) != 0) return std::string("unknown");
    return std::string(u.release);
  });
  t.add_sync("os", "locale", [](const ServiceCall&) -> ServiceResult {
    auto l = bcp47_locale();
    return l ? Json(*l) : Json(nullptr);
  });
}

}  // namespace app_lib::shell
