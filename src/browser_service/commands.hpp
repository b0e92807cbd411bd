#pragma once
// Bodies of the four browser-service commands, for the command table. Argument reading, the
// injected handles and turning results into replies belong to the dispatcher.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "browser_service/browser_service.hpp"

namespace ovtools::browser_service {

// Runs as a task. Fails with `assets_unavailable_text` or the system's bind error text.
std::expected<BrowserServiceStatus, std::string> start_browser_service(app::AppHandle& app, BrowserService& state);

// Runs as a task: waits, holding no lock, until the stopped server has ended (bounded by its
// drain limit). Never fails.
boost::asio::awaitable<BrowserServiceStatus> stop_browser_service(app::AppHandle& app, BrowserService& state);

// Runs in place.
BrowserServiceStatus browser_service_status(BrowserService& state);

// Runs in place; the command answers null and never fails.
void complete_browser_request(BrowserService& state, const std::string& id, Json result);

}  // namespace ovtools::browser_service
