/*
 * Drives an updater through check, download and install against an in-memory server and a
 * throwaway executable, then repeats the flow through the service table. A check yields an offer
 * whose rid must be passed to the download and then to the install, so the tests keep that order
 * or break it deliberately. Packages are signed with a key made per test, and each outcome is
 * judged by the returned error, the progress events and the bytes left in the executable. Nothing
 * touches the network.
 */
#include "shell/updater/updater.hpp"

#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/updater/test_signer.hpp"

namespace app_lib::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::TestSigner;

constexpr const char* kManifestUrl = "https://releases.test/latest.json";
constexpr const char* kPackageUrl = "https://releases.test/ovtools";

// Serves texts by address; an address it does not know fails like a refused connection.
struct FakeServer {
  std::map<std::string, std::string> files;
  // Looked up before `files`, so an entry here hides a text served under the same address until it
  // is removed.
  std::map<std::string, std::string> failures;
  // Every requested address in order, including the ones that then fail.
  std::vector<std::string> asked;
  // When false the sink is told of no length, as with a response that doesn't declare its size.
  bool announce_length = true;

  // The closure holds `this`, so the server must stay in place for as long as the updater uses it.
  // In return, changes to the maps made after the updater was built take effect at its next
  // request.
  Fetch fetch() {
    return [this](const FetchRequest& r, FetchSink& sink) -> std::expected<void, std::string> {
      asked.push_back(r.url);
      if (auto f = failures.find(r.url); f != failures.end()) return std::unexpected(f->second);
      auto it = files.find(r.url);
      if (it == files.end()) return std::unexpected(std::string("Couldn't connect to server"));
      const std::string& body = it->second;
      if (sink.started) sink.started(announce_length ? std::optional<std::uint64_t>(body.size()) : std::nullopt);
      // Hands the body over in pieces of at most 1000 bytes: 2500 bytes arrive as 1000, 1000 and
      // 500. An empty body never reaches `data`.
      for (std::size_t at = 0; at < body.size(); at += 1000) {
        auto piece = std::string_view(body).substr(at, 1000);
        // An error from the sink ends the transfer and becomes the result of the fetch.
        if (auto w = sink.data({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}); !w) return w;
      }
      return {};
    };
  }
};

// One installation in its own temporary directory. `updater` is declared last and so destroyed
// first, while the `server` its fetch points to still exists.
struct Rig {
  TestSigner key;
  FakeServer server;
  fs::path dir;
  fs::path exe;
  std::unique_ptr<Updater> updater;

  Rig() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable string.
    std::string t = (fs::temp_directory_path() / "ovtools-updater-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    exe = dir / "ovtools";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything reads the file.
    std::ofstream(exe) << "old executable";
    // Mode 0700, which the install test expects to find again on the replaced file.
    fs::permissions(exe, fs::perms::owner_all);
    UpdaterSettings s;
    s.current_version = "26.10.16-951";
    s.endpoints = {kManifestUrl};
    // Trusts this rig's key, so what `key` signs verifies and what a fresh TestSigner signs does
    // not.
    s.pubkey = key.public_key_setting();
    s.executable = exe;
    s.download_dir = dir / "cache";
    updater = std::make_unique<Updater>(std::move(s), server.fetch());
  }
  ~Rig() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Publishes a manifest and its package, replacing the previous pair. The signature is passed
  // separately and not checked here, so a test can pair a package with one that doesn't fit it.
  void offer(const std::string& version, const std::string& package, const std::string& signature) {
    Json m = {{"version", version},
              {"notes", "## New\n- **fast**"},
              {"pub_date", "2026-10-17T08:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"signature", signature}, {"url", kPackageUrl}}}}}};
    server.files[kManifestUrl] = m.dump();
    server.files[kPackageUrl] = package;
  }
  std::string exe_contents() const {
    std::ostringstream o;
    o << std::ifstream(exe).rdbuf();
    return o.str();
  }
};

TEST(Updater, OffersOnlyNewerVersions) {
  struct Case {
    const char* offered;
    bool newer;
  };
  // The running version is a pre-release of 26.10.16, so the release 26.10.16 is newer.
  for (const Case& c : {Case{"26.10.17", true}, Case{"26.10.16", true}, Case{"v26.10.16-952", true},
                        Case{"26.10.16-951", false}, Case{"26.10.16-950", false}, Case{"26.10.15", false}}) {
    Rig rig;
    // The signature is junk, yet check() still succeeds: signatures only matter once a package is
    // downloaded.
    rig.offer(c.offered, "pkg", "c2ln");
    auto r = rig.updater->check();
    // A check has three outcomes: an error, success without an offer, and success with one. Being
    // up to date is the second, not an error.
    ASSERT_TRUE(r) << c.offered << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.newer) << c.offered;
    if (*r) {
      Json j = offer_json(**r);
      EXPECT_EQ(j["currentVersion"], "26.10.16-951");
      // A leading `v` is dropped from the reported version, so "v26.10.16-952" becomes
      // "26.10.16-952", while `rawJson` below keeps the manifest's own spelling.
      EXPECT_EQ(j["version"], std::string(c.offered).substr(c.offered[0] == 'v' ? 1 : 0));
      EXPECT_EQ(j["date"], "2026-10-17T08:00:00Z");
      EXPECT_EQ(j["body"], "## New\n- **fast**");
      EXPECT_EQ(j["rawJson"]["version"], c.offered);
    }
  }
}

TEST(Updater, CheckFailuresNameTheEndpoint) {
  Rig rig;
  auto r = rig.updater->check();  // nothing served
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string("cannot read the release manifest from ") + kManifestUrl + ": Couldn't connect to server");

