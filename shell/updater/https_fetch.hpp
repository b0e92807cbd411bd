#pragma once
// One HTTPS GET over libcurl with bounds on size and time, the body handed over in pieces.
// Only https is spoken, also after redirects; the system's certificate store is trusted, or the
// bundle named by CURL_CA_BUNDLE / SSL_CERT_FILE (and SSL_CERT_DIR), as curl's own tool does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/app_paths.hpp"

namespace app_lib::shell {

struct FetchLimits {
  std::uint64_t max_bytes = 0;
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds total_timeout{60};
  // Ends a transfer that moves nothing for this long.
  std::chrono::seconds stall_timeout{30};
};

struct TrustSettings {
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
};
TrustSettings trust_from_env(const base::EnvLookup& env);

struct FetchSink {
  // Once, before the first piece: the announced length, when the server gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // An error text ends the transfer with it.
  std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)> data;
};

struct FetchRequest {
  std::string url;
  FetchLimits limits;
  TrustSettings trust;
  std::string user_agent = "ovtools";
  const std::atomic<bool>* cancelled = nullptr;  // checked while the transfer runs
};

// The error text names what failed ("HTTP 404", the connection's own text, a bound).
using Fetch = std::function<std::expected<void, std::string>(const FetchRequest&, FetchSink&)>;
std::expected<void, std::string> https_fetch(const FetchRequest& request, FetchSink& sink);

}  // namespace app_lib::shell
