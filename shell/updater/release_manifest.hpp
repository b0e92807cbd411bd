#pragma once
// The release manifest the update endpoint serves: the offered version, its notes and date, and
// where this platform's package lies with its signature. Read from outside text under limits.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/app_config.hpp"

namespace app_lib::shell {

// The manifest key of the packages this build can install.
#if defined(__x86_64__)
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdateTarget = "linux-aarch64";
#else
inline constexpr std::string_view kUpdateTarget = "linux-unknown";
#endif

// A manifest is a small JSON file; these bound what a hostile endpoint can make us hold.
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;
inline constexpr std::size_t kMaxManifestDepth = 16;

struct ReleaseManifest {
  std::string version_text;  // as offered, without a leading "v"
  context::SemVer version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package, always https
  std::string signature;  // Base64 of the minisign signature file
  nlohmann::ordered_json raw;
};

// Reads {version, notes, pub_date, platforms: {<target>: {signature, url}}}, or the same with
// signature and url at the top level when there is no platforms entry.
std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text,
                                                                   std::string_view target = kUpdateTarget);

// True for an absolute "https://" address (the scheme in any case).
bool is_https_url(std::string_view url);

}  // namespace app_lib::shell
