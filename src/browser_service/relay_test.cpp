// The call relay: refusals before a call reaches the desktop, the desktop's answers, waits and stops.
#include "browser_service/relay.hpp"

#include "browser_service/asset_route.hpp"
#include "browser_service/live_service_test_support.hpp"

namespace app_lib::browser_service::testing {
namespace {

// ---- relay refusals -------------------------------------------------------------------------

TEST_F(Live, RefusalsComeInTheirOrder) {
  // One request and the answer it must get. Unset optionals mean different things per field: a
  // missing content type or origin is left out of the request, while a missing host or
  // authorization is filled in with the right value.
  struct Row {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::optional<std::string> host;           // the right one when unset
    std::optional<std::string> origin;         // none sent when unset
    std::optional<std::string> authorization;  // the right one when unset
    http::status status;
    std::string expected;  // the whole body, or its beginning when it ends in "..."
  };
  // Has the form of a bearer header but not this session's token. Rows that carry it and still
  // expect something other than 403 show that the check they name runs before the token is looked
  // at.
  const std::string wrong = "Bearer " + std::string(64, '0');
  const std::string own = url_.address;
  const std::string state = R"({"method":"state"})";
  // The closing dots mark a prefix: only the fixed beginning is compared, so the parser's own
  // wording after the colon may change without breaking the rows.
  const std::string parse_failed = "Failed to parse the request body as JSON: ...";
  const std::string not_a_call = "Failed to deserialize the JSON body into the target type: ...";
  const std::string too_large = "Failed to buffer the request body: length limit exceeded";
  const std::string media_type = "Expected request with `Content-Type: application/json`";
  // Many rows break several rules at once, and the status shows which check wins: media type
  // (415), size (413), syntax (400), shape (422), then host, origin and token (403). "413 before
  // parsing", for instance, has an unparsable body, a wrong host, a null origin and a wrong token,
  // yet must get 413. "exactly the limit is read" works the other way round: its 403 proves that a
  // body of exactly the limit got past the size and parse checks.
  const std::vector<Row> rows = {
      {"text/plain with a wrong token", "text/plain", state, {}, {}, wrong, http::status::unsupported_media_type, media_type},
      {"no content type", std::nullopt, state, {}, {}, {}, http::status::unsupported_media_type, media_type},
      {"form content type", "application/x-www-form-urlencoded", state, {}, {}, {}, http::status::unsupported_media_type, media_type},
      {"415 before 413", "text/plain", std::string(max_body_bytes + 1, ' '), {}, {}, wrong, http::status::unsupported_media_type, media_type},
      {"413 before parsing", "application/json", std::string(max_body_bytes + 1, '{'), "localhost", "null", wrong,
       http::status::payload_too_large, too_large},
      {"400 before 422", "application/json", "{", {}, {}, wrong, http::status::bad_request, parse_failed},
      {"a NUL does not end the body", "application/json", state + std::string(1, '\0') + "garbage", {}, {}, {},
       http::status::bad_request, parse_failed},
      {"nested too deep", "application/json", R"({"method":"state","args":)" + std::string(100, '[') + std::string(100, ']') + "}",
       {}, {}, wrong, http::status::bad_request, parse_failed},
      {"422 before 403", "application/json", R"({"method":1})", "localhost", {}, wrong, http::status::unprocessable_entity, not_a_call},
      {"unknown key", "application/json", R"({"method":"state","x":1})", {}, {}, {}, http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: unknown field `x`, expected `method` or `args`"},
      {"no method", "application/json", R"({"args":{}})", {}, {}, {}, http::status::unprocessable_entity, not_a_call},
      {"repeated key", "application/json", R"({"method":"state","method":"store"})", {}, {}, {}, http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: duplicate field `method`"},
      {"wrong token", "application/json", state, {}, {}, wrong, http::status::forbidden, ""},
      {"no token", "application/json", state, {}, {}, "", http::status::forbidden, ""},
      {"localhost", "application/json", state, "localhost:" + std::to_string(url_.port), {}, {}, http::status::forbidden, ""},
      {"origin null", "application/json", state, {}, "null", {}, http::status::forbidden, ""},
      {"foreign origin", "application/json", state, {}, "http://evil.example", {}, http::status::forbidden, ""},
      {"own origin", "application/json", state, {}, "http://" + own, {}, http::status::ok, R"({"ok":true,...)"},
      {"no origin", "application/json; charset=utf-8", state, {}, {}, {}, http::status::ok, R"({"ok":true,...)"},
      {"json suffix type", "application/vnd.ovtools+json", state, {}, {}, {}, http::status::ok, R"({"ok":true,...)"},
      {"exactly the limit is read", "application/json", padded_state_call(max_body_bytes), {}, {}, wrong, http::status::forbidden, ""},
      {"one byte over", "application/json", padded_state_call(max_body_bytes + 1), {}, {}, {}, http::status::payload_too_large, too_large},
  };
  for (const Row& row : rows) {
    HttpRequest req(http::verb::post, "/api/call", 11);
    req.set(http::field::host, row.host.value_or(url_.address));
    if (row.content_type) req.set(http::field::content_type, *row.content_type);
    if (row.origin) req.set(http::field::origin, *row.origin);
    // Unset and empty differ here: unset sends the right token, while the empty string of the "no
    // token" row leaves the header out altogether.
    const std::string auth = row.authorization.value_or("Bearer " + url_.token);
    if (!auth.empty()) req.set(http::field::authorization, auth);
    req.body() = row.body;
    // A new connection for each row, because an oversized body makes the server close the one it
    // came on, which would fail the rows after it.
    const HttpResponse res = client().send(req);
    EXPECT_EQ(res.result(), row.status) << row.name << ": " << res.body().substr(0, 200);
    if (row.expected.ends_with("...")) {
      // Cuts off the three dots before comparing: the 14 characters of {"ok":true,... become the
      // 11-character prefix {"ok":true, and the rest of the body is left open.
      EXPECT_TRUE(res.body().starts_with(row.expected.substr(0, row.expected.size() - 3))) << row.name << ": " << res.body();
    } else {
      EXPECT_EQ(res.body(), row.expected) << row.name;
    }
    // The 403 answers have no body and so no content type to check; a refusal that does carry text
    // must label it as plain text.
    if (!res.body().empty() && res.result() != http::status::ok) {
      EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8") << row.name;
    }
    if (res.result() == http::status::ok) {
      EXPECT_EQ(res[http::field::content_type], "application/json") << row.name;
    }
  }
}

TEST_F(Live, ChunkedBodiesCountAgainstTheLimit) {
  // Sends the body with no declared length, so the server can't refuse it from the header and has
  // to count the bytes as they arrive.
  const auto chunked = [&](const std::string& body) {
    std::string raw = "POST /api/call HTTP/1.1\r\nHost: " + url_.address +
                      "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + url_.token +
                      "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 100000) {
      const std::string chunk = body.substr(at, 100000);
      // Chunk sizes are written in hexadecimal: a full chunk of 100000 bytes is announced as
      // 186a0, and the last one with whatever remains.
      raw += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
    }
    // A chunk of size zero ends the body; without it the server would go on waiting for more.
    raw += "0\r\n\r\n";
    HttpClient c = client();
    c.write_raw(raw);
    return c.read();
  };
  // Size lines and line breaks between chunks add bytes on the wire, yet this body is accepted:
  // only the decoded content counts against the limit.
  const auto at_limit = chunked(padded_state_call(max_body_bytes));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->result(), http::status::ok);
  const auto over = chunked(padded_state_call(max_body_bytes + 1));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->result(), http::status::payload_too_large);
  EXPECT_EQ(over->body(), "Failed to buffer the request body: length limit exceeded");
}

TEST_F(Live, AMalformedChunkIsABufferingFailure) {
  HttpClient c = client();
  // "zz" is no hexadecimal size, so the body can't be read at all. The request has no token
  // either, and the 400 shows that reading the body comes before authorization.
  c.write_raw("POST /api/call HTTP/1.1\r\nHost: " + url_.address +
              "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  const auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), http::status::bad_request);
  EXPECT_TRUE(res->body().starts_with("Failed to buffer the request body: ")) << res->body();
  // With the chunk framing broken, the server can't tell where the next request would begin, so
  // the connection can't be used again.
  EXPECT_TRUE(c.closed_by_server());
}

TEST_F(Live, ARefusedBodyDoesNotBreakTheConnection) {
  // All three requests share this connection. If a refused body were left unread, its bytes would
  // be taken for the start of the next request, and the last call would not get its 200.
  HttpClient c = client();
  HttpRequest refused = post(R"({"method":"state"})");
  refused.set(http::field::content_type, "text/plain");
  EXPECT_EQ(c.send(refused).result(), http::status::unsupported_media_type);
  // Takes the helper's GET for the page and turns it into a POST with a body, so the refusal comes
  // from the asset route and not from the call route.
  HttpRequest asset = get("/");
  asset.method(http::verb::post);
  asset.body() = "ignored";
  EXPECT_EQ(c.send(asset).result(), http::status::method_not_allowed);
  EXPECT_EQ(c.send(post(R"({"method":"state"})")).result(), http::status::ok);
}

TEST_F(Live, AnOversizedBodyClosesTheConnectionAfterTheAnswer) {
  HttpClient c = client();
  // Announces 2000000 bytes but sends one. An answer can only come if the server judges the
  // announced length and doesn't wait for the rest.
  c.write_raw("POST /api/call HTTP/1.1\r\nHost: " + url_.address +
              "\r\nContent-Type: application/json\r\nContent-Length: 2000000\r\n\r\n{");
  const auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), http::status::payload_too_large);
  // Keeping the connection would mean reading and discarding the remaining 1999999 bytes first, so
  // the answer announces the close and the server then carries it out.
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(c.closed_by_server());
}

