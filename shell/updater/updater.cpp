/*
 * Carries an update from check to installed program, with `kept_` as the state the steps share.
 * `check` stores an offer under a fresh `rid`, `download` attaches a verified package to it as an
 * open descriptor, and `install` puts that package in the executable's place and clears the offer.
 * The later steps must name the current `rid`, so a newer offer makes older ids useless. `mutex_`
 * guards `kept_` but is not held during transfers, which is why `download` looks at the offer
 * again when it ends.
 */
#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/updater/atomic_replace.hpp"
#include "shell/updater/minisign.hpp"

namespace app_lib::shell {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kTarget = "app_lib::shell";

// An unnamed file in dir: nothing is left behind whatever happens to the process.
std::expected<int, std::string> unnamed_file(const std::filesystem::path& dir) {
  // The error code is not examined here: if the directory cannot be made, opening a file in it
  // fails below and that error is reported.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without unnamed files: a named one, unlinked at once.
  std::string path = (dir / "ovtools-update-XXXXXX").string();
  // `mkostemp` writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot keep the package in {}: {}", dir.string(), std::strerror(errno)));
  ::unlink(name.data());
  return fd;
}

// The last segment of the package address's path: what the signer named the file.
std::string_view package_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return url.substr(url.rfind('/') + 1);
}

}  // namespace

// Takes the comment apart word by word; both words must be found, in either order. The rest of a
// word is compared whole, so "version:26.10.170" does not match 26.10.17.
bool trusted_comment_names(std::string_view comment, std::string_view version, std::string_view file) {
  bool has_version = false, has_file = false;
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto word = comment.substr(0, comment.find_first_of(" \t"));
    comment.remove_prefix(word.size());
    if (word.starts_with("version:") && word.substr(8) == version) has_version = true;
    if (word.starts_with("file:") && word.substr(5) == file) has_file = true;
  }
  return has_version && has_file;
}

Json offer_json(const UpdateOffer& o) {
  Json j = Json::object();
  j["rid"] = o.rid;
  j["currentVersion"] = o.current_version;
  j["version"] = o.version;
  j["date"] = o.date ? Json(*o.date) : Json(nullptr);
  j["body"] = o.body;
  j["rawJson"] = o.raw;
  return j;
}

Updater::Updater(UpdaterSettings settings, Fetch fetch) : settings_(std::move(settings)), fetch_(std::move(fetch)) {}

Updater::~Updater() {
  if (kept_) drop_package(*kept_);
}

// Resetting the descriptor to -1 makes a second call harmless and marks the offer as having no
// package.
void Updater::drop_package(Kept& k) {
  if (k.package_fd >= 0) ::close(k.package_fd);
  k.package_fd = -1;
}

std::expected<std::optional<UpdateOffer>, std::string> Updater::check() {
  auto current = context::SemVer::parse(settings_.current_version);
  if (!current) return std::unexpected(fmt::format("the running version \"{}\" is not a semantic version", settings_.current_version));
  if (settings_.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));

  std::string failures;
  // Endpoints are tried in order, and the first one with a readable manifest decides. If it offers
  // nothing newer the check ends there, without asking the rest. Failures are collected and
  // returned only when no endpoint could be read.
  for (const auto& endpoint : settings_.endpoints) {
    std::string text;
    FetchSink sink;
    sink.data = [&text](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
      text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return {};
    };
    FetchRequest request{endpoint, settings_.manifest_limits, settings_.trust, settings_.user_agent, &cancelled_};
    // An endpoint that is not https is never fetched; it counts as one more failure and the loop
    // moves on.
    auto fetched = is_https_url(endpoint) ? fetch_(request, sink)
                                          : std::unexpected(std::string("the endpoint is not an https address"));
    std::expected<ReleaseManifest, std::string> manifest =
        fetched ? parse_release_manifest(text, settings_.target) : std::unexpected(fetched.error());
    if (!manifest) {
      if (!failures.empty()) failures += "; ";
      failures += fmt::format("{}: {}", endpoint, manifest.error());
      continue;
    }
    // An equal or older version ends here, and an offer kept from an earlier check stays in place.
    if (!(manifest->version > *current)) {
      base::log::info(kTarget, "update check: {} offers {}, running {}: up to date", endpoint, manifest->version_text,
                      settings_.current_version);
      return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (kept_) drop_package(*kept_);
    Kept k;
    // Each offer takes a new id, even for the same version: after two checks that find 26.10.17,
    // ids 1 and 2 were given out and only 2 is accepted.
    k.offer = {next_rid_++, settings_.current_version, manifest->version_text, manifest->pub_date, manifest->notes, manifest->raw};
    k.manifest = std::move(*manifest);
    kept_ = std::move(k);
    base::log::info(kTarget, "update check: {} offers {}, running {}", endpoint, kept_->offer.version, settings_.current_version);
    return kept_->offer;
  }
  return std::unexpected(fmt::format("cannot read the release manifest from {}", failures));
}

