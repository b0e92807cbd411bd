#include "browser_service/server.hpp"

#include <array>
#include <atomic>
#include <cerrno>

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/log.hpp"
#include "base/private_socket.hpp"
#include "base/spawn.hpp"
#include "browser_service/asset_route.hpp"
#include "browser_service/authorization.hpp"
#include "browser_service/call.hpp"
#include "browser_service/relay.hpp"

namespace app_lib::browser_service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::string_view log_target = "app_lib::browser_service";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using RequestParser = http::request_parser<http::string_body>;

Response body_too_large() {
  return plain_text(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
}

bool expects_continue(const http::fields& headers) {
  const auto it = headers.find(http::field::expect);
  return it != headers.end() && beast::iequals(it->value(), "100-continue");
}

bool is_parse_error(const beast::error_code& ec) { return ec.category() == beast::error_code(http::error::bad_target).category(); }

}  // namespace

// One keep-alive connection. The coroutine owns the request in hand; the server reaches the
// connection only by posting onto its strand (the executor it runs on, which never runs two of
// its handlers at once), and reads the few atomics below to choose which connection gives up its
// place at the cap.
//
// One timer keeps every limit of the connection: the wait for a request, each transfer, the
// relayed call's wait for its answer. Setting a limit only moves the deadline; the timer is set
// again only when the new deadline comes before it, and a timer that fires before the deadline
// is set again for it. A loop keeps its earliest timer in the kernel, so a timer per step cost
// every request three system calls; now a request makes none for its limits.
class Connection : public std::enable_shared_from_this<Connection>, public ClientWatch {
 public:
  enum class Phase : std::uint8_t {
    Waiting,  // for the next request's header
    Busy,     // a request in hand
    Ending,   // the last answer is out; lingering or closing
  };

