/*
 * Tests the once-only reply, the router and the page message parser without a real event loop.
 * FakeMain holds posted work until drain runs it, so a test decides when an answer arrives, and
 * Replies collects what was delivered. Fixture joins both to a router with fake commands, a few
 * services and the set from build_permission_set; its call method routes one page call, drains,
 * and checks that exactly one answer came. The parser tests need none of this and work on plain
 * texts.
 */
#include "shell/router.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace app_lib::shell {
namespace {

// The "main thread" of a test: posted work waits here until the test drains it.
struct FakeMain {
  // Guards the queue, because replies may be posted from a worker thread while the test thread
  // owns this object.
  std::mutex m;
  std::deque<std::function<void()>> queue;
  bool closed = false;
  // The returned function points back to this object, which must outlive every reply built on it:
  // even a reply that is merely dropped still posts.
  PostToMain post() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(m);
      if (closed) return false;
      queue.push_back(std::move(fn));
      return true;
    };
  }
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(m);
        if (queue.empty()) return;
        // The work is taken out under the lock but run after it is released. A function that posts
        // again would otherwise lock the same mutex twice; what it posts is picked up by a later
        // round of the loop.
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }
};

// Keeps every delivered answer, not just the last, so that a test can tell no answer, one answer
// and two answers apart. The object must outlive the delivery, since the function holds a pointer
// to it.
struct Replies {
  std::vector<base::CommandResult> got;
  base::CommandReply deliver() {
    return [this](base::CommandResult r) { got.push_back(std::move(r)); };
  }
};

TEST(OnceOnMain, DeliversTheFirstAnswerOnlyAndOnlyOnTheMainThread) {
  FakeMain main;
  Replies r;
  auto reply = once_on_main(main.post(), r.deliver(), "dropped");
  std::thread worker([reply] {
    reply(nlohmann::ordered_json("first"));
    reply(nlohmann::ordered_json("second"));
  });
  // After the join both answers have been given, so the empty list below shows that they are held
  // for the main thread and not merely late.
  worker.join();
  EXPECT_TRUE(r.got.empty());  // nothing reaches the page before the main thread runs
  main.drain();
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(*r.got[0], "first");
}

TEST(OnceOnMain, AReplyDroppedUnansweredStillAnswers) {
  FakeMain main;
  Replies r;
  {
    auto reply = once_on_main(main.post(), r.deliver(), "Command x gave no reply");
    auto copy = reply;  // the last copy going away is what counts
  }
  // Both copies are gone by now, and the token's destructor has posted the dropped text; draining
  // delivers it.
  main.drain();
  ASSERT_EQ(r.got.size(), 1u);
  ASSERT_FALSE(r.got[0]);
  EXPECT_EQ(r.got[0].error(), "Command x gave no reply");
}

TEST(OnceOnMain, NothingIsDeliveredAfterTheLoopEnded) {
  FakeMain main;
  main.closed = true;
  Replies r;
  // The closed loop refuses the post, yet the reply is already marked as done, so destroying the
  // temporary does not try again with the dropped text.
  once_on_main(main.post(), r.deliver(), "dropped")(nlohmann::ordered_json(1));
  main.drain();
  EXPECT_TRUE(r.got.empty());
}

// Application commands of a test: records what it saw.
class FakeCommands : public base::CommandHandler {
 public:
  std::vector<base::CommandCall> seen;
  bool dispatch(base::CommandCall call, base::CommandReply reply) override {
    // Recorded before the name is looked at, so that declined and throwing commands show up too.
    // An empty list therefore proves that the router never reached the handler.
    seen.push_back(call);
    if (call.name == "echo") {
      reply(call.args.value("value", nlohmann::ordered_json()));
      return true;
    }
    // Thrown before any reply is given, so the answer has to come from the router's catch block.
    if (call.name == "throws") throw std::runtime_error("bad state");
    if (call.name == "declines_after_replying") {
      reply(nlohmann::ordered_json("early"));
      return false;
    }
    return false;
  }
};

// The services capture this, so a Fixture must stay where it was built and not be copied or moved.
struct Fixture {
  context::PermissionSet permissions = context::build_permission_set();
  ServiceTable services;
  FakeCommands commands;
  FakeMain main;
  std::optional<ServiceCall> last_service_call;

  Fixture() {
    // Both operations are registered, so a refusal of "show" comes from the permission set and not
    // from a missing service.
    for (const char* op : {"minimize", "show"})
      services.add_sync("window", op, [this](const ServiceCall& c) -> ServiceResult {
        last_service_call = c;
        return nullptr;
      });
    services.add_sync("fs", "read_text_file", [this](const ServiceCall& c) -> ServiceResult {
      last_service_call = c;
      return "text";
    });
    services.add_sync("os", "platform", [](const ServiceCall&) -> ServiceResult { throw std::runtime_error("broken"); });
  }

