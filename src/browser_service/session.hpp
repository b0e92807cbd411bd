#pragma once
// The state one start of the browser service shares with its HTTP handlers: the fixed address
// and token, the one-operation gate, and the calls waiting for the desktop's answer.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "base/app_handle.hpp"
#include "browser_service/call.hpp"
#include "context/asset_table.hpp"

namespace app_lib::browser_service {

// Carries exactly one answer to the handler that waits for it. Thread-safe on both ends.
using ReplyChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Json)>;

// The sending half of one answer. Dropping it unsent closes the channel, so the waiting
// handler learns that no answer will come instead of waiting out its limit.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ~ReplySender();

  // A handler that no longer waits leaves the answer in the channel, where it is dropped.
  void send(Json answer);

 private:
  std::shared_ptr<ReplyChannel> channel_;
};

class PermitGate;

// The one operation permit, held by a non-exempt call; returns to its gate when dropped.
class Permit {
 public:
  Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  Permit& operator=(Permit&& other) noexcept {
    if (this != &other) {
      release();
      gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
  }
  ~Permit() { release(); }

 private:
  friend class PermitGate;
  explicit Permit(PermitGate* gate) : gate_(gate) {}
  void release();
  PermitGate* gate_;
};

// One permit, only ever tried: a busy gate refuses at once instead of queueing the call.
class PermitGate {
 public:
  std::optional<Permit> try_take();

 private:
  friend class Permit;
  std::atomic<bool> taken_{false};
};

// A relayed call that waits for the desktop: its permit (none for exempt calls) and where its
// answer goes.
struct Pending {
  std::optional<Permit> permit;
  ReplySender reply;
};

struct Session {
  Session(base::AppHandle& app_handle, const context::AssetTable& asset_table, std::string bound_address,
          std::string session_token, WaitLimits limits)
      : app(app_handle),
        assets(asset_table),
        address(std::move(bound_address)),
        token(std::move(session_token)),
        wait_limits(limits) {}

  base::AppHandle& app;
  const context::AssetTable& assets;
  const std::string address;  // "127.0.0.1:<port>", as bound
  const std::string token;
  const WaitLimits wait_limits;

  // Cleared by stop before it answers the waiting calls; never set again.
  std::atomic<bool> running{true};

  // Declared before the map so that entries (which hold permits) go first.
  PermitGate permits;
  std::mutex pending_mutex;
  std::unordered_map<std::string, Pending> pending;
};

// The answer every waiting call receives when the service stops.
Json stop_answer();

}  // namespace app_lib::browser_service
