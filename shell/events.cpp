#include "shell/events.hpp"

#include <algorithm>

namespace app_lib::shell {

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

namespace {

using Json = nlohmann::ordered_json;

std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A name of the safe characters is its own JSON text between quotes.
void append_name(std::string& out, std::string_view name) {
  if (valid_event_name(name)) {
    out += '"';
    out += name;
    out += '"';
  } else {
    out += dumped(Json(name));
  }
}

}  // namespace

// {"event", "target", "payload"}, written directly: a server may emit tens of thousands a second.
std::string EventHub::record_of(std::string_view event, const std::optional<std::string>& target, const Json& payload) {
  return record_of_text(event, target, payload.is_null() ? std::string("null") : dumped(payload));
}

std::string EventHub::record_of_text(std::string_view event, const std::optional<std::string>& target,
                                     std::string_view payload_json) {
  std::string out;
  out.reserve(payload_json.size() + event.size() + 48);
  out += R"({"event":)";
  append_name(out, event);
  out += R"(,"target":)";
  if (target) append_name(out, *target);
  else out += "null";
  out += R"(,"payload":)";
  out += payload_json;
  out += '}';
  return out;
}

void EventHub::listen(const std::string& window, std::uint64_t id, std::string event, std::optional<std::string> target) {
  listeners_[window][id] = Listener{std::move(event), std::move(target)};
}

void EventHub::unlisten(const std::string& window, std::uint64_t id) {
  auto it = listeners_.find(window);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) listeners_.erase(it);
}

void EventHub::forget(const std::string& window) { listeners_.erase(window); }

void EventHub::emit(std::string_view event, const nlohmann::ordered_json& payload, std::optional<std::string> target,
                    Pace pace) {
  // A notice after one of its kind only counts once more: the emitting thread makes no text and
  // allocates nothing for it, and the flush writes its records.
  const bool notice = pace == Pace::WithinFrame && post_later_ && !target && payload.is_null();
  Pending p;
  if (!notice) {
    p.record = record_of(event, target, payload);
    p.event = std::string(event);
    p.target = std::move(target);
  }
  enqueue(std::move(p), pace, notice ? event : std::string_view());
}

void EventHub::emit_json(std::string_view event, std::string_view payload_json, Pace pace) {
  enqueue(Pending{std::string(event), std::nullopt, record_of_text(event, std::nullopt, payload_json)}, pace, {});
}

// A notice (its name given) is counted onto one of its kind just before it.
void EventHub::enqueue(Pending p, Pace pace, std::string_view notice_event) {
  const bool notice = !notice_event.empty();
  const std::string_view event = notice_event;
  bool now = false, later = false;
  std::chrono::milliseconds delay = kFrame;
  {
    std::lock_guard lock(mutex_);
    if (!notice) queue_.push_back(std::move(p));
    else if (!queue_.empty() && queue_.back().notice && queue_.back().event == event) ++queue_.back().repeat;
    else queue_.push_back(Pending{std::string(event), std::nullopt, std::string(), 1, true});
    if (pace == Pace::Now || !post_later_) {
      now = !flush_scheduled_;
      flush_scheduled_ = true;
    } else if (!flush_scheduled_ && !timed_flush_scheduled_) {
      later = timed_flush_scheduled_ = true;
      if (flood_until_ != std::chrono::steady_clock::time_point{} && clock_() < flood_until_) delay = kFloodFrame;
    }
  }
  const bool posted = now    ? post_([this] { flush(false); })
                      : later ? post_later_([this] { flush(true); }, delay)
                              : true;
  if (!posted) {
    std::lock_guard lock(mutex_);
    queue_.clear();  // the event loop is gone: nobody is listening any more
    flush_scheduled_ = timed_flush_scheduled_ = false;
  }
}

bool EventHub::wants(const std::string& window, const Pending& e) const {
  auto it = listeners_.find(window);
  if (it == listeners_.end()) return false;
  for (const auto& [_, l] : it->second) {
    if (l.event != e.event) continue;
    if (!e.target) return true;
    if (l.target ? *l.target == *e.target : window == *e.target) return true;
  }
  return false;
}

void EventHub::flush(bool timed) {
  std::vector<Pending> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    // A flush at once leaves a timed one armed: it finds what was emitted since, if anything.
    (timed ? timed_flush_scheduled_ : flush_scheduled_) = false;
    if (timed) {
      std::size_t bytes = 0;
      for (const auto& e : batch) bytes += e.record.size();
      flood_until_ = bytes >= kFloodBytes ? clock_() + 2 * kFloodFrame : std::chrono::steady_clock::time_point{};
    }
  }
  // Copy the labels first: a deliverer may not change listeners, but stay safe if it does.
  std::vector<std::string> windows;
  for (const auto& [w, _] : listeners_) windows.push_back(w);
  std::vector<const std::string*> records;
  for (const auto& w : windows) {
    records.clear();
    for (auto& e : batch) {
      if (!wants(w, e)) continue;
      if (e.record.empty()) e.record = record_of(e.event, std::nullopt, nullptr);
      records.insert(records.end(), e.repeat, &e.record);
    }
    // Each batch is measured before it is written, so that it takes one allocation of its own
    // size: it may wait at the shell for the page, and spare room from doubling would wait too.
    for (std::size_t first = 0; first < records.size();) {
      std::size_t end = first + 1, size = 1 + records[first]->size();  // "[" and the records, comma-separated
      while (end < records.size() && size + records[end]->size() < kBatchBytes) size += 1 + records[end++]->size();
      std::string out;
      out.reserve(size + 1);
      for (std::size_t i = first; i < end; ++i) {
        out += i == first ? '[' : ',';
        out += *records[i];
      }
      out += ']';
      deliver_(w, std::move(out));
      first = end;
    }
  }
}

PollAnswer take_poll_answer(std::deque<std::string>& waiting, std::string_view failures, std::size_t limit) {
  constexpr std::string_view kHead = R"({"ok":true,"value":{"events":[)", kMiddle = R"(],"failures":[)", kTail = "]}}";
  // A batch's records are its text without the brackets.
  std::size_t taken = 0, records = 0;
  while (taken < waiting.size() && (taken == 0 || records + waiting[taken].size() - 2 <= limit))
    records += waiting[taken++].size() - 1;  // with the comma before the next
  PollAnswer a;
  a.text.reserve(kHead.size() + records + kMiddle.size() + failures.size() + kTail.size());
  a.text += kHead;
  for (std::size_t i = 0; i < taken; ++i) {
    const std::string& batch = waiting.front();
    if (i > 0) a.text += ',';
    a.text.append(batch, 1, batch.size() - 2);
    a.bytes += batch.size();
    waiting.pop_front();
  }
  a.text += kMiddle;
  a.text += failures;
  a.text += kTail;
  return a;
}

bool DeliveryBacklog::admit(std::size_t bytes) {
  // Once refusing, the page must first work off half the limit: a page that hovers at the limit
  // takes long runs of batches and misses long runs, instead of every other one.
  const bool full = refused_ > 0 ? held_ > limit_ / 2 : held_ > 0 && held_ + bytes > limit_;
  if (full) {
    ++refused_;
    return false;
  }
  held_ += bytes;
  refused_ = 0;
  return true;
}

}  // namespace app_lib::shell