TEST_F(Live, ExpectContinueIsHonoured) {
  HttpClient c = client();
  const std::string body = R"({"method":"state"})";
  // Only the header goes out. The body is held back until the server asks for it, as a client that
  // sends this Expect header may do.
  c.write_raw("POST /api/call HTTP/1.1\r\nHost: " + url_.address + "\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
              url_.token + "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // The interim 100 is read as a response of its own; the real answer follows on the same
  // connection once the body has been sent.
  const auto interim = c.read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result(), http::status::continue_);
  c.write_raw(body);
  const auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), http::status::ok);
}

// ---- relay ----------------------------------------------------------------------------------

TEST_F(Live, TheDesktopReceivesTheCallAndItsAnswerComesBackUnchanged) {
  // Held requests stay unanswered until the test completes them, so it can look at each one first
  // and choose the answer itself.
  desktop_.hold_all();
  struct Row {
    std::string body;
    const char* method;
    const char* args;
  };
  // Covers both accepted forms of a call: an object with named keys, where missing args reach the
  // desktop as null, and an array giving the method and then the args.
  const std::vector<Row> rows = {
      {R"({"method":"state"})", "state", "null"},
      {R"({"method":"store","args":{"store":"serial","action":"readAll","params":[]}})", "store",
       R"({"store":"serial","action":"readAll","params":[]})"},
      {R"(["native",{"command":"get_platform","params":{}}])", "native", R"({"command":"get_platform","params":{}})"},
  };
  for (const Row& row : rows) {
    // The call blocks until its answer comes, and this thread has to supply that answer, so the
    // request runs on another one.
    auto answer = std::async(std::launch::async, [&] { return call(row.body); });
    const auto request = desktop_.next_held();
    ASSERT_TRUE(request) << row.body;
    EXPECT_EQ(request->at("method"), row.method);
    EXPECT_EQ(request->at("args").dump(), row.args);
    EXPECT_EQ(request->at("session"), url_.token);
    const std::string id = request->at("id");
    EXPECT_EQ(id.size(), 36u);

    // An unknown id changes nothing; the right one is answered with the value as it came.
    service_->complete("00000000-0000-4000-8000-000000000000", Json{{"ok", true}});
    // Key order is part of the check: z stays before a, and b before the inner a. Sorting the keys
    // on the way through would change the body compared below.
    service_->complete(id, Json::parse(R"({"ok":true,"value":{"z":[1,{"b":2,"a":1}],"a":null}})"));
    // The first answer took the entry out of the pending map, so this one finds no call and can't
    // replace it.
    service_->complete(id, Json{{"ok", false}, {"error", "second answer"}});
    const HttpResponse res = answer.get();
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), R"({"ok":true,"value":{"z":[1,{"b":2,"a":1}],"a":null}})");
  }
  for (const auto& event : desktop_.events()) {
    EXPECT_EQ(event.window, "main");
    EXPECT_EQ(event.name, "browser-request");
    // The four keys are id, session, method and args; a key added to the event has to be counted
    // here.
    EXPECT_EQ(event.payload.size(), 4u);
  }
}

