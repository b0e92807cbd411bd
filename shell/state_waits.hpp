#pragma once
// The calls that wait for a window's state to change: a state the window manager sets (maximised,
// fullscreen, iconified) is in place only once it says so, and a size or place asked for before
// that may be undone when it acts. Main thread only; the record lives in its window's record.

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace app_lib::shell {

// How long a call waits for the window manager; a state it never sets (a window manager that
// ignores the request) costs no more than this, after which the call is answered as if it had.
inline constexpr std::chrono::milliseconds kStateChangeLimit{2000};

class StateWaits {
 public:
  using Done = std::function<void()>;

  StateWaits() = default;
  StateWaits(const StateWaits&) = delete;
  StateWaits& operator=(const StateWaits&) = delete;
  // Removes the timers; what still waits is never answered (finish_all answers it).
  ~StateWaits();

  // Calls done once the flags under `mask` of a reported state equal `want`, or once `limit` has
  // passed; `current` is the state reported last, and done runs at once when it matches already.
  void add(unsigned current, unsigned mask, unsigned want, std::chrono::milliseconds limit, Done done);
  // A state the window reported: answers every wait it satisfies, oldest first.
  void update(unsigned state);
  // Answers every wait now: the window is going.
  void finish_all();
  std::size_t size() const { return waits_.size(); }

 private:
  struct Wait {
    unsigned mask = 0;
    unsigned want = 0;
    guint timer = 0;
    Done done;
  };
  struct Expiry {
    StateWaits* self;
    std::uint64_t id;
  };
  void expire(std::uint64_t id);
  // Takes the waits out before answering them: an answer may add a wait of its own.
  void answer(std::vector<std::uint64_t> ids);

  std::map<std::uint64_t, Wait> waits_;
  std::uint64_t next_ = 0;
};

}  // namespace app_lib::shell
