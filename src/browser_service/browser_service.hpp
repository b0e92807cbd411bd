#pragma once
// The managed state of the loopback browser service: stopped, or running with one session
// (address, token, waiting calls) and its server. Every start opens a fresh port and token.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "base/ts_export.hpp"
#include "browser_service/call.hpp"
#include "browser_service/server.hpp"
#include "browser_service/session.hpp"
#include "context/asset_table.hpp"

namespace app_lib::browser_service {

class EventLoops;

// {"running": bool, "url": text or null}, in that order.
struct BrowserServiceStatus {
  bool running = false;
  std::optional<std::string> url;  // "http://<address>/#<token>" while running
};
OVTOOLS_TS_RECORD(BrowserServiceStatus, ::app_lib::base::json_as_declared, (running, url))

inline constexpr std::string_view assets_unavailable_text = "Browser assets unavailable. Build the frontend first.";

struct BrowserServiceOptions {
  WaitLimits wait_limits;
  ServerLimits server_limits;
  // Where the server and its connections run; the service's own event loops when empty.
  boost::asio::any_io_executor executor;
};

// Handle of a stopped server: lets the caller wait until it has ended.
class ServerTask {
 public:
  explicit ServerTask(std::shared_ptr<Server> server) : server_(std::move(server)) {}
  boost::asio::awaitable<void> wait() { return server_->wait(); }

 private:
  std::shared_ptr<Server> server_;
};

class BrowserService {
 public:
  // Serves the front end in `assets`, which outlives the service.
  explicit BrowserService(const context::AssetTable& assets, BrowserServiceOptions options = {});
  // Stops a running service without waiting for its server.
  ~BrowserService();

  BrowserService(const BrowserService&) = delete;
  BrowserService& operator=(const BrowserService&) = delete;

  // A start while running returns the running service's status; the listener just bound is
  // closed again. Fails with not_found and `assets_unavailable_text`, or with the system's code
  // and text when the loopback listener cannot be set up (the step in the detail).
  base::Result<BrowserServiceStatus> start(base::AppHandle& app);

  // Answers every waiting call with the stop answer, then shuts the server down. None when the
  // service was not running.
  std::optional<ServerTask> stop();

  BrowserServiceStatus status() const;

  // The desktop's answer to one `browser-request`. Dropped when the service is stopped or the
  // id is unknown or answered already.
  void complete(const std::string& id, Json answer);

 private:
  struct Running {
    std::shared_ptr<Session> session;
    std::shared_ptr<Server> server;
  };

  BrowserServiceStatus status_locked() const;
  Server::ExecutorSource executors();

  const context::AssetTable& assets_;
  BrowserServiceOptions options_;
  // Always taken before a session's pending mutex.
  mutable std::mutex mutex_;
  std::optional<Running> running_;
  // Started with the first server and kept until the service goes: a few event loops with one
  // thread each. A connection stays on one of them from its request to its answer, with none of
  // the shared pool's hand-offs between threads in between.
  std::unique_ptr<EventLoops> loops_;
};

}  // namespace app_lib::browser_service
