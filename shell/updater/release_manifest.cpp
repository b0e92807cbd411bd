/*
 * Turns manifest text into a `ReleaseManifest`, or into an error that can be shown as it stands.
 * The JSON is parsed under size and depth limits, then the version, the optional texts and the
 * package entry are read in that order, and the first problem ends the read. `string_field` serves
 * the required texts, and `is_https_url` decides whether the package address is acceptable.
 */
#include "shell/updater/release_manifest.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/bounded_json.hpp"

namespace app_lib::shell {
namespace {

using Json = nlohmann::ordered_json;

// A missing key, a value of another type and an empty string all give the same error. `where` is
// appended as it is, so it brings its own leading space: " for linux-x86_64" gives "no `url` for
// linux-x86_64".
std::expected<std::string, std::string> string_field(const Json& obj, std::string_view key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::unexpected(fmt::format("the release manifest has no `{}`{}", key, where));
  return it->get<std::string>();
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  // An address that is the scheme alone names no host. This check also keeps `std::equal` from
  // reading past the end of a shorter `url`.
  if (url.size() <= scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text, std::string_view target) {
  auto parsed = base::parse_bounded_json(text, {kMaxManifestBytes, kMaxManifestDepth});
  if (!parsed) return std::unexpected(fmt::format("the release manifest is not valid JSON: {}", parsed.error().detail));
  Json& doc = parsed->value;
  if (!doc.is_object()) return std::unexpected(std::string("the release manifest is not a JSON object"));

  ReleaseManifest m;
  auto version = string_field(doc, "version", "");
  if (!version) return std::unexpected(version.error());
  m.version_text = *version;
  // One leading letter goes, so "v26.10.16" becomes "26.10.16". The error below quotes the text as
  // it was offered.
  if (m.version_text.starts_with('v') || m.version_text.starts_with('V')) m.version_text.erase(0, 1);
  auto semver = context::SemVer::parse(m.version_text);
  if (!semver) return std::unexpected(fmt::format("the release manifest's version \"{}\" is not a semantic version", *version));
  m.version = *semver;

  if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("the release manifest's `notes` is not a text"));
    m.notes = it->get<std::string>();
  }
  if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("the release manifest's `pub_date` is not a text"));
    m.pub_date = it->get<std::string>();
  }

  // `package` points into `doc`: at the document itself, or at the target's entry once `platforms`
  // is present and not null. A `platforms` object without the target is an error, even if the top
  // level has a `url`.
  const Json* package = &doc;
  std::string where;
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return std::unexpected(std::string("the release manifest's `platforms` is not an object"));
    auto entry = platforms->find(target);
    if (entry == platforms->end() || !entry->is_object())
      return std::unexpected(fmt::format("the release manifest offers no package for {}", target));
    package = &*entry;
    where = fmt::format(" for {}", target);
  }
  auto url = string_field(*package, "url", where);
  if (!url) return std::unexpected(url.error());
  if (!is_https_url(*url)) return std::unexpected(fmt::format("the package address \"{}\" is not an https address", *url));
  auto signature = string_field(*package, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  // This comes last because `package` points into `doc` until the signature has been read.
  m.raw = std::move(doc);
  return m;
}

}  // namespace app_lib::shell
