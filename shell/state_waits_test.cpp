#include "shell/state_waits.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace app_lib::shell {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kMax = 1u << 2, kFull = 1u << 4, kIcon = 1u << 1;

// Runs the default main context until `done` holds or the wait is over.
template <typename Done>
bool iterate_until(Done done, std::chrono::milliseconds longest = 5s) {
  const auto end = std::chrono::steady_clock::now() + longest;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  return done();
}

struct ReportCase {
  const char* name;
  unsigned current;
  unsigned mask;
  unsigned want;
  std::vector<unsigned> reports;
  int answered_after;  // reports it takes until the call is answered; -1: at once
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class StateWaitReports : public testing::TestWithParam<ReportCase> {};

// The call is answered by the first report with its flags, whatever the others say, and only once.
TEST_P(StateWaitReports, AnswerOnTheFirstMatchingReport) {
  const auto& c = GetParam();
  StateWaits waits;
  int answers = 0;
  waits.add(c.current, c.mask, c.want, 1h, [&] { ++answers; });
  EXPECT_EQ(answers, c.answered_after == -1 ? 1 : 0);
  for (std::size_t i = 0; i < c.reports.size(); ++i) {
    waits.update(c.reports[i]);
    EXPECT_EQ(answers, c.answered_after != -1 && static_cast<int>(i) + 1 < c.answered_after ? 0 : 1) << "after report " << i;
  }
  EXPECT_EQ(waits.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    , StateWaitReports,
    testing::Values(ReportCase{"already_left", kIcon, kMax, 0, {kMax, 0}, -1},
                    ReportCase{"already_entered", kMax | kFull, kFull, kFull, {0}, -1},
                    ReportCase{"left_on_the_report", kMax, kMax, 0, {kMax | kIcon, kIcon, kMax}, 2},
                    ReportCase{"entered_among_other_flags", 0, kFull, kFull, {kMax, kMax | kFull, 0}, 2},
                    ReportCase{"unrelated_flags_change_first", kIcon, kIcon | kMax, kMax, {0, kIcon | kMax, kMax}, 3}),
    [](const testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

TEST(StateWaits, AWindowManagerThatNeverActsCostsTheLimit) {
  StateWaits waits;
  std::vector<int> answered;
  const auto start = std::chrono::steady_clock::now();
  waits.add(kMax, kMax, 0, 40ms, [&] { answered.push_back(1); });
  waits.add(0, kFull, kFull, 1h, [&] { answered.push_back(2); });
  ASSERT_TRUE(iterate_until([&] { return !answered.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  EXPECT_EQ(answered, (std::vector<int>{1}));
  // The expired wait is gone: a later report answers only the other.
  waits.update(kFull);
  EXPECT_EQ(answered, (std::vector<int>{1, 2}));
}

TEST(StateWaits, AnAnswerMayWaitAgain) {
  StateWaits waits;
  std::vector<int> answered;
  waits.add(0, kMax, kMax, 1h, [&] {
    answered.push_back(1);
    waits.add(kMax, kMax, 0, 1h, [&] { answered.push_back(2); });
  });
  waits.update(kMax);
  EXPECT_EQ(answered, (std::vector<int>{1}));
  waits.update(0);
  EXPECT_EQ(answered, (std::vector<int>{1, 2}));
}

TEST(StateWaits, AGoingWindowAnswersEveryWaitAndAGoneOneNone) {
  std::vector<int> answered;
  {
    StateWaits waits;
    waits.add(0, kMax, kMax, 1h, [&] { answered.push_back(1); });
    waits.add(0, kIcon, kIcon, 1h, [&] { answered.push_back(2); });
    waits.finish_all();
    EXPECT_EQ(answered, (std::vector<int>{1, 2}));
    waits.add(0, kFull, kFull, 10ms, [&] { answered.push_back(3); });
  }
  // The record went with a wait left: its timer never fires into it, not by the time a later
  // one has.
  bool later = false;
  g_timeout_add(30, [](gpointer f) -> gboolean { return *static_cast<bool*>(f) = true, G_SOURCE_REMOVE; }, &later);
  ASSERT_TRUE(iterate_until([&] { return later; }));
  EXPECT_EQ(answered, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace app_lib::shell