TEST_F(Live, KeepAliveCarriesManyCalls) {
  HttpClient c = client();
  // Each call carries its own number and must get that number back, so an answer given to the
  // wrong request on the reused connection would show up, as would a connection closed along the
  // way.
  for (int i = 0; i < 300; ++i) {
    const HttpResponse res = c.send(post(R"({"method":"state","args":{"cursor":)" + std::to_string(i) + "}}"));
    ASSERT_EQ(res.result(), http::status::ok) << i;
    ASSERT_EQ(Json::parse(res.body())["value"]["echo"]["args"]["cursor"], i);
    ASSERT_TRUE(res.keep_alive());
  }
}

TEST_F(Live, OneOperationAtATime) {
  desktop_.hold_all();
  const std::string read_all = R"({"method":"store","args":{"store":"serial","action":"readAll"}})";
  auto first = std::async(std::launch::async, [&] { return call(read_all); });
  // The pending entry, which holds the permit, is stored before the event goes out. Once the
  // desktop has the request the permit is surely taken, and the next call can't slip in ahead of
  // it.
  const auto first_request = desktop_.next_held();
  ASSERT_TRUE(first_request);

  // A second operation is refused at once; a wrong token is still refused as such.
  const HttpResponse busy = call(R"({"method":"store","args":{"store":"bluetoothStore","action":"connect"}})");
  EXPECT_EQ(busy.result(), http::status::conflict);
  EXPECT_EQ(busy.body(), "Another browser operation is still running");
  EXPECT_EQ(busy[http::field::content_type], "text/plain; charset=utf-8");
  HttpRequest stale = post(read_all);
  stale.set(http::field::authorization, "Bearer x");
  // Authorization is checked before the permit, so a caller with a bad token gets 403 and not the
  // 409 that would tell it an operation is running.
  EXPECT_EQ(client().send(stale).result(), http::status::forbidden);

  // Polling and the stop and cancel actions go through meanwhile.
  for (const char* exempt : {R"({"method":"state","args":{"cursor":0}})", R"({"method":"bootstrap","args":{}})",
                             R"({"method":"store","args":{"store":"serial","action":"cancelCurrentTask"}})",
                             R"({"method":"store","args":{"store":"serial","action":"stopScan"}})"}) {
    auto pending = std::async(std::launch::async, [&] { return call(exempt); });
    // Reaching the desktop is the point: the first operation still holds the only permit, so these
    // calls can't have needed one.
    const auto request = desktop_.next_held();
    ASSERT_TRUE(request) << exempt;
    service_->complete(request->at("id"), Json{{"ok", true}});
    EXPECT_EQ(pending.get().result(), http::status::ok) << exempt;
  }

  // The answer is sent first, and the permit goes back when the entry is destroyed right after it.
  service_->complete(first_request->at("id"), Json{{"ok", true}});
  EXPECT_EQ(first.get().result(), http::status::ok);

  // The permit is back.
  auto next = std::async(std::launch::async, [&] { return call(read_all); });
  const auto next_request = desktop_.next_held();
  ASSERT_TRUE(next_request);
  service_->complete(next_request->at("id"), Json{{"ok", true}});
  EXPECT_EQ(next.get().result(), http::status::ok);
}