  Connection(tcp::socket socket, std::shared_ptr<Session> session, ServerLimits limits)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), session_(std::move(session)), limits_(limits) {}

  asio::any_io_executor executor() { return socket_.get_executor(); }

  asio::awaitable<void> run();

  Phase phase() const { return phase_.load(); }
  // Whether the request in hand, or the last one, carried the token.
  bool trusted() const { return trusted_.load(); }
  std::chrono::steady_clock::time_point phase_since() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(phase_since_.load()));
  }

  // An idle connection closes now; a busy one after the response in hand.
  void begin_close() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      beast::error_code ignored;
      if (self->phase_.load() == Phase::Waiting) self->socket_.cancel(ignored);
    });
  }

  void force_close() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
      self->socket_.close(ignored);
    });
  }

 private:
  using Clock = std::chrono::steady_clock;

  asio::awaitable<void> serve();
  asio::awaitable<Response> handle(RequestParser& parser);
  asio::awaitable<Response> handle_call(RequestParser& parser);
  asio::awaitable<void> discard_body(RequestParser& parser);
  void watch(std::chrono::milliseconds limit, std::function<void()> gone, std::function<void()> late) override;
  void unwatch() override;
  void arm_watch(std::shared_ptr<std::function<void()>> gone);
  // From now on the connection may spend `limit` before `late` runs; without `late`, the socket
  // closes then, which ends whatever transfer is under way.
  void limit(Clock::duration limit, std::function<void()> late = {});
  void no_limit() {
    limited_ = false;
    late_ = nullptr;
  }
  void set_timer(Clock::time_point at);
  void on_timer(Clock::time_point at);
  void enter(Phase phase) {
    phase_since_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    phase_.store(phase);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Session> session_;
  ServerLimits limits_;
  std::atomic<Phase> phase_{Phase::Waiting};
  std::atomic<std::chrono::steady_clock::rep> phase_since_{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::atomic<bool> trusted_{false};
  // Touched only on the connection's strand.
  bool closing_ = false;
  bool keep_open_ = true;  // false once a body is left unread: the stream is out of step
  bool peer_gone_ = false;  // the client closed while its call waited: nobody reads an answer
  bool watching_ = false;   // for a hang-up, while a call waits
  bool limited_ = false;
  Clock::time_point deadline_;
  std::function<void()> late_;
  Clock::time_point timer_at_ = Clock::time_point::max();  // max while the timer is not set
};

asio::awaitable<void> Connection::run() {
  co_await serve();
  // The timer's handler holds the connection: without this it would keep the socket for as
  // long as the last limit had left.
  no_limit();
  timer_.cancel();
}

void Connection::limit(Clock::duration limit, std::function<void()> late) {
  limited_ = true;
  deadline_ = Clock::now() + limit;
  late_ = std::move(late);
  if (deadline_ < timer_at_) set_timer(deadline_);
}

void Connection::set_timer(Clock::time_point at) {
  timer_at_ = at;
  timer_.expires_at(at);  // the wait before, if any, ends as aborted
  timer_.async_wait([self = shared_from_this(), at](const beast::error_code& ec) {
    if (ec != asio::error::operation_aborted) self->on_timer(at);
  });
}

void Connection::on_timer(Clock::time_point at) {
  if (at != timer_at_) return;  // set again after this one had fired
  timer_at_ = Clock::time_point::max();
  if (!limited_) return;
  if (Clock::now() < deadline_) return set_timer(deadline_);
  auto late = std::move(late_);
  no_limit();
  if (late) return late();
  beast::error_code ignored;
  socket_.close(ignored);
}

asio::awaitable<void> Connection::serve() {
  for (;;) {
    enter(Phase::Waiting);
    if (closing_) break;
    RequestParser parser;
    // The body limit is applied when the body is read, so that a wrong content type is
    // reported before an oversized body.
    parser.body_limit(boost::none);
    limit(trusted_.load() ? limits_.idle_timeout : limits_.untrusted_idle_timeout);
    auto [ec, n] = co_await http::async_read_header(socket_, buffer_, parser, use_tuple);
    if (ec) {
      if (is_parse_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        Response res = status_only(ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                                     : http::status::bad_request);
        res.keep_alive(false);
        res.prepare_payload();
        limit(limits_.transfer_timeout);
        co_await http::async_write(socket_, res, use_tuple);
      }
      break;
    }
    // Decided on the header alone, before any body is read: the cap may close a connection
    // whose request lacks the token, never one that carries it.
    trusted_.store(authorized(session_->address, session_->token, parser.get()));
    enter(Phase::Busy);

    Response res = co_await handle(parser);
    if (peer_gone_) break;
    const auto& req = parser.get();
    // Once the service has stopped, every answer is the last one on its connection.
    const bool keep = req.keep_alive() && keep_open_ && !closing_ && session_->running.load();
    res.version(req.version());
    res.keep_alive(keep);
    res.prepare_payload();
    limit(limits_.transfer_timeout);
    auto [wec, wn] = co_await http::async_write(socket_, res, use_tuple);
    if (wec || !keep) break;
  }
  enter(Phase::Ending);
  if (peer_gone_) co_return;  // the stream closes with the connection
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  if (!keep_open_) {
    // The client may still be sending the body we refused. Closing now would reset the
    // connection and could destroy the answer before the client reads it; drop what arrives
    // until the client closes, for a bounded time.
    std::array<char, 16 * 1024> sink;
    limit(limits_.linger_timeout);
    for (;;) {
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink), use_tuple);
      if (ec) break;
    }
  }
}

// Notices the client closing or resetting the connection while its call waits. Nothing is
// read: bytes that arrive meanwhile (a pipelined request) stay for the next request, and end
// the watch, since a client that sends more still wants its answers.
void Connection::watch(std::chrono::milliseconds wait_limit, std::function<void()> gone, std::function<void()> late) {
  watching_ = true;
  limit(wait_limit, std::move(late));
  arm_watch(std::make_shared<std::function<void()>>(std::move(gone)));
}

void Connection::arm_watch(std::shared_ptr<std::function<void()>> gone) {
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), gone](const beast::error_code& ec) {
    if (!self->watching_ || ec == asio::error::operation_aborted) return;
    if (!ec) {
      char probe;
      const ssize_t n = ::recv(self->socket_.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->arm_watch(std::move(gone));
      if (n > 0) return;
    }
    self->watching_ = false;
    self->peer_gone_ = true;
    self->no_limit();
    (*gone)();
  });
}

void Connection::unwatch() {
  no_limit();  // the call's own limit; the next step sets the connection's
  if (!watching_) return;
  watching_ = false;
  beast::error_code ignored;
  socket_.cancel(ignored);  // nothing else waits on the socket meanwhile
}

