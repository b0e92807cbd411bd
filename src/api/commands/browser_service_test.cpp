// The desktop's answers to relayed calls, several in one command.
#include "api/commands/browser_service.hpp"

#include "browser_service/live_service_test_support.hpp"

namespace app_lib::browser_service::testing {
namespace {

TEST_F(Live, SeveralAnswersInOneCommandEachReachTheirCall) {
  desktop_.hold_all();
  auto first = std::async(std::launch::async, [&] { return call(R"({"method":"state","args":{"cursor":1}})"); });
  const auto a = desktop_.next_held();
  auto second = std::async(std::launch::async, [&] { return call(R"({"method":"state","args":{"cursor":2}})"); });
  const auto b = desktop_.next_held();
  ASSERT_TRUE(a && b);

  // Malformed lists change nothing: both calls still wait for their answers.
  const Json early = Json{{"id", a->at("id")}, {"result", Json{{"ok", true}, {"value", "too early"}}}};
  for (const Json& bad : {Json{{"id", "x"}}, Json::array({early, Json{{"result", Json::object()}}}),
                          Json::array({early, Json{{"id", 1}, {"result", Json::object()}}}), Json::array({early, Json{{"id", "x"}}}),
                          Json::array({early, 7})}) {
    EXPECT_FALSE(api::complete_browser_requests(*service_, bad)) << bad.dump();
  }
  Json both = Json::array({Json{{"id", b->at("id")}, {"result", Json{{"ok", true}, {"value", "b"}}}},
                           Json{{"id", "00000000-0000-4000-8000-000000000000"}, {"result", Json{{"ok", true}}}},
                           Json{{"id", a->at("id")}, {"result", Json{{"ok", false}, {"error", "a failed"}}}}});
  EXPECT_TRUE(api::complete_browser_requests(*service_, both));
  EXPECT_EQ(first.get().body(), R"({"ok":false,"error":"a failed"})");
  EXPECT_EQ(second.get().body(), R"({"ok":true,"value":"b"})");
}

}  // namespace
}  // namespace app_lib::browser_service::testing