TEST_F(Live, WaitLimits) {
  // The standard limit is short; writing a configuration may take longer than that.
  TearDown();
  // The limits are given to the service when it is built, so the one from SetUp is stopped and a
  // new one started. With 100ms against 60s, the two kinds of call can be told apart quickly.
  start(WaitLimits{.standard = 100ms, .write_config = 60s, .dtu_round_test = 60s});
  desktop_.hold_all();

  const std::string write_config = R"({"method":"store","args":{"store":"serial","action":"writeConfig","params":[{}]}})";
  const std::string read_all = R"({"method":"store","args":{"store":"serial","action":"readAll"}})";
  auto writing = std::async(std::launch::async, [&] { return call(write_config); });
  const auto write_request = desktop_.next_held();
  ASSERT_TRUE(write_request);

  // A state poll outlives its limit while the write still waits.
  auto poll = std::async(std::launch::async, [&] { return call(R"({"method":"state"})"); });
  // Takes the poll's request off the held ones, so that the later wait for the read's request
  // doesn't get this one instead.
  ASSERT_TRUE(desktop_.next_held());
  const HttpResponse timed_out = poll.get();
  // The poll has used up its 100ms by now, and the write, sent before it, is older still. That the
  // write can be answered below shows it runs under its own, longer limit.
  EXPECT_EQ(timed_out.result(), http::status::gateway_timeout);
  EXPECT_EQ(timed_out.body(), "");

  service_->complete(write_request->at("id"), Json{{"ok", true}, {"value", "written"}});
  const HttpResponse written = writing.get();
  EXPECT_EQ(written.result(), http::status::ok);
  EXPECT_EQ(written.body(), R"({"ok":true,"value":"written"})");

  // An operation that times out keeps the permit until its late answer arrives.
  auto reading = std::async(std::launch::async, [&] { return call(read_all); });
  // The test keeps this id because the entry outlives the time-out: the late answer further down
  // needs it to find the entry and release the permit.
  const auto read_request = desktop_.next_held();
  ASSERT_TRUE(read_request);
  EXPECT_EQ(reading.get().result(), http::status::gateway_timeout);
  EXPECT_EQ(call(read_all).result(), http::status::conflict);
  // A different action is refused as well: there is one permit for all calls that aren't exempt,
  // not one for each kind.
  EXPECT_EQ(call(write_config).result(), http::status::conflict);

  // Nobody waits for this answer any more, but delivering it removes the entry and so gives the
  // permit back.
  service_->complete(read_request->at("id"), Json{{"ok", true}});
  auto again = std::async(std::launch::async, [&] { return call(read_all); });
  const auto again_request = desktop_.next_held();
  ASSERT_TRUE(again_request);
  service_->complete(again_request->at("id"), Json{{"ok", true}});
  EXPECT_EQ(again.get().result(), http::status::ok);
}

