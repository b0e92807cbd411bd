/*
 * Performs one blocking HTTPS GET with libcurl and passes the body to the caller's sink.
 * https_fetch configures a handle and runs it; while curl_easy_perform is running, libcurl calls
 * on_data and on_progress, which share one Transfer on the caller's stack. A callback that stops
 * the transfer leaves its reason in failure, and https_fetch reports that text in preference to
 * libcurl's own.
 */
#include "shell/updater/https_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "shell/updater/release_manifest.hpp"

namespace app_lib::shell {
namespace {

// Holds plain pointers to the request, the sink and the handle, so it must not outlive the
// https_fetch call that fills it.
struct Transfer {
  const FetchRequest* request;
  FetchSink* sink;
  CURL* curl;
  bool started = false;
  std::uint64_t received = 0;
  std::string failure;  // why a callback ended the transfer
};

// Reached from the first accepted piece, or after the transfer when the body was empty; the flag
// keeps the sink from being told twice. libcurl gives -1 for an unknown length, which becomes
// nullopt.
void start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  if (t.sink->started) t.sink->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t on_data(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  // The status is checked before the first piece is handed on, so the text of an error page does
  // not reach the sink as if it were the file.
  if (!t.started) {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      t.failure = fmt::format("the server answered HTTP {}", status);
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Refuses an oversized file before the sink hears of it. An unknown length passes here and is
    // left to the running count below.
    if (length > 0 && static_cast<std::uint64_t>(length) > t.request->limits.max_bytes) {
      t.failure = fmt::format("the file is larger than {} bytes", t.request->limits.max_bytes);
      return CURL_WRITEFUNC_ERROR;
    }
    start(t);
  }
  t.received += bytes;
  // The piece that crosses the limit is not delivered: with a limit of 100 and pieces of 60 bytes,
  // the first passes and the second brings the count to 120 and fails.
  if (t.received > t.request->limits.max_bytes) {
    t.failure = fmt::format("the file is larger than {} bytes", t.request->limits.max_bytes);
    return CURL_WRITEFUNC_ERROR;
  }
  // libcurl may call with no bytes for an empty file; returning 0 then matches the size and counts
  // as success.
  if (bytes == 0) return 0;
  if (auto r = t.sink->data(std::span(reinterpret_cast<const std::uint8_t*>(ptr), bytes)); !r) {
    t.failure = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

// libcurl also calls this while no data arrives, so a cancel takes effect on a stalled connection
// too. A nonzero result aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->cancelled && t.request->cancelled->load()) {
    t.failure = "the transfer was cancelled";
    return 1;
  }
  return 0;
}

void global_init() {
  static std::once_flag once;
  // Transfers may start on several threads, and the global set-up should run once before the first
  // handle exists.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

TrustSettings trust_from_env(const base::EnvLookup& env) {
  TrustSettings t;
  // The first name with a non-empty value wins, so CURL_CA_BUNDLE goes before SSL_CERT_FILE. With
  // neither set, ca_file stays empty and libcurl keeps its default.
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    auto v = env(name);
    if (v && !v->empty()) {
      t.ca_file = *v;
      break;
    }
  }
  if (auto v = env("SSL_CERT_DIR"); v && !v->empty()) t.ca_dir = *v;
  return t;
}

std::expected<void, std::string> https_fetch(const FetchRequest& request, FetchSink& sink) {
  if (!is_https_url(request.url)) return std::unexpected(fmt::format("\"{}\" is not an https address", request.url));
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot start an HTTPS transfer"));
  CURL* c = curl.get();
  Transfer t{&request, &sink, c, false, 0, {}};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.trust.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, request.trust.ca_file->c_str());
  if (request.trust.ca_dir) curl_easy_setopt(c, CURLOPT_CAPATH, request.trust.ca_dir->c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS timeouts
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.limits.total_timeout.count()));
  // Together with the next option: less than 1 byte per second for the length of stall_timeout
  // ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.stall_timeout.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress callbacks are off by default; without this on_progress would not run and cancelling
  // would do nothing.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (!t.failure.empty()) return std::unexpected(t.failure);
    if (rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(fmt::format("the file is larger than {} bytes", request.limits.max_bytes));
    return std::unexpected(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  // on_data may not have run for a response without a body, so an empty 404 is caught only here.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::unexpected(fmt::format("the server answered HTTP {}", status));
  start(t);  // an empty body
  return {};
}

}  // namespace app_lib::shell
