// The desktop's answers to relayed calls, several in one command.
#include "api/commands/browser_service.hpp"

#include "api/command_table.hpp"
#include "api/dispatcher.hpp"
#include "base/bounded_json.hpp"
#include "browser_service/live_service_test_support.hpp"

namespace app_lib::browser_service::testing {
namespace {

// Two calls wait at the same time and one list answers both. The test shows that entries are
// matched to calls by id and not by position, and that a bad list leaves every waiting call as it
// was.
TEST_F(Live, SeveralAnswersInOneCommandEachReachTheirCall) {
  desktop_.hold_all();
  // Each call is picked up by the desktop before the next one starts, so a is the request of first
  // and b that of second; starting both together would leave that pairing to chance.
  auto first = std::async(std::launch::async, [&] { return call(R"({"method":"state","args":{"cursor":1}})"); });
  const auto a = desktop_.next_held();
  auto second = std::async(std::launch::async, [&] { return call(R"({"method":"state","args":{"cursor":2}})"); });
  const auto b = desktop_.next_held();
  ASSERT_TRUE(a && b);

  // Malformed lists change nothing: both calls still wait for their answers.
  const Json early = Json{{"id", a->at("id")}, {"result", Json{{"ok", true}, {"value", "too early"}}}};
  // The lists are, in turn: an object in place of an array, an entry without an id, one with a
  // numeric id, one without a result, and an entry that is no object. The four arrays begin with a
  // good answer for the first call, so a service that applied entries while still checking them
  // would release that call with "too early".
  for (const Json& bad : {Json{{"id", "x"}}, Json::array({early, Json{{"result", Json::object()}}}),
                          Json::array({early, Json{{"id", 1}, {"result", Json::object()}}}), Json::array({early, Json{{"id", "x"}}}),
                          Json::array({early, 7})}) {
    const auto refused = api::complete_browser_requests(*service_, bad, std::nullopt);
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error().code, base::ErrorCode::InvalidArgument) << bad.dump();
  }
  // The answers come in the reverse order of the calls, with an id between them that no call has.
  // That entry is dropped without failing the list and without stopping the entry after it.
  Json both = Json::array({Json{{"id", b->at("id")}, {"result", Json{{"ok", true}, {"value", "b"}}}},
                           Json{{"id", "00000000-0000-4000-8000-000000000000"}, {"result", Json{{"ok", true}}}},
                           Json{{"id", a->at("id")}, {"result", Json{{"ok", false}, {"error", "a failed"}}}}});
  EXPECT_TRUE(api::complete_browser_requests(*service_, both, std::nullopt));
  // This also proves that none of the refused lists got through, since a call takes one answer and
  // would already hold "too early" here.
  EXPECT_EQ(first.get().body(), R"({"ok":false,"error":"a failed"})");
  EXPECT_EQ(second.get().body(), R"({"ok":true,"value":"b"})");
}

// The page's answers are kept as the text the page wrote (its spacing and key order are what the
// browser reads), in the shape the page's bridge sends them in, through either command.
TEST_F(Live, AnswersReadAsThePageSendsThemGoOutAsTheirText) {
  desktop_.hold_all();
  // The fixture owns the service and the dispatcher's state wants a shared pointer, so the deleter
  // does nothing; a normal one would destroy the service a second time.
  const std::shared_ptr<BrowserService> service(&*service_, [](BrowserService*) {});
  // The application handle and the serial startup stay null because the commands dispatched here
  // use only the browser service.
  api::InvokeDispatcher dispatcher(api::ManagedState{nullptr, nullptr, service}, api::command_table());
  struct Case {
    const char* command;
    const char* args;  // with the ids of the waiting calls in place of {}
    std::vector<std::string> bodies;
  } cases[] = {
      {"complete_browser_request", R"({"id":"{}","result":{"ok":true, "value":{"z":1,"a":[ 2 ]}}})",
       {R"({"ok":true, "value":{"z":1,"a":[ 2 ]}})"}},
      {"complete_browser_requests",
       R"({"answers":[{"id":"{}","result":{"ok":false,"error":"a \u00e9"}},{"id":"{}","result":{ "ok":true }}]})",
       {R"({"ok":false,"error":"a \u00e9"})", R"({ "ok":true })"}},
      // One copy of the stores for two snapshots; an answer beside them takes none.
      {"complete_browser_requests",
       R"({"answers":[{"id":"{}","result":{"ok":true,"value":{"events":[],"revision":3}},"stores":0},)"
       R"({"id":"{}","result":{"ok":true,"value":{ }},"stores":1},{"id":"{}","result":{"ok":false,"error":"x"}}],)"
       R"("stores":[{"serial":{"a":[1]}},{ "b" : 2 }]})",
       {R"({"ok":true,"value":{"stores":{"serial":{"a":[1]}},"events":[],"revision":3}})",
        R"({"ok":true,"value":{"stores":{ "b" : 2 } }})", R"({"ok":false,"error":"x"})"}},
  };
  // Each case starts as many calls as it has expected bodies, puts their ids into the arguments,
  // sends the command through the dispatcher and compares what the calls return byte for byte.
  for (const auto& c : cases) {
    std::vector<std::future<HttpResponse>> answers;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      answers.push_back(std::async(std::launch::async, [&] { return call(R"({"method":"state"})"); }));
      // Waiting for the request before starting the next call keeps ids[i] and answers[i] on the
      // same call.
      const auto request = desktop_.next_held();
      ASSERT_TRUE(request) << c.command;
      ids.push_back(request->at("id"));
    }
    std::string args = c.args;
    // Each pass fills the first {} still left, so ids go in from left to right. An empty object in
    // the arguments must therefore be written with a blank, as in "value":{ }, or it would be
    // taken for a place for an id.
    for (const auto& id : ids) args.replace(args.find("{}"), 2, id);
    // The dispatcher names the arguments that are to stay text. Without that list the parser would
    // build values from them, and spacing such as [ 2 ] would not survive to the comparison.
    auto parsed = base::parse_bounded_json(args, {1 << 20, 16}, dispatcher.text_args(c.command));
    ASSERT_TRUE(parsed) << args;
    std::promise<base::CommandResult> done;
    ASSERT_TRUE(dispatcher.dispatch({c.command, std::move(parsed->value), "main"},
                                    [&](base::CommandResult r) { done.set_value(std::move(r)); }));
    EXPECT_TRUE(done.get_future().get()) << c.command;
    // With shared stores the member goes in right after the value's opening brace: { } becomes
    // {"stores":{ "b" : 2 } } with its blank kept, and a value that has members gets a comma after
    // the stores.
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].get().body(), c.bodies[i]) << c.command;
  }

  // A result that cannot take the shared stores refuses the list.
  for (const char* bad : {
           R"({"answers":[{"id":"x","result":{"ok":true,"value":{}},"stores":1}],"stores":[{}]})",
           R"({"answers":[{"id":"x","result":{"ok":true,"value":{}},"stores":"0"}],"stores":[{}]})",
           R"({"answers":[{"id":"x","result":{"ok":true,"value":{}},"stores":-1}],"stores":[{}]})",
           R"({"answers":[{"id":"x","result":{"ok":true,"value":{}},"stores":0}]})",
           R"({"answers":[{"id":"x","result":{"ok":true, "value":{}},"stores":0}],"stores":[{}]})",
           R"({"answers":[{"id":"x","result":{"value":{},"ok":true},"stores":0}],"stores":[{}]})",
           R"({"answers":[{"id":"x","result":{"ok":true,"value":[]},"stores":0}],"stores":[{}]})",
           R"({"answers":[{"id":"x","result":{"ok":true,"value":{}}}],"stores":{}})",
       }) {
    // All of these parse, so the refusal comes from the command. In turn: an index past the end,
    // as text, negative, without a stores list, a blank after the first comma, the keys in another
    // order, a value that is an array, and stores that are no array although no answer refers to
    // them. No call waits under id x, but an unknown id alone is no failure, so it cannot be the
    // cause.
    auto parsed = base::parse_bounded_json(bad, {1 << 20, 16}, dispatcher.text_args("complete_browser_requests"));
    ASSERT_TRUE(parsed) << bad;
    std::promise<base::CommandResult> done;
    ASSERT_TRUE(dispatcher.dispatch({"complete_browser_requests", std::move(parsed->value), "main"},
                                    [&](base::CommandResult r) { done.set_value(std::move(r)); }));
    EXPECT_FALSE(done.get_future().get()) << bad;
  }
}

