/*
 * Checks the reload budget against tables of times and expected answers, and the stop page for its
 * heading and for the absence of some markup that would load or run something.
 */
#include "shell/page_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace app_lib::shell {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

TEST(ReloadBudget, AllowsAFewReloadsWithinTheSpanAndMoreOnceTheOldOnesAge) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> at_s;
    std::vector<bool> allowed;
  };
  // In the last case the grants at 0 and 1 s have both expired by 61 s, and the one at 2 s expires
  // at 62 s. Had the refusals at 50 and 59 s counted, 61 s would be refused.
  const Case cases[] = {
      {"crash loop", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
      {"now and then", {0, 70, 140, 210, 280}, {true, true, true, true, true}},
      {"the oldest ages out", {0, 10, 20, 30, 60, 61}, {true, true, true, false, true, false}},
      // A refused attempt is not counted: the budget frees up on the allowed ones' times alone.
      {"refusals do not extend", {0, 1, 2, 50, 59, 61, 62}, {true, true, true, false, false, true, true}},
  };
  for (const auto& c : cases) {
    // A fresh budget per case, since each table starts again at zero.
    ReloadBudget budget(kMaxPageReloads, kPageReloadSpanUs);
    for (std::size_t i = 0; i < c.at_s.size(); ++i)
      EXPECT_EQ(budget.take(c.at_s[i] * kSecond), c.allowed[i]) << c.name << " at " << c.at_s[i] << " s";
  }
}

TEST(PageStopped, IsAPlainPageWithoutScriptOrOutsideResources) {
  const std::string html = page_stopped_html();
  EXPECT_NE(html.find("The page stopped"), std::string::npos);
  for (const char* absent : {"<script", "src=", "href=", "ovtools://"}) EXPECT_EQ(html.find(absent), std::string::npos) << absent;
}

}  // namespace
}  // namespace app_lib::shell