asio::awaitable<Response> Connection::handle(RequestParser& parser) {
  const auto& req = parser.get();
  const std::string_view target(req.target().data(), req.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/api/call") {
    if (req.method() == http::verb::post) co_return co_await handle_call(parser);
    co_await discard_body(parser);
    Response res = status_only(http::status::method_not_allowed);
    res.set(http::field::allow, "POST");
    co_return res;
  }
  Response res = asset_response(*session_, req.method(), target, req);
  co_await discard_body(parser);
  co_return res;
}

// Steps before the relay proper; they run even for a request that would fail authorization,
// so a malformed or oversized body is always refused as such.
asio::awaitable<Response> Connection::handle_call(RequestParser& parser) {
  const auto& req = parser.get();
  const auto type = req.find(http::field::content_type);
  if (type == req.end() || !is_header_text(type->value()) || !is_json_content_type(type->value())) {
    co_await discard_body(parser);
    co_return plain_text(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`");
  }

  if (const auto length = parser.content_length(); length && *length > max_body_bytes) {
    keep_open_ = false;
    co_return body_too_large();
  }
  if (!parser.is_done()) {
    if (expects_continue(req)) {
      http::response<http::empty_body> go_on(http::status::continue_, req.version());
      limit(limits_.transfer_timeout);
      auto [ec, n] = co_await http::async_write(socket_, go_on, use_tuple);
      if (ec) {
        keep_open_ = false;
        co_return plain_text(http::status::bad_request, "Failed to buffer the request body: " + ec.message());
      }
    }
    parser.body_limit(max_body_bytes);  // counts chunked bodies as they arrive
    limit(limits_.transfer_timeout);
    auto [ec, n] = co_await http::async_read(socket_, buffer_, parser, use_tuple);
    if (ec) {
      keep_open_ = false;
      if (ec == http::error::body_limit) co_return body_too_large();
      co_return plain_text(http::status::bad_request, "Failed to buffer the request body: " + ec.message());
    }
  }

  auto call = read_call(parser.get().body());
  if (!call) {
    if (call.error().kind == BodyError::Kind::NotJson)
      co_return plain_text(http::status::bad_request, "Failed to parse the request body as JSON: " + call.error().detail);
    co_return plain_text(http::status::unprocessable_entity,
                         "Failed to deserialize the JSON body into the target type: " + call.error().detail);
  }
  co_return co_await relay_call(session_, req, std::move(*call), *this);
}

// Reads and drops a body nobody asked for, so the next request on the connection starts where
// it should; a body that cannot be read that way ends the connection after the response.
asio::awaitable<void> Connection::discard_body(RequestParser& parser) {
  if (parser.is_done()) co_return;
  const auto length = parser.content_length();
  if (expects_continue(parser.get()) || (length && *length > max_body_bytes)) {
    keep_open_ = false;
    co_return;
  }
  parser.body_limit(max_body_bytes);
  limit(limits_.transfer_timeout);
  auto [ec, n] = co_await http::async_read(socket_, buffer_, parser, use_tuple);
  if (ec) keep_open_ = false;
}

// ---------------------------------------------------------------------------------------------

Server::Server(ExecutorSource executors, tcp::acceptor acceptor, std::shared_ptr<Session> session, ServerLimits limits)
    : executors_(std::move(executors)),
      strand_(acceptor.get_executor()),
      acceptor_(std::move(acceptor)),
      session_(std::move(session)),
      limits_(limits),
      drain_timer_(strand_),
      ended_(std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(strand_, 1)) {}

void Server::start() {
  accepting_ = true;
  // The server lives until its listener has ended.
  base::spawn_logged(strand_, accept_loop(), log_target, "browser service listener", [self = shared_from_this()] {});
}

asio::awaitable<void> Server::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(executors_(), use_tuple);
    if (ec) {
      if (stopping_ || ec == asio::error::operation_aborted || !acceptor_.is_open()) break;
      // Out of descriptors and the like: pause instead of spinning.
      asio::steady_timer pause(strand_, std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    if (stopping_) break;
    base::keep_from_children(socket.native_handle());
    if (connections_.size() - evicted_ >= limits_.max_connections && !make_room()) {
      refuse(std::move(socket));
      continue;
    }

    beast::error_code ignored;
    // Small request and answer pairs on a keep-alive connection must not wait for Nagle.
    socket.set_option(tcp::no_delay(true), ignored);
    const std::uint64_t id = next_id_++;
    auto connection = std::make_shared<Connection>(std::move(socket), session_, limits_);
    connections_.emplace(id, Tracked{connection});
    base::spawn_logged(connection->executor(), connection->run(), log_target, "browser service connection",
                       [self, id] { asio::post(self->strand_, [self, id] { self->on_connection_ended(id); }); });
  }
  accepting_ = false;
  finish_if_drained();
}

bool Server::make_room() {
  // Cheapest loss first: a connection that is closing anyway or waits without having shown the
  // token, then an idle one that has, then one busy with a request that lacks the token.
  // Connections serving an authorized request are never taken. Oldest first within a rank.
  const auto rank = [](const Connection& c) -> int {
    switch (c.phase()) {
      case Connection::Phase::Ending: return 0;
      case Connection::Phase::Waiting: return c.trusted() ? 1 : 0;
      case Connection::Phase::Busy: return c.trusted() ? -1 : 2;
    }
    return -1;
  };
  Tracked* victim = nullptr;
  int victim_rank = 0;
  for (auto& [id, tracked] : connections_) {
    if (tracked.evicted) continue;
    const int r = rank(*tracked.connection);
    if (r < 0) continue;
    if (!victim || r < victim_rank ||
        (r == victim_rank && tracked.connection->phase_since() < victim->connection->phase_since())) {
      victim = &tracked;
      victim_rank = r;
    }
  }
  if (!victim) return false;
  victim->evicted = true;
  ++evicted_;
  victim->connection->force_close();
  return true;
}

void Server::refuse(tcp::socket socket) {
  const auto now = std::chrono::steady_clock::now();
  ++refused_unreported_;
  // One line per second at most, so that a flood of connections cannot fill the log.
  if (!last_refusal_report_ || now - *last_refusal_report_ >= std::chrono::seconds(1)) {
    base::log::warn(log_target, "browser service refused {} connection(s): all {} connections serve authorized requests",
              refused_unreported_, limits_.max_connections);
    refused_unreported_ = 0;
    last_refusal_report_ = now;
  }
  if (refusing_ >= limits_.max_refusals) return;  // the socket closes here
  ++refusing_;
  const auto executor = socket.get_executor();
  base::spawn_logged(
      executor,
      [](tcp::socket s, std::chrono::milliseconds linger) -> asio::awaitable<void> {
        beast::tcp_stream stream(std::move(s));
        Response res = plain_text(http::status::service_unavailable, too_many_connections_text);
        res.keep_alive(false);
        res.prepare_payload();
        stream.expires_after(linger);
        auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
        if (ec) co_return;
        // The request the client sent is never read; closing with it unread would reset the
        // connection and could destroy the answer, so drain until the client closes.
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        std::array<char, 4096> sink;
        for (;;) {
          auto [rec, rn] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
          if (rec) break;
        }
      }(std::move(socket), limits_.refusal_linger),
      log_target, "browser service refusal",
      [self = shared_from_this()] { asio::post(self->strand_, [self] { --self->refusing_; }); });
}

void Server::shutdown() {
  asio::post(strand_, [self = shared_from_this()] { self->on_shutdown(); });
}

void Server::on_shutdown() {
  if (stopping_) return;
  stopping_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  for (auto& [id, tracked] : connections_) tracked.connection->begin_close();
  drain_timer_.expires_after(limits_.drain_limit);
  drain_timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
    if (ec) return;
    for (auto& [id, tracked] : self->connections_) tracked.connection->force_close();
    self->finish();
  });
  finish_if_drained();
}

void Server::on_connection_ended(std::uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  if (it->second.evicted) --evicted_;
  connections_.erase(it);
  finish_if_drained();
}

void Server::finish_if_drained() {
  if (stopping_ && !accepting_ && connections_.empty()) finish();
}

void Server::finish() {
  if (finished_) return;
  finished_ = true;
  drain_timer_.cancel();
  ended_->close();
}

asio::awaitable<void> Server::wait() {
  auto ended = ended_;
  co_await ended->async_receive(use_tuple);
}

}  // namespace app_lib::browser_service
