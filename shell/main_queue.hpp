#pragma once
// The queue that carries work from any thread to the GTK main thread. One queue belongs to the
// shell's shared core and lives as long as it does.

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

namespace app_lib::shell {

// Work handed to the main thread from any thread, run in the order it was posted.
class MainQueue {
 public:
  bool post(std::function<void()> fn);
  // After the event loop: runs what is still queued and refuses everything posted later.
  void close();

 private:
  static gboolean drain_cb(gpointer self);
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
  guint source_ = 0;
};

}  // namespace app_lib::shell