  base::CommandResult call(std::string name, nlohmann::ordered_json args = nlohmann::ordered_json::object(),
                          std::string window = "main", bool local = true) {
    Router router(permissions, services, &commands);
    Replies r;
    router.route(PageCall{std::move(name), std::move(args), std::move(window), local},
                 once_on_main(main.post(), r.deliver(), "dropped"));
    // Must run before r goes out of scope, because the posted answer writes into it.
    main.drain();
    EXPECT_EQ(r.got.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty list must not be indexed here; the caller gets
    // an error instead.
    return r.got.empty() ? std::unexpected(std::string("no reply")) : r.got[0];
  }
};

TEST(Router, AnswersAndRefusals) {
  struct Case {
    const char* name;
    const char* window;
    bool local;
    std::optional<std::string> error;  // nothing: succeeds
  };
  const Case cases[] = {
      {"echo", "main", true, std::nullopt},
      {"echo", "waiting_window", true, std::nullopt},  // application commands are open to every window
      {"echo", "main", false, "Command echo not allowed by ACL"},  // but not to pages from elsewhere
      {"nope", "main", true, "Command nope not found"},
      {"Echo", "main", true, "Command Echo not found"},  // exact, case-sensitive names
      {"plugin:window|minimize", "main", true, std::nullopt},
      {"plugin:window|minimize", "waiting_window", true, "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|minimize", "main", false, "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|show", "main", true, "Command plugin:window|show not allowed by ACL"},
      {"plugin:haptics|vibrate", "main", true, "Command plugin:haptics|vibrate not found"},  // granted, unregistered
      {"plugin:fs|bogus", "main", true, "Command plugin:fs|bogus not found"},
      {"plugin:fs", "main", true, "Command plugin:fs not found"},
      {"plugin:|read_text_file", "main", true, "Command plugin:|read_text_file not found"},
      {"plugin:fs|", "main", true, "Command plugin:fs| not found"},
      {"throws", "main", true, "Command throws failed: bad state"},
      {"plugin:os|platform", "main", true, "Command plugin:os|platform failed: broken"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case keeps recorded calls and queued work from reaching the next
    // one.
    Fixture f;
    auto r = f.call(c.name, {{"value", 7}}, c.window, c.local);
    if (c.error) {
      // A wrong success ends the test here, since reading error() from a result that holds a value
      // is undefined.
      ASSERT_FALSE(r) << c.name << " from " << c.window;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << c.name << " from " << c.window << ": " << (r ? "" : r.error());
    }
  }
}

TEST(Router, CommandsGetTheirArgumentsAndCallingWindow) {
  Fixture f;
  auto r = f.call("echo", {{"value", {{"a", 1}}}}, "waiting_window");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nlohmann::ordered_json({{"a", 1}}));
  ASSERT_EQ(f.commands.seen.size(), 1u);
  EXPECT_EQ(f.commands.seen[0].window, "waiting_window");
}

TEST(Router, ServicesReceiveTheScopesOfTheirGrants) {
  Fixture f;
  ASSERT_TRUE(f.call("plugin:fs|read_text_file", {{"path", "/x"}}));
  // The service stored its call during the routing above; without this check, an unset optional
  // would be read below.
  ASSERT_TRUE(f.last_service_call);
  EXPECT_EQ(f.last_service_call->service, "fs");
  EXPECT_EQ(f.last_service_call->op, "read_text_file");
  const auto& allow = f.last_service_call->admission.allow;
  // Asks just that the pattern is among the granted scopes, so further grants or another order do
  // not break the test.
  EXPECT_NE(std::find(allow.begin(), allow.end(), context::ScopeValue{context::ScopeValue::Kind::Path, "$APPLOG/*"}),
            allow.end());
}

// The handler answers and then returns false, which makes the router send its not found error too.
// The first answer has set the done flag by then, so "early" is the one that arrives.
TEST(Router, ADeclineAfterAReplyStillAnswersOnce) {
  Fixture f;
  auto r = f.call("declines_after_replying");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "early");
}

