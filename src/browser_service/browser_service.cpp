#include "browser_service/browser_service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "base/private_socket.hpp"
#include "browser_service/relay.hpp"
#include "browser_service/token.hpp"

namespace app_lib::browser_service {

namespace asio = boost::asio;
using asio::ip::tcp;

class EventLoops {
 public:
  explicit EventLoops(unsigned count) {
    for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
    for (auto& loop : loops_) loop->thread = std::thread([l = loop.get()] { run(*l); });
  }
  // What is still queued (a stopped server's last steps) is dropped with the loops. A handler
  // queued on one loop can own objects of another (a server's strand and channel, a connection's
  // socket), so every loop drops its handlers while the services of all loops still exist, and
  // only then are the loops freed.
  ~EventLoops() {
    for (auto& loop : loops_) loop->context.stop();
    for (auto& loop : loops_) loop->thread.join();
    for (auto& loop : loops_) loop->context.drop_handlers();
  }
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  asio::any_io_executor next() { return loops_[next_.fetch_add(1) % loops_.size()]->context.get_executor(); }

 private:
  struct Loop;

  // A relayed call's answer comes from another thread, often within some tens of microseconds of
  // the request. A loop that has just had work stays awake that long before it sleeps: waking a
  // sleeping thread costs the waker more than the spin costs this one (far more on a virtual
  // machine), and the desktop thread, which wakes every waiting connection, is the one that
  // limits the relay. Through the window's page an answer takes a millisecond or more: staying
  // awake for it too kept every loop with a waiting call spinning (on 16 connections 12 of 15
  // cores) and relayed no more calls, so the loop sleeps and the answer wakes it.
  static constexpr auto kAwakeAfterWork = std::chrono::microseconds(50);
  static void run(Loop& loop) {
    asio::io_context& context = loop.context;
    auto last_work = std::chrono::steady_clock::now();
    while (!context.stopped()) {
      if (context.poll() > 0) {
        last_work = std::chrono::steady_clock::now();
        continue;
      }
      if (std::chrono::steady_clock::now() - last_work > kAwakeAfterWork) {
        context.run_one();
        last_work = std::chrono::steady_clock::now();
      } else {
        std::this_thread::yield();  // a thread with work to do gets the core first
      }
    }
  }

  struct Context : asio::io_context {
    using asio::io_context::io_context;
    // Shuts the services down, destroying every handler still queued; the services themselves
    // live on until the context is destroyed (which shuts down again, finding nothing).
    void drop_handlers() { shutdown(); }
  };
  struct Loop {
    Context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<unsigned> next_{0};
};

namespace {
// A loop per core: an answer's send takes a loop a good part of a call's time (the kernel hands
// the bytes to the client and wakes it there), and a connection waits while its loop sends
// another's answer. On 16 busy connections, 4, 8 and 15 cores relayed the most calls with as many
// loops as cores (half as many: 25-40% fewer), and through the window's page the count made no
// difference. Beyond 16 the loops would only add threads: a browser opens a handful of
// connections.
constexpr unsigned kMaxLoops = 16;
unsigned loop_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxLoops); }
}  // namespace

BrowserService::BrowserService(const context::AssetTable& assets, BrowserServiceOptions options)
    : assets_(assets), options_(std::move(options)) {}

BrowserService::~BrowserService() {
  stop();
  loops_.reset();
}

// Called with the lock held.
Server::ExecutorSource BrowserService::executors() {
  if (options_.executor)
    return [executor = options_.executor] { return asio::any_io_executor(asio::make_strand(executor)); };
  if (!loops_) loops_ = std::make_unique<EventLoops>(loop_count());
  // A loop has one thread, so a connection on it needs no strand of its own: a strand would
  // only add a lock and a queue to every step.
  return [loops = loops_.get()] { return loops->next(); };
}

base::Result<BrowserServiceStatus> BrowserService::start(base::AppHandle& app) {
  // Exact lookup: the resolver's fallback would find the desktop's own entry page instead.
  if (!assets_.get("/browser.html")) return base::fail(base::ErrorCode::NotFound, std::string(assets_unavailable_text));

  Server::ExecutorSource executors;
  {
    std::lock_guard lock(mutex_);
    executors = this->executors();
  }
  boost::system::error_code ec;
  tcp::acceptor acceptor(asio::make_strand(executors()));
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  const auto failed = [&ec](std::string_view step) {
    const auto code = ec.category() == boost::system::system_category() ? base::code_of_errno(ec.value())
                                                                         : base::ErrorCode::Io;
    return base::fail(code, ec.message(), fmt::format("browser service {} on the loopback: {}", step, ec.message()));
  };
  if (base::open_private(acceptor, loopback.protocol(), ec); ec) return failed("socket");
  if (acceptor.bind(loopback, ec); ec) return failed("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed("listen");
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return failed("address");
  std::string address = bound.address().to_string() + ":" + std::to_string(bound.port());

  std::lock_guard lock(mutex_);
  if (running_) return status_locked();  // the new listener closes as it goes out of scope

  auto session = std::make_shared<Session>(app, assets_, std::move(address), make_token(), options_.wait_limits);
  auto server = std::make_shared<Server>(std::move(executors), std::move(acceptor), session, options_.server_limits);
  server->start();
  running_ = Running{std::move(session), std::move(server)};
  return status_locked();
}

std::optional<ServerTask> BrowserService::stop() {
  std::lock_guard lock(mutex_);
  if (!running_) return std::nullopt;
  Running running = std::move(*running_);
  running_.reset();
  running.session->running.store(false);
  // Calls that passed the running check finish handing their request over first.
  { std::unique_lock gate(running.session->emit_gate); }
  answer_all_stopped(*running.session);
  running.server->shutdown();
  return ServerTask(std::move(running.server));
}

BrowserServiceStatus BrowserService::status() const {
  std::lock_guard lock(mutex_);
  return status_locked();
}

BrowserServiceStatus BrowserService::status_locked() const {
  if (!running_) return {};
  const Session& s = *running_->session;
  return BrowserServiceStatus{true, "http://" + s.address + "/#" + s.token};
}

void BrowserService::complete(const std::string& id, Json answer) {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  deliver_answer(*running_->session, id, std::move(answer));
}

}  // namespace app_lib::browser_service
