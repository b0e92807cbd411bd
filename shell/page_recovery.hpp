// What the shell does when a window's page process dies: how often it reloads the entry page
// before it gives up, and the plain page it shows then.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace app_lib::shell {

// Allows a few reloads within a span of time; a page that keeps killing its process gets no more.
class ReloadBudget {
 public:
  ReloadBudget(std::size_t max_reloads, std::int64_t span_us) : max_(max_reloads), span_us_(span_us) {}
  // Whether a reload at `now_us` (monotonic) is allowed; an allowed one is counted.
  bool take(std::int64_t now_us);

 private:
  std::size_t max_;
  std::int64_t span_us_;
  std::deque<std::int64_t> taken_;
};

// Three reloads within a minute: a crash now and then recovers, a page that crashes on every
// start stops being restarted.
inline constexpr std::size_t kMaxPageReloads = 3;
inline constexpr std::int64_t kPageReloadSpanUs = 60'000'000;

// The page shown once the budget is spent. It needs nothing from the application's origin (the
// page process may fail again on anything it loads there) and no script.
std::string page_stopped_html();

}  // namespace app_lib::shell
