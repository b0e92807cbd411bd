#pragma once
// The updater service: checks the release manifest against the running version, downloads the
// offered package while reporting progress, verifies its signature against the trusted key, and
// installs it in place of the running executable. `Updater` holds the one offer found last and
// its verified package; `add_updater_service` puts its operations into the shell's table and
// runs each on a worker thread of its own, so the window never waits on the network.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/service.hpp"
#include "shell/updater/https_fetch.hpp"
#include "shell/updater/release_manifest.hpp"

namespace app_lib::shell {

using namespace std::chrono_literals;

// Download progress reaches the calling window as this event, payload
// {"rid", "event": "Started" | "Progress" | "Finished", "data"}.
inline constexpr std::string_view kUpdaterProgressEvent = "updater://progress";

// An executable of some tens of MiB; far more than that is not a package of ours.
inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;
// Progress events are summed over this long, so a fast link does not flood the page.
inline constexpr std::chrono::milliseconds kProgressInterval = 100ms;

struct UpdaterSettings {
  std::string current_version;
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file
  std::filesystem::path executable;    // the file an install replaces
  std::filesystem::path download_dir;  // holds the package (unnamed) between download and install
  TrustSettings trust;
  std::string user_agent = "ovtools";
  std::string target = std::string(kUpdateTarget);
  FetchLimits manifest_limits{kMaxManifestBytes, 15s, 30s, 15s};
  FetchLimits package_limits{kMaxPackageBytes, 15s, 30min, 60s};
};

// Whether a package signature's trusted comment names the release it was made for: among its
// words (separated by spaces or tabs) are "version:" followed by exactly the manifest's version
// (without a leading "v") and "file:" followed by exactly the package's file name (the last
// segment of its address's path), as in "timestamp:1792224000\tfile:ovtools-26.10.17\tversion:26.10.17".
bool trusted_comment_names(std::string_view comment, std::string_view version, std::string_view file);

struct UpdateOffer {
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::string body;
  nlohmann::ordered_json raw;
};
// {rid, currentVersion, version, date, body, rawJson}
nlohmann::ordered_json offer_json(const UpdateOffer& offer);

class Updater {
 public:
  // {"event": ..., "data": ...}
  using Progress = std::function<void(const nlohmann::ordered_json& event)>;

  explicit Updater(UpdaterSettings settings, Fetch fetch = https_fetch);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The offer when the manifest names a newer version than the running one, else none. A new
  // offer replaces the kept one (and its downloaded package).
  std::expected<std::optional<UpdateOffer>, std::string> check();
  // Downloads and verifies the offer's package; a package whose signature does not verify is
  // dropped at once.
  std::expected<void, std::string> download(std::uint64_t rid, const Progress& progress);
  std::expected<void, std::string> install(std::uint64_t rid);
  // Ends running transfers; later ones end at once.
  void cancel() { cancelled_ = true; }

  const UpdaterSettings& settings() const { return settings_; }

 private:
  struct Kept {
    UpdateOffer offer;
    ReleaseManifest manifest;
    int package_fd = -1;
    bool downloading = false;
  };
  void drop_package(Kept& k);

  UpdaterSettings settings_;
  Fetch fetch_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::optional<Kept> kept_;
  std::uint64_t next_rid_ = 1;
};

// Sends an event with its payload to one window; callable from any thread.
using EmitToWindow = std::function<void(std::string_view event, const nlohmann::ordered_json& payload, const std::string& window)>;

// check, download, install and download_and_install of the "updater" service. The table's
// copies share the updater; the last one to go cancels what runs and waits for it.
void add_updater_service(ServiceTable& table, std::shared_ptr<Updater> updater, EmitToWindow emit);

}  // namespace app_lib::shell
