/*
 * Runs one table of settings through automation_time_scale, where each refused setting must give 1
 * and each accepted one its own value.
 */
#include "shell/time_scale.hpp"

#include <gtest/gtest.h>

namespace app_lib::shell {
namespace {

TEST(AutomationTimeScale, TakesAScaleOnlyUnderAutomationAndWithinItsRange) {
  struct Case {
    bool automation;
    std::optional<std::string> setting;
    double scale;
  } cases[] = {
      {true, "0.1", 0.1},        {true, "1", 1.0},         {true, "0.005", 0.005},
      {false, "0.1", 1.0},       {true, std::nullopt, 1.0}, {true, "", 1.0},
      {true, "0", 1.0},          {true, "-0.5", 1.0},      {true, "2", 1.0},
      {true, "0.1s", 1.0},       {true, " 0.1", 1.0},      {true, "nan", 1.0},
  };
  // Exact comparison holds because the parsed text and the literal round to the same double.
  for (const auto& c : cases)
    EXPECT_EQ(automation_time_scale(c.automation, c.setting), c.scale) << c.automation << " " << c.setting.value_or("(none)");
}

}  // namespace
}  // namespace app_lib::shell
