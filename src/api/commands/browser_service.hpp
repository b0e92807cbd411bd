#pragma once

// The four browser-service commands: start and stop the loopback service, read its status, and
// hand the desktop's answer to one relayed call back to it.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "browser_service/browser_service.hpp"

namespace app_lib::api {

using browser_service::BrowserService;
using browser_service::BrowserServiceStatus;

// Fails with `assets_unavailable_text` (not_found) or the system's bind error text.
base::Result<BrowserServiceStatus> start_browser_service(base::AppHandle& app, BrowserService& service);

// Waits, holding no lock, until the stopped server has ended (bounded by its drain limit); the
// task keeps the service alive meanwhile. Never fails.
boost::asio::awaitable<BrowserServiceStatus> stop_browser_service(std::shared_ptr<base::AppHandle> app,
                                                                  std::shared_ptr<BrowserService> service);

BrowserServiceStatus browser_service_status(BrowserService& service);

// Answers null and never fails: an unknown or already answered id is dropped by the service.
void complete_browser_request(BrowserService& service, const std::string& id, base::Json result);

// Several answers in one call, each `{"id", "result"}` as for `complete_browser_request`, applied
// in order. A malformed entry refuses the whole list (invalid_argument) before any answer is
// given.
//
// State snapshots built from one copy of the desktop's stores carry it once: an answer with
// `"stores": k` has a result written as `{"ok":true,"value":{` ... (the snapshot without its
// stores), and its call gets that result with `"stores"` set to the k-th of `stores`, first
// among the value's keys.
base::Result<void> complete_browser_requests(BrowserService& service, base::Json answers,
                                             std::optional<base::Json> stores);

}  // namespace app_lib::api