  // Readable JSON this time, but without a package address, so the failure comes from the content
  // and not from the transfer.
  rig.server.files[kManifestUrl] = R"({"version":"26.10.17"})";
  r = rig.updater->check();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("no `url`"), std::string::npos) << r.error();
}

TEST(Updater, PlainHttpEndpointIsNeverAsked) {
  TestSigner key;
  FakeServer server;
  UpdaterSettings s;
  s.current_version = "1.0.0";
  s.endpoints = {"http://releases.test/latest.json"};
  Updater u(s, server.fetch());
  auto r = u.check();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not an https address"), std::string::npos) << r.error();
  // The error alone could come from a failed request; the empty list proves the address was
  // refused before any fetch.
  EXPECT_TRUE(server.asked.empty());
}

TEST(Updater, DownloadsVerifiesAndInstallsWithProgress) {
  for (bool length : {true, false}) {
    Rig rig;
    rig.server.announce_length = length;
    // Large enough to cross the server's piece size many times: 25 pieces of 1000 bytes.
    const std::string package(25000, 'N');
    rig.offer("26.10.17", package, rig.key.signature_setting(package));
    auto offer = rig.updater->check();
    ASSERT_TRUE(offer && *offer);
    std::vector<Json> events;
    auto d = rig.updater->download((*offer)->rid, [&](const Json& e) { events.push_back(e); });
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(rig.exe_contents(), "old executable");  // downloading installs nothing

    // At the least Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], length ? Json(package.size()) : Json(nullptr));
    EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
    std::uint64_t sum = 0;
    // Skips the first and last events. Writing `i + 1 < size` avoids subtracting from an unsigned
    // size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    // Only the total is fixed, so the updater may split or join pieces as it likes.
    EXPECT_EQ(sum, package.size());

    ASSERT_TRUE(rig.updater->install((*offer)->rid));
    EXPECT_EQ(rig.exe_contents(), package);
    EXPECT_EQ(fs::status(rig.exe).permissions() & fs::perms::all, fs::perms::owner_all);
    // The package was handed over; a second install has nothing to install.
    EXPECT_FALSE(rig.updater->install((*offer)->rid));
  }
}