TEST(Router, ArgumentsMustBeAnObject) {
  Fixture f;
  auto r = f.call("echo", nlohmann::ordered_json::array({1, 2}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args for command `echo`: expected a JSON object");
  // The check on the arguments comes before the dispatch, so the handler has seen nothing.
  EXPECT_TRUE(f.commands.seen.empty());
}

TEST(Router, WithoutAHandlerEveryCommandIsNotFound) {
  context::PermissionSet permissions = context::build_permission_set();
  ServiceTable services;
  FakeMain main;
  Replies r;
  // The call leaves local at its default of true. With false the answer would be the ACL refusal,
  // which route decides before it looks for a handler.
  Router(permissions, services, nullptr)
      .route(PageCall{"get_platform", nlohmann::ordered_json::object(), "main"}, once_on_main(main.post(), r.deliver(), "x"));
  main.drain();
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].error(), "Command get_platform not found");
}

}  // namespace
}  // namespace app_lib::shell

namespace app_lib::shell {
namespace {

TEST(PageMessage, ParsesOrRefuses) {
  auto ok = parse_page_message(R"({"name":"transport_send","args":{"data":"CEDE","sendHex":true}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, "transport_send");
  EXPECT_EQ(ok->second, (nlohmann::ordered_json{{"data", "CEDE"}, {"sendHex", true}}));
  // Absent and null arguments must both read as an empty object, which route accepts.
  for (const char* text : {R"({"name":"x"})", R"({"name":"x","args":null})"}) {
    auto r = parse_page_message(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->second, nlohmann::ordered_json::object());
  }
  struct Case {
    std::string text;
    const char* error;
  };
  // The last text closes its 200 brackets properly, so what refuses it is the depth limit of 128
  // and not its syntax.
  const Case cases[] = {
      {"not json", "Malformed call: not a JSON text"},
      {"[1,2]", "Malformed call: expected {name, args}"},
      {R"({"args":{}})", "Malformed call: expected {name, args}"},
      {R"({"name":7})", "Malformed call: expected {name, args}"},
      {R"({"name":"x","args":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "Call refused: nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    auto r = parse_page_message(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  // The text is valid and shallow but 41 bytes long, so the limit of 16 is the one reason to
  // refuse it.
  auto big = parse_page_message(R"({"name":"x","args":{"data":"0123456789"}})", 16);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Call refused: larger than 16 bytes");
}

// A command's text arguments are kept as text only where the message names the command first, as
// the bridge writes it; a second name cannot pass them to another command.
TEST(PageMessage, KeepsTheNamedCommandsTextArguments) {
  const std::vector<base::JsonPathPattern> answer_paths = {{"answers", "*", "result"}};
  // The spans point into answer_paths, which therefore has to outlive this function. Commands
  // other than "answer" get an empty span and keep nothing as text.
  const TextArgs text_args = [&](std::string_view command) {
    return command == "answer" ? std::span<const base::JsonPathPattern>(answer_paths)
                               : std::span<const base::JsonPathPattern>();
  };
  // Just the first case keeps texts. The command "other" has no paths; arguments placed before the
  // name, or a space after the opening brace, mean that no leading name is found. The last text
  // starts as "answer" but names "other" later on, and is refused.
  struct Case {
    std::string text;
    std::string shown;  // the args with each kept text as "<text>", or the error
  } cases[] = {
      {R"({"name":"answer","args":{"answers":[{"id":"a","result":{"ok":true}},{"id":"b","result":[]}]}})",
       R"({"answers":[{"id":"a","result":"<{\"ok\":true}>"},{"id":"b","result":"<[]>"}]})"},
      {R"({"name":"other","args":{"answers":[{"result":{"ok":true}}]}})", R"({"answers":[{"result":{"ok":true}}]})"},
      {R"({"args":{"answers":[{"result":{"ok":true}}]},"name":"answer"})", R"({"answers":[{"result":{"ok":true}}]})"},
      {R"({ "name":"answer","args":{"answers":[{"result":{}}]}})", R"({"answers":[{"result":{}}]})"},
      {R"({"name":"answer","args":{"answers":[{"result":{}}]},"name":"other"})", "Malformed call: expected {name, args}"},
  };
  for (const auto& c : cases) {
    const auto got = parse_page_message(c.text, kMaxMessageBytes, text_args);
    if (!got) {
      EXPECT_EQ(got.error(), c.shown) << c.text;
      continue;
    }
    // Works on a copy, since got is const. The angle brackets make a kept text visible in the
    // dump: a kept empty list shows as "<[]>", a parsed one as [].
    Json shown = got->second;
    if (shown.contains("answers"))
      for (auto& a : shown["answers"])
        if (const auto text = base::as_json_text(a["result"])) a["result"] = "<" + std::string(*text) + ">";
    EXPECT_EQ(shown.dump(), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace app_lib::shell
