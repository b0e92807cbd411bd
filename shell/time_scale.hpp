#pragma once

// The time scale of the pages' engine under automation: end-to-end tests that wait on a
// protocol time-out run it faster by setting OVTOOLS_TIME_SCALE (0.1 makes a 20 s heartbeat
// 2 s). A start without --automation always runs at 1.

#include <optional>
#include <string>

namespace app_lib::shell {

// The setting's value when it is a number above 0 and at most 1; 1 otherwise.
double automation_time_scale(bool automation, const std::optional<std::string>& setting);

}  // namespace app_lib::shell
