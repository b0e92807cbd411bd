#pragma once
// Events from the host to the pages: the hub that queues them from any thread and hands one
// batch per listening window to the shell on the main thread. The shell's core owns the hub.

#include <cstdint>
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

  EventHub(PostToMain post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}

  // ---- main thread ----
  void listen(const std::string& window, std::uint64_t id, std::string event, std::optional<std::string> target);
  void unlisten(const std::string& window, std::uint64_t id);
  // The window's page was replaced or the window is gone.
  void forget(const std::string& window);

  // ---- any thread ----
  void emit(std::string_view event, const nlohmann::ordered_json& payload, std::optional<std::string> target = std::nullopt);

 private:
  struct Listener {
    std::string event;
    std::optional<std::string> target;
  };
  struct Pending {
    std::string event;
    std::optional<std::string> target;
    std::string record;  // the serialized {"event", "target", "payload"}
  };

  void flush();
  bool wants(const std::string& window, const Pending& e) const;

  PostToMain post_;
  Deliver deliver_;
  std::map<std::string, std::map<std::uint64_t, Listener>> listeners_;  // main thread only

  std::mutex mutex_;
  std::vector<Pending> queue_;
  bool flush_scheduled_ = false;
};

}  // namespace app_lib::shell
