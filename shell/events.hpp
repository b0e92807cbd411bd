#pragma once
// Events from the host to the pages: the hub that queues them from any thread and hands one
// batch per listening window to the shell on the main thread. The shell's core owns the hub.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/router.hpp"

namespace app_lib::shell {

// Event names: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// Events from any thread to the pages that listen for them. Emission order is kept: every
// event goes through one queue, which the main thread drains into one batch per window.
//
// An event emitted to one window (a target) reaches that window's listeners that either name
// the target or name none; a broadcast reaches every listener of the event.
class EventHub {
 public:
  // deliver(window, batch) runs on the main thread; batch is a JSON array of
  // {"event", "target" (label or null), "payload"}. A failed delivery is the deliverer's to drop.
  using Deliver = std::function<void(const std::string& window, std::string batch)>;
  // Runs a function on the main thread after a delay; false once the loop is gone.
  using PostLater = std::function<bool(std::function<void()>, std::chrono::milliseconds)>;

  // How soon an event must be handed to the pages: at once, or within a display frame together
  // with whatever is emitted meanwhile. The second is for notices that only tell a page to look
  // again, which a server may raise tens of thousands of times a second, and for streams of
  // records such as a busy link's: waking the main thread and the page for each costs more than
  // answering the request that raised it, or than the page's work on the record.
  enum class Pace { Now, WithinFrame };
  static constexpr std::chrono::milliseconds kFrame{16};
  // A timed flush of at least kFloodBytes of text starts a flood: the timed flushes that follow it
  // closely wait kFloodFrame, so that a fast link's records reach a page three frames' worth at a
  // time, as each handing over costs the shell and the page more than the records in it. A smaller
  // flush, or a quiet spell of two flood frames, brings back kFrame.
  static constexpr std::size_t kFloodBytes = 4u << 10;
  static constexpr std::chrono::milliseconds kFloodFrame{48};
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // A flush hands a window its records in batches of about this many bytes of text at most, so
  // that a page that falls behind loses its oldest records batch by batch and keeps the newest
  // (one frame of a fast link can hold megabytes).
  static constexpr std::size_t kBatchBytes = 64u << 10;

  // Without `post_later` every event goes at once.
  EventHub(PostToMain post, Deliver deliver, PostLater post_later = {}, Clock clock = std::chrono::steady_clock::now)
      : post_(std::move(post)), post_later_(std::move(post_later)), deliver_(std::move(deliver)), clock_(std::move(clock)) {}

  // ---- main thread ----
  void listen(const std::string& window, std::uint64_t id, std::string event, std::optional<std::string> target);
  void unlisten(const std::string& window, std::uint64_t id);
  // The window's page was replaced or the window is gone.
  void forget(const std::string& window);

  // ---- any thread ----
  // Emission order holds whatever the pace: an event that goes at once takes every one that
  // waits with it.
  void emit(std::string_view event, const nlohmann::ordered_json& payload, std::optional<std::string> target = std::nullopt,
            Pace pace = Pace::Now);
  // A broadcast whose payload the sender wrote as JSON text (well-formed: it goes into the batch as
  // it stands).
  void emit_json(std::string_view event, std::string_view payload_json, Pace pace = Pace::Now);

 private:
  struct Listener {
    std::string event;
    std::optional<std::string> target;
  };
  struct Pending {
    std::string event;
    std::optional<std::string> target;
    std::string record;  // the serialized {"event", "target", "payload"}; a notice's is written at the flush
    std::size_t repeat = 1;  // a notice emitted this many times in a row
    bool notice = false;
  };

  static std::string record_of(std::string_view event, const std::optional<std::string>& target,
                               const nlohmann::ordered_json& payload);
  static std::string record_of_text(std::string_view event, const std::optional<std::string>& target,
                                    std::string_view payload_json);
  void enqueue(Pending p, Pace pace, std::string_view notice_event);
  void flush(bool timed);
  bool wants(const std::string& window, const Pending& e) const;

  PostToMain post_;
  PostLater post_later_;
  Deliver deliver_;
  Clock clock_;
  std::map<std::string, std::map<std::uint64_t, Listener>> listeners_;  // main thread only

  std::mutex mutex_;
  std::vector<Pending> queue_;
  bool flush_scheduled_ = false;  // at once
  bool timed_flush_scheduled_ = false;
  std::chrono::steady_clock::time_point flood_until_{};  // a timed flush armed before then waits kFloodFrame
};

// The event batches for one window's page that it has not run yet: those waiting in the shell
// for its next poll and those handed to it. A page that hangs without dying runs none and polls
// no more, and every later batch would wait for it; once the page holds `limit` bytes, further
// batches are refused (an event that cannot be delivered is dropped) until it holds no more than
// half of it. A single batch larger than the limit still goes to a page that holds nothing.
class DeliveryBacklog {
 public:
  explicit DeliveryBacklog(std::size_t limit_bytes) : limit_(limit_bytes) {}
  // Counts a batch as held for the page, or refuses it.
  bool admit(std::size_t bytes);
  // The page ran a batch handed to it, or its process ended with it.
  void done(std::size_t bytes) { held_ -= std::min(bytes, held_); }
  // Batches refused since the last one admitted.
  std::size_t refused_in_a_row() const { return refused_; }
  // The page is gone with what it held (its process died); the next page starts with nothing.
  void forget() { held_ = refused_ = 0; }

 private:
  std::size_t limit_;
  std::size_t held_ = 0;
  std::size_t refused_ = 0;
};

// Far above what a slow but working page falls behind by (a busy serial link's records for minutes).
inline constexpr std::size_t kEventBacklogBytes = 64u << 20;

// What one poll's answer carries at most, past its first batch: a page that fell behind takes its
// backlog in parts, so that no copy of the whole of it is made on its way. The answer is a new
// string in the page engine's script heap each time, freed only by the engine's collector.
inline constexpr std::size_t kPollAnswerBytes = 256u << 10;

// One poll's answer, {"ok":true,"value":{"events":[records],"failures":[failures]}}: the records
// of the batches waiting for the page (each a JSON array as the hub handed it), oldest first, as
// many as fit in `limit` bytes past the first, which leave `waiting`; and `failures`, JSON texts
// comma-separated. `bytes` is what the batches taken count in the page's backlog.
struct PollAnswer {
  std::string text;
  std::size_t bytes = 0;
};
PollAnswer take_poll_answer(std::deque<std::string>& waiting, std::string_view failures,
                            std::size_t limit = kPollAnswerBytes);

}  // namespace app_lib::shell