// An answer without its result is refused as a missing argument, before it reaches the call:
// the call keeps waiting and takes the answer that follows.
TEST_F(Live, AnAnswerWithoutItsResultLeavesTheCallWaiting) {
  desktop_.hold_all();
  const std::shared_ptr<BrowserService> service(&*service_, [](BrowserService*) {});
  api::InvokeDispatcher dispatcher(api::ManagedState{nullptr, nullptr, service}, api::command_table());
  auto waiting = std::async(std::launch::async, [&] { return call(R"({"method":"state"})"); });
  const auto request = desktop_.next_held();
  ASSERT_TRUE(request);
  const std::string id = request->at("id");
  // Sends one answer through the parser and the dispatcher as the page would, and blocks until the
  // command has answered, so the promise outlives the callback that refers to it.
  const auto answer = [&](const std::string& args) {
    auto parsed = base::parse_bounded_json(args, {1 << 20, 16}, dispatcher.text_args("complete_browser_request"));
    EXPECT_TRUE(parsed) << args;
    std::promise<base::CommandResult> done;
    EXPECT_TRUE(dispatcher.dispatch({"complete_browser_request", std::move(parsed->value), "main"},
                                    [&](base::CommandResult r) { done.set_value(std::move(r)); }));
    return done.get_future().get();
  };

  const auto refused = answer(R"({"id":")" + id + R"("})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `result` for command `complete_browser_request`: "
            "command complete_browser_request missing required key result");
  // The same id is still accepted, and the call below returns this value, so the refused answer
  // did not use the call up.
  EXPECT_TRUE(answer(R"({"id":")" + id + R"(","result":{"ok":true,"value":1}})"));
  EXPECT_EQ(waiting.get().body(), R"({"ok":true,"value":1})");
}

}  // namespace
}  // namespace app_lib::browser_service::testing
