/*
 * Limits page reloads with a sliding window of past grants and supplies the static page for when
 * no more are allowed.
 */
#include "shell/page_recovery.hpp"

namespace app_lib::shell {

// Times must not go backwards, because the oldest grant is expected at the front. With three per
// 60 s and grants at 0, 10 and 20 s, a call at 60 s drops the first and succeeds; one at 61 s
// finds three left and fails.
bool ReloadBudget::take(std::int64_t now_us) {
  while (!taken_.empty() && now_us - taken_.front() >= span_us_) taken_.pop_front();
  if (taken_.size() >= max_) return false;
  taken_.push_back(now_us);
  return true;
}

std::string page_stopped_html() {
  // The shell has no catalogue of its own, so the page speaks English.
  return R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>The page stopped</title>
<style>
html, body { margin: 0; height: 100%; background: #f5f6f8; color: #1d2129; font: 15px/1.5 sans-serif; }
@media (prefers-color-scheme: dark) { html, body { background: #17191c; color: #e5e6eb; } }
main { box-sizing: border-box; height: 100%; display: flex; flex-direction: column; justify-content: center; padding: 48px; }
h1 { margin: 0 0 12px; font-size: 22px; font-weight: 600; }
p { margin: 0 0 8px; max-width: 640px; }
</style></head>
<body><main id="page-stopped">
<h1>The page stopped</h1>
<p>The application's page stopped several times in a row, so it is not started again.</p>
<p>Device links stay as they are until you close the application. Close it and start it again; if this page comes back, the log files hold the details.</p>
</main></body></html>
)";
}

}  // namespace app_lib::shell
