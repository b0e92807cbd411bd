#pragma once
// The queue that carries work from any thread to the GTK main thread. One queue belongs to the
// shell's shared core and lives as long as it does.

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace app_lib::shell {

// Work handed to the main thread from any thread, run in the order it was posted.
class MainQueue {
 public:
  bool post(std::function<void()> fn);
  // Runs fn on the main thread once `delay` has passed.
  bool post_after(std::function<void()> fn, std::chrono::milliseconds delay);
  // After the event loop: runs what is still queued or waiting and refuses everything posted later.
  void close();

 private:
  static gboolean drain_cb(gpointer self);
  void drain();
  void fire(std::uint64_t id);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
  guint source_ = 0;
  struct Delayed {
    std::function<void()> fn;
    guint source = 0;
  };
  std::map<std::uint64_t, Delayed> delayed_;
  std::uint64_t next_delayed_ = 0;
};

}  // namespace app_lib::shell
