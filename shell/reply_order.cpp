/*
 * Sends replies at once or queues them per window until a probe has shown the current script
 * context. The first reply in a queue starts its probe, later ones join behind it even if the
 * context is fresh again, and probed then settles the whole queue in order. Between calls, a
 * window has a queue just while its probe is pending.
 */
#include "shell/reply_order.hpp"

#include <utility>

namespace app_lib::shell {

void ReplyOrder::seen() {
  have_context_ = true;
  seen_at_ = hooks_.now();
}

void ReplyOrder::lost() { have_context_ = false; }

bool ReplyOrder::fresh() const { return have_context_ && hooks_.now() - seen_at_ < kScriptContextFreshUs; }

bool ReplyOrder::ready(Id id, const std::string& window) {
  auto it = queues_.find(window);
  if (it == queues_.end()) {
    if (fresh()) {
      hooks_.send(id);
      return false;
    }
    it = queues_.emplace(window, Queue{}).first;
  }
  Queue& queue = it->second;
  queue.ids.push_back(id);
  if (queue.probe != 0) return true;
  const std::uint64_t probe = next_probe_++;
  if (hooks_.probe(window, probe)) {
    queue.probe = probe;
    return true;
  }
  // The queue leaves the map before the hooks run, so a hook that calls back into this object
  // finds no half-handled queue.
  const std::deque<Id> ids = std::move(queue.ids);
  queues_.erase(it);
  for (Id waiting : ids) hooks_.drop(waiting);
  return false;
}

void ReplyOrder::probed(const std::string& window, std::uint64_t probe, bool ok) {
  auto it = queues_.find(window);
  // The probe number rejects a late answer to a probe whose queue was forgotten and since replaced
  // by a new one.
  if (it == queues_.end() || it->second.probe != probe) return;
  const std::deque<Id> ids = std::move(it->second.ids);
  queues_.erase(it);
  for (Id id : ids) ok ? hooks_.send(id) : hooks_.undeliverable(id);
}

void ReplyOrder::forget(std::string_view window) {
  if (auto it = queues_.find(window); it != queues_.end()) queues_.erase(it);
}

}  // namespace app_lib::shell
