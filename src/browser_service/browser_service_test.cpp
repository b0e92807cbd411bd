// The service as the browser sees it: starting and stopping, and the asset route.
#include "browser_service/browser_service.hpp"

#include "base/testing/error.hpp"
#include "browser_service/asset_route.hpp"
#include "browser_service/live_service_test_support.hpp"

namespace app_lib::browser_service::testing {
namespace {

// ---- lifecycle ------------------------------------------------------------------------------

TEST(Lifecycle, StatusWhileStopped) {
  AssetFixture assets(site);
  BrowserService service(assets.table(), {});
  // A service that was never started must already answer status() and stop(); neither needs a
  // running server.
  const auto status = service.status();
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.url);
  // Comparing the whole text pins the key order and shows that a missing url is written as null
  // and not left out.
  EXPECT_EQ(Json(status).dump(), R"({"running":false,"url":null})");
  EXPECT_FALSE(service.stop());
}

TEST(Lifecycle, StartNeedsTheBrowserEntryPageItself) {
  // The resolver would answer "/browser.html" with the desktop page; that must not count.
  AssetFixture assets({{"/index.html", "<!doctype html>"}, {"/assets/app.js", "1"}});
  // Guards the setup: the resolver does find something for this path, so the refusal below has to
  // come from start() looking for the page itself.
  ASSERT_TRUE(assets.table().resolve("/browser.html"));
  BrowserService service(assets.table(), {});
  FakeDesktop desktop;
  const auto started = service.start(desktop);
  ASSERT_FALSE(started);
  // The message is spelled out here instead of using `assets_unavailable_text`, so a change to
  // that constant makes this test fail. The empty last field is the detail.
  EXPECT_EQ(started.error(), (base::Error{base::ErrorCode::NotFound, "Browser assets unavailable. Build the frontend first.", ""}));
  // A failed start must leave the service stopped, with no half-built session behind.
  EXPECT_FALSE(service.status().running);
}

TEST_F(Live, StartWhileRunningKeepsPortAndToken) {
  const auto again = service_->start(desktop_);
  ASSERT_TRUE(again);
  // The second start has to hand back the address and token of the first, so pages opened with the
  // first URL keep working.
  EXPECT_EQ(*again->url, "http://" + url_.address + "/#" + url_.token);
  EXPECT_EQ(Json(*again).dump(), R"({"running":true,"url":")" + *again->url + "\"}");
  // An ordinary call still gets its answer, so the second start has not disturbed the running
  // session.
  EXPECT_EQ(call(R"({"method":"state"})").result(), http::status::ok);
}

TEST_F(Live, AStartAfterAStopMakesANewTokenAndRefusesTheOldOne) {
  // The stop runs to its end before the port is tried below; probing earlier could still meet the
  // old listener.
  const auto stopped = run_to_completion(stop_and_wait(*service_));
  EXPECT_FALSE(stopped.running);
  EXPECT_FALSE(stopped.url);
  EXPECT_THROW(HttpClient{url_.port}, std::runtime_error);  // nothing listens on the old port

  // Copied before `url_` is replaced, because the last step sends the old token to the new server.
  const auto old = url_;
  const auto started = service_->start(desktop_);
  ASSERT_TRUE(started);
  url_ = *testing::parse_url(*started->url);
  EXPECT_NE(url_.token, old.token);

  HttpRequest stale = post(R"({"method":"state"})");
  // `set` replaces the Authorization field if the request has one already, so the stale token is
  // the only one sent.
  stale.set(http::field::authorization, "Bearer " + old.token);
  EXPECT_EQ(client().send(stale).result(), http::status::forbidden);
}

// ---- asset route ----------------------------------------------------------------------------

