// When the answer to a page's message may leave. The engine makes every reply value in its
// current script context, which is certainly current for a while after the engine last handed
// over a value of it; past that, a probe in the page shows the current one first. Replies to one
// window leave in the order their answers became known: while one waits for a probe, those after
// it wait too, so that a command's answer never overtakes the events it emitted before it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace app_lib::shell {

// The engine drops an unused script context after 10 s; half that is certainly still current.
inline constexpr std::int64_t kScriptContextFreshUs = 5'000'000;

class ReplyOrder {
 public:
  using Id = std::uint64_t;
  struct Hooks {
    std::function<std::int64_t()> now;  // monotonic microseconds
    // Makes the reply value in the current context and sends it.
    std::function<void(Id)> send;
    // Starts a probe in the window's page, to be answered with `probed(window, probe, ok)`;
    // false when the window has no page to ask.
    std::function<bool(const std::string& window, std::uint64_t probe)> probe;
    // The window went: nobody waits for the reply.
    std::function<void(Id)> drop;
    // The probe failed: the reply cannot be delivered.
    std::function<void(Id)> undeliverable;
  };

  explicit ReplyOrder(Hooks hooks) : hooks_(std::move(hooks)) {}

  // The engine handed over a value of its current context.
  void seen();
  // The engine's context went with its page process.
  void lost();
  // The answer to message `id` of the window is known. True when it waits (for a probe, or
  // behind replies that do).
  bool ready(Id id, const std::string& window);
  void probed(const std::string& window, std::uint64_t probe, bool ok);
  // The window's page is gone: what waits for it is forgotten, and so is its probe.
  void forget(std::string_view window);

 private:
  bool fresh() const;

  struct Queue {
    std::deque<Id> ids;
    std::uint64_t probe = 0;  // the probe these wait for
  };
  Hooks hooks_;
  bool have_context_ = false;
  std::int64_t seen_at_ = 0;
  std::uint64_t next_probe_ = 1;
  std::map<std::string, Queue, std::less<>> queues_;
};

}  // namespace app_lib::shell