TEST(Updater, APackageThatDoesNotVerifyIsNeverInstalled) {
  const std::string package = "new executable";
  struct Case {
    const char* name;
    // A function, because most cases must sign with the key of the rig that is created later,
    // inside the loop.
    std::function<std::string(Rig&)> signature;
    // What the server sends, which may differ from what was signed: the tampered case signs
    // `package` and serves it with one more byte.
    std::string served;
    const char* error;
  };
  const Case cases[] = {
      {"tampered", [&](Rig& r) { return r.key.signature_setting(package); }, package + "?", "does not match its contents"},
      {"another key", [&](Rig&) { return TestSigner().signature_setting(package); }, package, "not with the trusted key"},
      {"not a signature", [](Rig&) { return std::string("c2ln"); }, package, "signature is unusable"},
      {"legacy form", [&](Rig& r) { return testing::to_base64(r.key.signature_file(package, false)); }, package,
       "legacy form"},
      // A genuine package of an older release offered under the newer number.
      {"signed for another version", [&](Rig& r) { return r.key.signature_setting(package, "26.10.15"); }, package,
       "not made for version 26.10.17 as file ovtools"},
      {"signed as another file", [&](Rig& r) { return r.key.signature_setting(package, "26.10.17", "ovtools-cli"); },
       package, "not made for version 26.10.17 as file ovtools"},
      {"comment names neither", [&](Rig& r) {
         // Names the right file but no version, so a valid signature alone doesn't tie the package
         // to the offered release.
         return testing::to_base64(r.key.signature_file(package, true, std::string("timestamp:1700000000\tfile:ovtools")));
       }, package, "not made for version"},
      {"no trusted comment", [&](Rig& r) { return testing::to_base64(r.key.signature_file(package, true, std::nullopt)); },
       package, "no trusted comment"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.offer("26.10.17", c.served, c.signature(rig));
    auto offer = rig.updater->check();
    ASSERT_TRUE(offer && *offer) << c.name;
    auto d = rig.updater->download((*offer)->rid, [](const Json&) {});
    ASSERT_FALSE(d) << c.name;
    EXPECT_NE(d.error().find(c.error), std::string::npos) << c.name << ": " << d.error();
    // A rejected package must leave nothing behind that an install could pick up.
    auto i = rig.updater->install((*offer)->rid);
    ASSERT_FALSE(i) << c.name;
    EXPECT_EQ(i.error(), "this update has not been downloaded");
    EXPECT_EQ(rig.exe_contents(), "old executable") << c.name;
  }
}

// Words are whole: a version or file that only begins or ends like the release's does not count.
TEST(Updater, TrustedCommentNamesTheReleaseByWholeWords) {
  struct Case {
    const char* comment;
    bool names;
  } cases[] = {
      {"timestamp:1700000000\tfile:ovtools\tversion:26.10.17", true},
      {"version:26.10.17 file:ovtools", true},
      {"timestamp:1\tfile:ovtools\tversion:26.10.17-rc1", false},
      {"timestamp:1\tfile:ovtools\tversion:126.10.17", false},
      {"timestamp:1\tfile:ovtools.old\tversion:26.10.17", false},
      {"timestamp:1\tfile:ovtools\tv26.10.17", false},
      {"file:ovtools", false},
      {"", false},
  };
  // In "version:126.10.17" the wanted "26.10.17" is present from the second digit on, so a plain
  // substring search would wrongly accept it.
  for (const auto& c : cases) EXPECT_EQ(trusted_comment_names(c.comment, "26.10.17", "ovtools"), c.names) << c.comment;
}

TEST(Updater, AFailedDownloadKeepsTheOfferForARetry) {
  Rig rig;
  const std::string package = "new";
  rig.offer("26.10.17", package, rig.key.signature_setting(package));
  auto offer = rig.updater->check();
  ASSERT_TRUE(offer && *offer);
  // The package is still in `files`; the failure merely hides it, and clearing the failures below
  // makes it reachable again.
  rig.server.failures[kPackageUrl] = "Operation timed out";
  auto d = rig.updater->download((*offer)->rid, [](const Json&) {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), std::string("cannot download ") + kPackageUrl + ": Operation timed out");

  rig.server.failures.clear();
  // Same rid and no second check: the failed attempt did not use up the offer.
  ASSERT_TRUE(rig.updater->download((*offer)->rid, [](const Json&) {}));
  ASSERT_TRUE(rig.updater->install((*offer)->rid));
  EXPECT_EQ(rig.exe_contents(), package);
}

TEST(Updater, OnlyTheLastOfferIsKnown) {
  Rig rig;
  rig.offer("26.10.17", "p", rig.key.signature_setting("p"));
  auto first = rig.updater->check();
  auto second = rig.updater->check();
  ASSERT_TRUE(first && *first && second && *second);
  // The manifest hasn't changed between the checks, yet each check hands out a new rid and the
  // earlier one stops working.
  EXPECT_NE((*first)->rid, (*second)->rid);
  auto d = rig.updater->download((*first)->rid, [](const Json&) {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "this update is no longer known: check again");
  EXPECT_TRUE(rig.updater->download((*second)->rid, [](const Json&) {}));
}

// The operations as the page calls them: replies come from worker threads, progress goes to the
// calling window only.
TEST(UpdaterService, RunsTheFlowThroughTheTable) {
  Rig rig;
  const std::string package = "new";
  rig.offer("26.10.17", package, rig.key.signature_setting(package));
  // The rig keeps the server and the directory the updater works with. It is declared first and so
  // outlives both the table and this pointer.
  std::shared_ptr<Updater> updater(std::move(rig.updater));
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;  // window, payload
  ServiceTable table;
  add_updater_service(table, updater, [&](std::string_view event, const Json& payload, const std::string& window) {
    EXPECT_EQ(event, kUpdaterProgressEvent);
    std::lock_guard lock(mutex);
    events.emplace_back(window, payload);
  });
  // Turns the asynchronous operation into a blocking call. `done` may be captured by reference
  // because the function doesn't return until the reply has set it.
  auto call = [&](const char* op, Json args) {
    std::promise<ServiceResult> done;
    auto answer = done.get_future();
    (*table.find("updater", op))(ServiceCall{std::string("plugin:updater|") + op, "updater", op, std::move(args), "main", {}},
                                 [&done](ServiceResult r) { done.set_value(std::move(r)); });
    return answer.get();
  };

  auto offer = call("check", Json::object());
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->is_object());
  const auto rid = (*offer)["rid"].get<std::uint64_t>();
  EXPECT_EQ((*offer)["version"], "26.10.17");

  // A rid of the wrong type must come back as an error reply that names the argument.
  auto bad = call("download", {{"rid", "one"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("rid"), std::string::npos) << bad.error();

  auto d = call("download_and_install", {{"rid", rid}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, Json(nullptr));
  EXPECT_EQ(rig.exe_contents(), package);
  // Progress is recorded under this mutex from whichever thread reports it, so reading takes it
  // too.
  std::lock_guard lock(mutex);
  ASSERT_GE(events.size(), 3u);
  for (const auto& [window, payload] : events) {
    EXPECT_EQ(window, "main");
    EXPECT_EQ(payload["rid"], rid);
  }
  EXPECT_EQ(events.front().second["event"], "Started");
  EXPECT_EQ(events.back().second["event"], "Finished");
}

}  // namespace
}  // namespace app_lib::shell
