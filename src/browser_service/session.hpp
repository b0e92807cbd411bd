#pragma once
// The state one start of the browser service shares with its HTTP handlers: the fixed address
// and token, the one-operation gate, and the calls waiting for the desktop's answer.

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "browser_service/call.hpp"
#include "context/asset_table.hpp"

namespace app_lib::browser_service {

// The wait of one relayed call for its answer, on the connection's strand. The first of these
// ends it: the answer, the news that none will come, the client hanging up, or the wait limit
// (which the connection keeps, with its other limits). The desktop's side only posts onto the
// strand, so an answer costs one hand-off and wakes the waiting handler directly.
class AnswerWait : public std::enable_shared_from_this<AnswerWait> {
 public:
  enum class End { Answered, NoAnswer, ClientGone, TimedOut };

  explicit AnswerWait(boost::asio::any_io_executor strand) : strand_(std::move(strand)) {}

  // From any thread.
  void deliver(Json answer);
  void no_answer();

  // On the strand.
  void client_gone() { settle(End::ClientGone, nullptr); }
  void time_out() { settle(End::TimedOut, nullptr); }
  boost::asio::awaitable<End> wait();
  Json& answer() { return answer_; }

 private:
  void settle(End end, Json answer);

  boost::asio::any_io_executor strand_;
  std::optional<End> end_;
  Json answer_;
  // The suspended `wait`, while it waits. Every wait is settled (a stop answers every pending
  // call), so the handler does not stay here keeping the call alive.
  boost::asio::any_completion_handler<void()> waiter_;
};

// The sending half of one answer. Dropping it unsent tells the waiting handler that no answer
// will come instead of letting it wait out its limit.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<AnswerWait> wait) : wait_(std::move(wait)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ~ReplySender();

  // A handler that no longer waits drops the answer.
  void send(Json answer);

 private:
  std::shared_ptr<AnswerWait> wait_;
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
  // Held shared by each call while it hands its request to the desktop, and whole by stop
  // before it drains `pending`.
  std::shared_mutex emit_gate;

  // The calls waiting for an answer, by id, spread over shards with a lock each: every call adds
  // its entry from its connection's thread and the desktop's thread takes it out, and with one
  // lock for all the connections queued on it, each queueing a sleep and a wake-up.
  struct alignas(64) PendingShard {
    std::mutex mutex;
    std::unordered_map<std::string, Pending> calls;
  };
  static constexpr std::size_t pending_shards = 16;
  std::array<PendingShard, pending_shards> pending;
  PendingShard& pending_shard(std::string_view id) {
    return pending[std::hash<std::string_view>{}(id) % pending_shards];
  }
};

// The answer every waiting call receives when the service stops.
Json stop_answer();

}  // namespace app_lib::browser_service