std::expected<void, std::string> Updater::download(std::uint64_t rid, const Progress& progress) {
  ReleaseManifest manifest;
  {
    std::lock_guard lock(mutex_);
    if (!kept_ || kept_->offer.rid != rid) return std::unexpected(std::string("this update is no longer known: check again"));
    if (kept_->downloading) return std::unexpected(std::string("this update is downloading already"));
    // A copy, because `check` may replace `kept_` while the transfer runs without the lock.
    manifest = kept_->manifest;
    kept_->downloading = true;
  }
  // Ends the download in the shared state and takes over `fd`: it is stored if the offer is still
  // the same one, and closed if not. With -1 it only clears the `downloading` mark, so a package
  // from an earlier successful download stays. It takes `mutex_` itself and must not be called
  // with the lock held.
  auto done = [this, rid](int fd) {
    std::lock_guard lock(mutex_);
    if (kept_ && kept_->offer.rid == rid) {
      kept_->downloading = false;
      if (fd >= 0) {
        drop_package(*kept_);
        kept_->package_fd = fd;
        return true;
      }
    }
    if (fd >= 0) ::close(fd);
    return false;
  };

  // Once `downloading` is set, failures go through here; a plain return would leave the mark set
  // and block further downloads of this offer.
  auto fail = [&done](std::string text) -> std::expected<void, std::string> {
    done(-1);
    return std::unexpected(std::move(text));
  };

  auto key = minisign::parse_public_key_setting(settings_.pubkey);
  if (!key) return fail(fmt::format("the trusted update key is unusable: {}", key.error()));
  auto signature = minisign::parse_signature_setting(manifest.signature);
  if (!signature) return fail(fmt::format("the update's signature is unusable: {}", signature.error()));
  // A package signed for another version (an older one offered under a newer number) or as
  // another file is refused before a byte of it is fetched.
  const auto file = package_file_name(manifest.url);
  // The comment's own signature is checked first, and only then are its words compared with the
  // manifest.
  auto comment = minisign::verify_trusted_comment(*key, *signature);
  if (comment && !trusted_comment_names(signature->trusted_comment, manifest.version_text, file))
    comment = std::unexpected(fmt::format("its signature was not made for version {} as file {}",
                                          manifest.version_text, file));
  if (!comment) {
    base::log::warn(kTarget, "update {} refused: {}", manifest.version_text, comment.error());
    return fail(fmt::format("The update was refused: {}. Nothing was installed.", comment.error()));
  }
  // From here on, a failure before `done` takes the descriptor has to close it as well.
  auto fd = unnamed_file(settings_.download_dir);
  if (!fd) return fail(fd.error());

  minisign::Verifier verifier(*key, *signature);
  std::uint64_t pending = 0;
  auto last = std::chrono::steady_clock::now();
  // Reports the bytes gathered since the last event and restarts the interval. Chunks of 1000
  // bytes arriving 50 and 110 ms after the last event give one event with a `chunkLength` of 2000.
  auto flush = [&] {
    if (pending == 0) return;
    progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
    pending = 0;
    last = std::chrono::steady_clock::now();
  };
  FetchSink sink;
  sink.started = [&](std::optional<std::uint64_t> length) {
    progress(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  };
  // The file and the verifier get the same bytes in the same order, so the verdict of `finish`
  // applies to what the file holds.
  sink.data = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
    if (!write_all(*fd, bytes.data(), bytes.size())) return std::unexpected(fmt::format("cannot keep the package: {}", std::strerror(errno)));
    verifier.update(bytes);
    pending += bytes.size();
    if (std::chrono::steady_clock::now() - last >= kProgressInterval) flush();
    return {};
  };
  FetchRequest request{manifest.url, settings_.package_limits, settings_.trust, settings_.user_agent, &cancelled_};
  auto fetched = fetch_(request, sink);
  if (!fetched) {
    ::close(*fd);
    return fail(fmt::format("cannot download {}: {}", manifest.url, fetched.error()));
  }
  // Sends what came in after the last interval, so the chunk lengths add up to the whole package.
  flush();
  // This event means that the transfer has ended, not that the package was accepted; the signature
  // is judged next.
  progress(Json{{"event", "Finished"}});
  if (auto verified = verifier.finish(); !verified) {
    ::close(*fd);
    base::log::warn(kTarget, "update {} refused: {}", manifest.version_text, verified.error());
    return fail(fmt::format("The update was refused: {}. Nothing was installed.", verified.error()));
  }
  // `done` owns the descriptor from this call on, so there is no close on this path even when it
  // returns false.
  if (!done(*fd)) return std::unexpected(std::string("this update was replaced by a newer check: check again"));
  base::log::info(kTarget, "update {} downloaded and verified", manifest.version_text);
  return {};
}

std::expected<void, std::string> Updater::install(std::uint64_t rid) {
  // The lock is held through the replacement, so no check or finishing download can close or swap
  // the package meanwhile.
  std::lock_guard lock(mutex_);
  if (!kept_ || kept_->offer.rid != rid) return std::unexpected(std::string("this update is no longer known: check again"));
  if (kept_->downloading || kept_->package_fd < 0) return std::unexpected(std::string("this update has not been downloaded"));
  if (settings_.executable.empty()) return std::unexpected(std::string("the running executable's path is unknown"));
  // Checked again where it counts: nothing but a newer version replaces the program.
  auto current = context::SemVer::parse(settings_.current_version);
  if (!current || !(kept_->manifest.version > *current))
    return std::unexpected(fmt::format("cannot install the update: {} is not newer than the running {}",
                                       kept_->offer.version, settings_.current_version));
  // On failure the offer and its package are kept, so `install` can be called again with the same
  // `rid`.
  if (auto r = replace_file_atomically(settings_.executable, kept_->package_fd); !r)
    return std::unexpected(fmt::format("cannot install the update: {}", r.error()));
  base::log::info(kTarget, "update {} installed over {}", kept_->offer.version, settings_.executable.string());
  drop_package(*kept_);
  kept_.reset();
  return {};
}

}  // namespace app_lib::shell
