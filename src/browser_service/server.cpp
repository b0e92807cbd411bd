#include "browser_service/server.hpp"

#include <array>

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
// connection only by posting onto its strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Session> session, ServerLimits limits)
      : stream_(std::move(socket)), session_(std::move(session)), limits_(limits) {}

  asio::any_io_executor executor() { return stream_.get_executor(); }

  asio::awaitable<void> run();

  // An idle connection closes now; a busy one after the response in hand.
  void begin_close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      if (self->idle_) self->stream_.cancel();
    });
  }

  void force_close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->stream_.close();
    });
  }

 private:
  asio::awaitable<Response> handle(RequestParser& parser);
  asio::awaitable<Response> handle_call(RequestParser& parser);
  asio::awaitable<void> discard_body(RequestParser& parser);

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Session> session_;
  ServerLimits limits_;
  // Touched only on the connection's strand.
  bool idle_ = true;
  bool closing_ = false;
  bool keep_open_ = true;  // false once a body is left unread: the stream is out of step
};

asio::awaitable<void> Connection::run() {
  for (;;) {
    idle_ = true;
    if (closing_) break;
    RequestParser parser;
    // The body limit is applied when the body is read, so that a wrong content type is
    // reported before an oversized body.
    parser.body_limit(boost::none);
    stream_.expires_after(limits_.idle_timeout);
    auto [ec, n] = co_await http::async_read_header(stream_, buffer_, parser, use_tuple);
    if (ec) {
      if (is_parse_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        Response res = status_only(ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                                     : http::status::bad_request);
        res.keep_alive(false);
        res.prepare_payload();
        stream_.expires_after(limits_.transfer_timeout);
        co_await http::async_write(stream_, res, use_tuple);
      }
      break;
    }
    idle_ = false;

    Response res = co_await handle(parser);
    const auto& req = parser.get();
    // Once the service has stopped, every answer is the last one on its connection.
    const bool keep = req.keep_alive() && keep_open_ && !closing_ && session_->running.load();
    res.version(req.version());
    res.keep_alive(keep);
    res.prepare_payload();
    stream_.expires_after(limits_.transfer_timeout);
    auto [wec, wn] = co_await http::async_write(stream_, res, use_tuple);
    if (wec || !keep) break;
  }
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (!keep_open_) {
    // The client may still be sending the body we refused. Closing now would reset the
    // connection and could destroy the answer before the client reads it; drop what arrives
    // until the client closes, for a bounded time.
    std::array<char, 16 * 1024> sink;
    stream_.expires_after(limits_.linger_timeout);
    for (;;) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(sink), use_tuple);
      if (ec) break;
    }
  }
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
      stream_.expires_after(limits_.transfer_timeout);
      auto [ec, n] = co_await http::async_write(stream_, go_on, use_tuple);
      if (ec) {
        keep_open_ = false;
        co_return plain_text(http::status::bad_request, "Failed to buffer the request body: " + ec.message());
      }
    }
    parser.body_limit(max_body_bytes);  // counts chunked bodies as they arrive
    stream_.expires_after(limits_.transfer_timeout);
    auto [ec, n] = co_await http::async_read(stream_, buffer_, parser, use_tuple);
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
  co_return co_await relay_call(session_, req, std::move(*call));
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
  stream_.expires_after(limits_.transfer_timeout);
  auto [ec, n] = co_await http::async_read(stream_, buffer_, parser, use_tuple);
  if (ec) keep_open_ = false;
}

// ---------------------------------------------------------------------------------------------

Server::Server(asio::any_io_executor executor, tcp::acceptor acceptor, std::shared_ptr<Session> session,
               ServerLimits limits)
    : executor_(std::move(executor)),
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
    auto [ec, socket] = co_await acceptor_.async_accept(asio::any_io_executor(asio::make_strand(executor_)), use_tuple);
    if (ec) {
      if (stopping_ || ec == asio::error::operation_aborted || !acceptor_.is_open()) break;
      // Out of descriptors and the like: pause instead of spinning.
      asio::steady_timer pause(strand_, std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    if (stopping_) break;
    if (connections_.size() >= limits_.max_connections) continue;  // the socket closes here

    beast::error_code ignored;
    // Small request and answer pairs on a keep-alive connection must not wait for Nagle.
    socket.set_option(tcp::no_delay(true), ignored);
    const std::uint64_t id = next_id_++;
    auto connection = std::make_shared<Connection>(std::move(socket), session_, limits_);
    connections_.emplace(id, connection);
    base::spawn_logged(connection->executor(), connection->run(), log_target, "browser service connection",
                       [self, id] { asio::post(self->strand_, [self, id] { self->on_connection_ended(id); }); });
  }
  accepting_ = false;
  finish_if_drained();
}

void Server::shutdown() {
  asio::post(strand_, [self = shared_from_this()] { self->on_shutdown(); });
}

void Server::on_shutdown() {
  if (stopping_) return;
  stopping_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  for (auto& [id, connection] : connections_) connection->begin_close();
  drain_timer_.expires_after(limits_.drain_limit);
  drain_timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
    if (ec) return;
    for (auto& [id, connection] : self->connections_) connection->force_close();
    self->finish();
  });
  finish_if_drained();
}

void Server::on_connection_ended(std::uint64_t id) {
  connections_.erase(id);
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