TEST_F(Live, MainWindowUnavailable) {
  // The relay stores the entry with its permit before it looks for the window, so this refusal has
  // to undo both.
  desktop_.main_open = false;
  const std::string read_all = R"({"method":"store","args":{"store":"serial","action":"readAll"}})";
  const HttpResponse res = call(read_all);
  EXPECT_EQ(res.result(), http::status::service_unavailable);
  EXPECT_EQ(res.body(), "Main window unavailable");
  EXPECT_TRUE(desktop_.events().empty());

  // Neither an entry nor the permit stayed behind.
  desktop_.main_open = true;
  // The same kind of call again: had the first one left its permit taken, this would be a 409.
  EXPECT_EQ(call(read_all).result(), http::status::ok);
}

TEST_F(Live, StopAnswersEveryWaitingCall) {
  desktop_.hold_all();
  // A connection with no request in progress, to show that a stop closes such connections too and
  // not just those with waiting calls.
  HttpClient idle = client();
  EXPECT_EQ(idle.send(get("/")).result(), http::status::ok);

  auto operation = std::async(std::launch::async, [&] { return call(R"({"method":"store","args":{"action":"readAll"}})"); });
  const auto operation_request = desktop_.next_held();
  ASSERT_TRUE(operation_request);
  // The operation holds the permit and the poll is exempt from it; the stop has to answer both
  // kinds.
  auto poll = std::async(std::launch::async, [&] { return call(R"({"method":"state"})"); });
  ASSERT_TRUE(desktop_.next_held());

  // The desktop never answers; the stop does, and returns.
  const auto status = run_to_completion(stop_and_wait(*service_));
  EXPECT_FALSE(status.running);
  for (auto* waiting : {&operation, &poll}) {
    const HttpResponse res = waiting->get();
    // The status is 200 because the stop answer takes the same path as one from the desktop; the
    // failure is told in the JSON body.
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), stopped_body);
    EXPECT_FALSE(res.keep_alive());
  }
  EXPECT_TRUE(idle.closed_by_server());
  // Connecting must fail: the stop has also given up the listening port, not just the open
  // connections.
  EXPECT_THROW(HttpClient{url_.port}, std::runtime_error);

  // A late answer after the stop is dropped.
  service_->complete(operation_request->at("id"), Json{{"ok", true}});
  // TearDown stops the service once more after this, so a second stop has to be harmless.
  EXPECT_FALSE(service_->status().running);
}

