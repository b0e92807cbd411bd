/*
 * Turns an optional text setting into a speed factor, and falls back to 1 instead of reporting an
 * error.
 */
#include "shell/time_scale.hpp"

#include <charconv>
#include <cmath>

namespace app_lib::shell {

double automation_time_scale(bool automation, const std::optional<std::string>& setting) {
  if (!automation || !setting) return 1.0;
  double scale = 0;
  const char* end = setting->data() + setting->size();
  const auto [at, ec] = std::from_chars(setting->data(), end, scale);
  // The at != end test refuses trailing text such as "0.1s".
  if (ec != std::errc() || at != end || !std::isfinite(scale) || scale <= 0 || scale > 1) return 1.0;
  return scale;
}

}  // namespace app_lib::shell
