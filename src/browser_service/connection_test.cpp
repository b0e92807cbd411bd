// The server's connections at their cap: which give way, which are refused, which time out first.
#include "browser_service/server.hpp"

#include <filesystem>
#include <algorithm>
#include <memory>
#include <vector>

#include "browser_service/live_service_test_support.hpp"

namespace app_lib::browser_service::testing {
namespace {

// The sockets this process has open (the server's and the tests' clients alike).
long open_sockets() {
  std::error_code ec;
  return std::ranges::count_if(std::filesystem::directory_iterator("/proc/self/fd"), [&](const auto& entry) {
    return std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:");
  });
}

// ---- connections --------------------------------------------------------------------------

TEST_F(Live, IdleConnectionsGiveWayAtTheCap) {
  TearDown();
  start({}, ServerLimits{.max_connections = 3});
  HttpClient assets_only = client();
  EXPECT_EQ(assets_only.send(get("/")).result(), http::status::ok);
  HttpClient polling = client();
  EXPECT_EQ(polling.send(post(R"({"method":"state"})")).result(), http::status::ok);
  HttpClient silent = client();

  // The cap is reached by connections that do nothing; the longest idle one without the token
  // makes room.
  EXPECT_EQ(call(R"({"method":"state"})").result(), http::status::ok);
  EXPECT_TRUE(assets_only.closed_by_server());
  EXPECT_EQ(polling.send(post(R"({"method":"state"})")).result(), http::status::ok);
}

TEST_F(Live, AConnectionWhoseRequestLacksTheTokenGivesWayAtTheCap) {
  TearDown();
  start({}, ServerLimits{.max_connections = 2});
  const std::string read_all = R"({"method":"store","args":{"action":"readAll"}})";
  desktop_.set_hold([](const base::Json& request) { return request.at("method") == "store"; });
  auto operation = std::async(std::launch::async, [&] { return call(read_all); });
  const auto request = desktop_.next_held();
  ASSERT_TRUE(request);
  // Sends a header without the token and then stalls in its body.
  HttpClient stalled = client();
  stalled.write_raw("POST /api/call HTTP/1.1\r\nHost: " + url_.address +
                    "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");

  const HttpResponse polled = call(R"({"method":"state"})");
  EXPECT_EQ(polled.result(), http::status::ok);
  EXPECT_FALSE(stalled.read());
  service_->complete(request->at("id"), Json{{"ok", true}});
  EXPECT_EQ(operation.get().result(), http::status::ok);
}

TEST_F(Live, WhenEveryConnectionServesAnAuthorizedCallANewOneIsRefusedWithA503) {
  TearDown();
  start({}, ServerLimits{.max_connections = 2});
  desktop_.hold_all();
  base::log::testing::LogCapture log;
  std::vector<std::future<HttpResponse>> waiting;
  std::vector<base::Json> requests;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] { return call(R"({"method":"state"})"); }));
    const auto request = desktop_.next_held();
    ASSERT_TRUE(request);
    requests.push_back(*request);
  }

  HttpClient refused = client();
  const HttpResponse res = refused.send(post(R"({"method":"state"})"));
  EXPECT_EQ(res.result(), http::status::service_unavailable);
  EXPECT_EQ(res.body(), "Too many connections to the browser service");
  EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_FALSE(res.keep_alive());
  EXPECT_TRUE(refused.closed_by_server());
  const auto records = log.records();
  EXPECT_TRUE(std::ranges::any_of(records, [](const auto& r) {
    return r.level == base::log::Level::Warn && r.target == "app_lib::browser_service" &&
           r.message == "browser service refused 1 connection(s): all 2 connections serve authorized requests";
  }));

  // Once the calls are answered their connections are idle and make room again.
  for (const auto& request : requests) service_->complete(request.at("id"), Json{{"ok", true}});
  for (auto& answer : waiting) EXPECT_EQ(answer.get().result(), http::status::ok);
  desktop_.set_hold([](const base::Json&) { return false; });
  // A client may read its answer a moment before the server has marked that connection idle.
  auto status = http::status::service_unavailable;
  for (int attempt = 0; attempt < 50 && status == http::status::service_unavailable; ++attempt) {
    if (attempt) std::this_thread::sleep_for(20ms);
    status = call(R"({"method":"state"})").result();
  }
  EXPECT_EQ(status, http::status::ok);
}

TEST_F(Live, ConnectionsWithoutTheTokenTimeOutFirst) {
  TearDown();
  start({}, ServerLimits{.drain_limit = 2s, .idle_timeout = 60s, .untrusted_idle_timeout = 100ms});
  HttpClient polling = client();
  EXPECT_EQ(polling.send(post(R"({"method":"state"})")).result(), http::status::ok);
  HttpClient silent = client();
  HttpClient assets_only = client();
  EXPECT_EQ(assets_only.send(get("/assets/app.js")).result(), http::status::ok);
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(assets_only.closed_by_server());
  // Idle for longer than those, the connection that showed the token is still served.
  EXPECT_EQ(polling.send(post(R"({"method":"state"})")).result(), http::status::ok);

  // Once it sends a request without the token, the short limit holds for it again, though the
  // long one was set before.
  EXPECT_EQ(polling.send(get("/assets/app.js")).result(), http::status::ok);
  EXPECT_TRUE(polling.closed_by_server());
}

TEST_F(Live, AConnectionTheClientClosesGivesBackItsSocketAtOnce) {
  TearDown();
  start({}, ServerLimits{.drain_limit = 2s, .idle_timeout = 60s, .untrusted_idle_timeout = 60s});
  // The event loops open descriptors of their own on first use; only sockets count here.
  const auto before = open_sockets();
  {
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(std::make_unique<HttpClient>(url_.port));
      EXPECT_EQ(clients.back()->send(post(R"({"method":"state"})")).result(), http::status::ok);
    }
  }
  // Far sooner than the idle limit, which the connections' timers were set for.
  auto now = open_sockets();
  for (int attempt = 0; attempt < 200 && now > before; ++attempt) {
    std::this_thread::sleep_for(10ms);
    now = open_sockets();
  }
  EXPECT_EQ(now, before);
}

TEST_F(Live, AClientThatHangsUpLeavesThePermitUntilTheDesktopAnswers) {
  desktop_.hold_all();
  const std::string read_all = R"({"method":"store","args":{"action":"readAll"}})";
  const auto before = open_sockets();
  std::optional<base::Json> abandoned;
  {
    HttpClient gone = client();
    gone.write_raw(raw_call(read_all));
    abandoned = desktop_.next_held();
    ASSERT_TRUE(abandoned);
  }
  // Once the server has ended the abandoned exchange its socket is gone; the operation it
  // started may still be running on the desktop, so a second one is refused.
  for (int attempt = 0; attempt < 500 && open_sockets() > before; ++attempt) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(open_sockets(), before);
  EXPECT_EQ(call(read_all).result(), http::status::conflict);

  // Its late answer finds nobody waiting and returns the permit.
  service_->complete(abandoned->at("id"), Json{{"ok", true}, {"value", "late"}});
  auto next = std::async(std::launch::async, [&] { return call(read_all); });
  const auto relayed = desktop_.next_held();
  ASSERT_TRUE(relayed);
  EXPECT_NE(relayed->at("id"), abandoned->at("id"));
  service_->complete(relayed->at("id"), Json{{"ok", true}, {"value", "second"}});
  const HttpResponse res = next.get();
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), R"({"ok":true,"value":"second"})");
}

}  // namespace
}  // namespace app_lib::browser_service::testing
