#pragma once
// The live service the browser-service tests talk to: a real server on loopback over a small asset
// table, a fake desktop that answers through the completion path, and raw HTTP requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/testing/log_capture.hpp"
#include "base/testing/run.hpp"
#include "browser_service/browser_service.hpp"
#include "browser_service/test_support.hpp"

namespace app_lib::browser_service::testing {

namespace http = boost::beast::http;
using namespace std::chrono_literals;
using base::testing::run_to_completion;

inline const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);

inline const std::map<std::string, std::string> site = {
    {"/browser.html", "<!doctype html><title>browser</title>"},
    {"/index.html", "<!doctype html><title>desktop</title>"},
    {"/waiting.html", "<!doctype html><title>splash</title>"},
    {"/docs/page.html", "<p>page</p>"},
    {"/assets/app.js", "console.log(1)"},
    {"/assets/app.css", "body{}"},
    {"/icons/logo.png", png},
    {"/rovaline/catalog.json", "{\"a\":1}"},
};

inline const std::string stopped_body = R"({"ok":false,"error":"Browser service stopped"})";

// What the stop command does: stop, then wait until the server has ended.
inline boost::asio::awaitable<BrowserServiceStatus> stop_and_wait(BrowserService& service) {
  if (auto task = service.stop()) co_await task->wait();
  co_return service.status();
}

// One started service with its fake desktop.
class Live : public ::testing::Test {
 protected:
  Live() : assets_(site) {}

  void SetUp() override { start({}); }

  void start(WaitLimits limits, ServerLimits server = ServerLimits{.drain_limit = 2s}) {
    BrowserServiceOptions options;
    options.wait_limits = limits;
    options.server_limits = server;
    service_.emplace(assets_.table(), options);
    desktop_.attach(*service_);
    const auto status = service_->start(desktop_);
    ASSERT_TRUE(status) << status.error().text;
    ASSERT_TRUE(status->url);
    const auto url = testing::parse_url(*status->url);
    ASSERT_TRUE(url) << *status->url;
    url_ = *url;
  }

  void TearDown() override {
    if (service_) run_to_completion(stop_and_wait(*service_));
  }

  HttpClient client() { return HttpClient(url_.port); }

  HttpRequest get(std::string target) {
    HttpRequest req(http::verb::get, target, 11);
    req.set(http::field::host, url_.address);
    return req;
  }

  HttpRequest post(std::string body) {
    HttpRequest req(http::verb::post, "/api/call", 11);
    req.set(http::field::host, url_.address);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::authorization, "Bearer " + url_.token);
    req.body() = std::move(body);
    return req;
  }

  HttpResponse call(std::string body) { return client().send(post(std::move(body))); }

  // A relayed call with the right headers, as bytes for write_raw.
  std::string raw_call(const std::string& body) {
    return "POST /api/call HTTP/1.1\r\nHost: " + url_.address + "\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
           url_.token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  AssetFixture assets_;
  std::optional<BrowserService> service_;
  // Goes first, so that answers it still has queued meet a service that exists.
  FakeDesktop desktop_;
  testing::ServiceUrl url_;
};

inline std::string padded_state_call(std::size_t total_bytes) {
  const std::string head = R"({"method":"state","args":")";
  const std::string tail = "\"}";
  return head + std::string(total_bytes - head.size() - tail.size(), 'x') + tail;
}

}  // namespace app_lib::browser_service::testing