TEST_F(Live, AssetRoute) {
  // `body` and `type` are compared for 200 rows only; in the other rows they stay empty, and the
  // answer must have an empty body.
  struct Row {
    http::verb method;
    std::string target;
    http::status status;
    std::string body;  // expected body of a 200
    std::string type;  // expected content type of a 200
  };
  const std::string entry = site.at("/browser.html");
  // Page routes such as "/home" and "/desktop/serial" expect the entry page, while "/desktop"
  // alone and "/desktop/a.b" expect 404. Extra leading slashes and the query are ignored. Escapes
  // are not decoded: "/assets/%61pp.js" would name app.js if they were, and it expects 404. Letter
  // case counts. A wrong method is refused before the path is looked up, so PUT on "/missing"
  // gives 405 and not 404.
  const std::vector<Row> rows = {
      {http::verb::get, "/", http::status::ok, entry, "text/html"},
      {http::verb::get, "/?x=1", http::status::ok, entry, "text/html"},
      {http::verb::get, "/home", http::status::ok, entry, "text/html"},
      {http::verb::get, "/desktop/serial", http::status::ok, entry, "text/html"},
      {http::verb::get, "/desktop/serial/terminal", http::status::ok, entry, "text/html"},
      {http::verb::get, "/browser.html", http::status::ok, entry, "text/html"},
      {http::verb::get, "///browser.html", http::status::ok, entry, "text/html"},
      {http::verb::get, "//home", http::status::ok, entry, "text/html"},
      {http::verb::get, "/assets/app.js", http::status::ok, "console.log(1)", "text/javascript"},
      {http::verb::get, "//assets/app.js?v=2", http::status::ok, "console.log(1)", "text/javascript"},
      {http::verb::get, "/assets/app.css", http::status::ok, "body{}", "text/css"},
      {http::verb::get, "/icons/logo.png", http::status::ok, png, "image/png"},
      {http::verb::get, "/rovaline/catalog.json", http::status::ok, "{\"a\":1}", "application/json"},

      {http::verb::get, "/desktop", http::status::not_found, "", ""},
      {http::verb::get, "/desktop/a.b", http::status::not_found, "", ""},
      {http::verb::get, "/index.html", http::status::not_found, "", ""},
      {http::verb::get, "/waiting.html", http::status::not_found, "", ""},
      {http::verb::get, "/docs/page.html", http::status::not_found, "", ""},
      {http::verb::get, "/docs", http::status::not_found, "", ""},
      {http::verb::get, "/browser.HTML", http::status::not_found, "", ""},
      {http::verb::get, "/assets/app.JS", http::status::not_found, "", ""},
      {http::verb::get, "/assets/missing.js", http::status::not_found, "", ""},
      {http::verb::get, "/missing.json", http::status::not_found, "", ""},
      {http::verb::get, "/assets/%61pp.js", http::status::not_found, "", ""},
      {http::verb::get, "/%62rowser.html", http::status::not_found, "", ""},
      {http::verb::get, "/assets\\app.js", http::status::not_found, "", ""},
      {http::verb::get, "/assets/../assets/app.js", http::status::not_found, "", ""},
      {http::verb::get, "/assets/app..js", http::status::not_found, "", ""},
      {http::verb::get, "/..", http::status::not_found, "", ""},

      {http::verb::post, "/", http::status::method_not_allowed, "", ""},
      {http::verb::head, "/", http::status::method_not_allowed, "", ""},
      {http::verb::options, "/", http::status::method_not_allowed, "", ""},
      {http::verb::options, "/assets/app.js", http::status::method_not_allowed, "", ""},
      {http::verb::put, "/missing", http::status::method_not_allowed, "", ""},
      {http::verb::get, "/api/call", http::status::method_not_allowed, "", ""},
      {http::verb::options, "/api/call", http::status::method_not_allowed, "", ""},
      {http::verb::get, "/api/call?x=1", http::status::method_not_allowed, "", ""},
  };
  // Sharing the connection also shows that a 404 or 405 leaves it usable for the next request.
  HttpClient c = client();  // all on one keep-alive connection
  for (const Row& row : rows) {
    HttpRequest req = get(row.target);
    // Only the verb changes; the other fields stay as get() set them, so a 405 row differs from a
    // good request in its method and target alone.
    req.method(row.method);
    const HttpResponse res = c.send(req);
    EXPECT_EQ(res.result(), row.status) << row.method << " " << row.target;
    if (row.status != http::status::ok) {
      EXPECT_EQ(res.body(), "") << row.target;
      continue;
    }
    EXPECT_EQ(res.body(), row.body) << row.target;
    std::set<std::string> names;
    for (const auto& field : res) names.insert(std::string(field.name_string()));
    // The exact set is compared, so an additional header fails the test just as a missing one
    // does. The names are compared with their letter case, unlike the lookups by name below.
    EXPECT_EQ(names, (std::set<std::string>{"Content-Type", "Cache-Control", "Referrer-Policy", "X-Content-Type-Options",
                                            "Content-Length"}))
        << row.target;
    // The type has to match in full, so an added charset parameter would fail here.
    EXPECT_EQ(res[http::field::content_type], row.type) << row.target;
    EXPECT_EQ(res[http::field::cache_control], "no-store");
    EXPECT_EQ(res["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  }
}

TEST_F(Live, AssetRouteChecksOnlyTheHost) {
  struct Row {
    const char* name;
    // Without a value the request is sent with no Host field at all.
    std::optional<std::string> host;
    http::verb method;
    std::string target;
    http::status status;
  };
  // Each row breaks the Host, and the last three fix the order of the checks. POST on "/" with a
  // wrong host gives 403, so the host is checked before the method; "/index.html" gives 403 and
  // not 404, so it also comes before the path. "/api/call" gives 405 despite the wrong host,
  // because the router turns the method away first. Even "localhost" with the right port is
  // refused.
  const std::vector<Row> rows = {
      {"localhost", "localhost:" + std::to_string(url_.port), http::verb::get, "/", http::status::forbidden},
      {"other port", "127.0.0.1:1", http::verb::get, "/assets/app.js", http::status::forbidden},
      {"no host", std::nullopt, http::verb::get, "/", http::status::forbidden},
      {"host before method", "localhost", http::verb::post, "/", http::status::forbidden},
      {"host before path", "localhost", http::verb::get, "/index.html", http::status::forbidden},
      {"router before host", "localhost", http::verb::get, "/api/call", http::status::method_not_allowed},
  };
  for (const Row& row : rows) {
    // Built by hand and not with get(), so that no Host is filled in beforehand. The 11 stands for
    // HTTP/1.1.
    HttpRequest req(row.method, row.target, 11);
    if (row.host) req.set(http::field::host, *row.host);
    EXPECT_EQ(client().send(req).result(), row.status) << row.name;
  }
  // Neither origin nor token matters for assets.
  HttpRequest req = get("/");
  req.set(http::field::origin, "http://evil.example");
  req.set(http::field::authorization, "Bearer wrong");
  EXPECT_EQ(client().send(req).result(), http::status::ok);
}

TEST_F(Live, SendsNoCrossOriginHeaders) {
  // One asset answer and one call answer, so both routes are covered. Without these headers a
  // browser keeps the answers from scripts of other origins.
  for (const auto& res : {client().send(get("/")), call(R"({"method":"state"})")}) {
    for (const auto& field : res) EXPECT_FALSE(std::string(field.name_string()).starts_with("Access-Control")) << field.name_string();
  }
}

}  // namespace
}  // namespace app_lib::browser_service::testing
