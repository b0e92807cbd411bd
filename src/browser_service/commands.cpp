/*
 * Passes each command straight to the service object; only stopping adds a step, waiting for the
 * server's end before it reads the status, so the reply describes the service after shutdown.
 */
#include "browser_service/commands.hpp"

namespace ovtools::browser_service {

std::expected<BrowserServiceStatus, std::string> start_browser_service(app::AppHandle& app, BrowserService& state) {
  return state.start(app);
}

boost::asio::awaitable<BrowserServiceStatus> stop_browser_service(app::AppHandle&, BrowserService& state) {
  // With no task there is nothing to wait for.
  if (auto task = state.stop()) co_await task->wait();
  co_return state.status();
}

BrowserServiceStatus browser_service_status(BrowserService& state) { return state.status(); }

void complete_browser_request(BrowserService& state, const std::string& id, Json result) {
  state.complete(id, std::move(result));
}

}  // namespace ovtools::browser_service