TEST_F(Live, StopClosesConnectionsThatDoNotFinishInTime) {
  TearDown();
  BrowserServiceOptions options;
  // Short, so that the test doesn't sit through the fixture's usual two seconds: the stalled
  // client never finishes, and the stop has to wait the limit out.
  options.server_limits.drain_limit = 200ms;
  service_.emplace(assets_.table(), options);
  desktop_.attach(*service_);
  url_ = *testing::parse_url(*service_->start(desktop_)->url);

  // A client that stalls in the middle of its body holds its connection busy.
  HttpClient stalled = client();
  // Promises 100 bytes and sends one, so the server is left in the middle of reading the body.
  stalled.write_raw("POST /api/call HTTP/1.1\r\nHost: " + url_.address +
                    "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
  EXPECT_EQ(call(R"({"method":"state"})").result(), http::status::ok);  // the stalled request is in hand by now
  run_to_completion(stop_and_wait(*service_));
  // No response at all: the connection is cut when the drain limit ends, not answered.
  EXPECT_FALSE(stalled.read());
}

// ---- relay without a network ----------------------------------------------------------------

TEST(Relay, RefusesOnceTheSessionStopped) {
  AssetFixture assets(site);
  FakeDesktop desktop;
  // Builds the session directly, with no server or socket. The address is only text that the Host
  // header has to match.
  auto session = std::make_shared<Session>(desktop, assets.table(), "127.0.0.1:1", std::string(64, 'a'), WaitLimits{});
  session->running = false;
  // Host and token are both right, so the 403 can only come from the cleared running flag; with a
  // wrong header the test would pass for another reason.
  http::fields headers;
  headers.set(http::field::host, "127.0.0.1:1");
  headers.set(http::field::authorization, "Bearer " + std::string(64, 'a'));

  boost::asio::io_context ioc;
  // A client that never hangs up.
  struct Stays : ClientWatch {
    // Neither override is reached, as the refusal returns before the relay starts watching the
    // client; they only complete the interface.
    void watch(std::chrono::milliseconds, std::function<void()>, std::function<void()>) override {}
    void unwatch() override {}
  } stays;
  // Nothing runs until the context does. The coroutine holds the headers and the client by
  // reference, so both have to outlive the run.
  auto result = boost::asio::co_spawn(ioc, relay_call(session, headers, Call{"state", nullptr}, stays), boost::asio::use_future);
  // Returns once the coroutine has finished and no work is left, so the future is ready when it is
  // read.
  ioc.run();
  EXPECT_EQ(result.get().result(), http::status::forbidden);
  // The asset route checks the same flag and needs no event loop, so it is called directly.
  EXPECT_EQ(asset_response(*session, http::verb::get, "/", headers).result(), http::status::forbidden);
  EXPECT_TRUE(desktop.events().empty());
}

}  // namespace
}  // namespace app_lib::browser_service::testing
