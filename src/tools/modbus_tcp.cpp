#include "tools/modbus_tcp.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/private_socket.hpp"
#include "base/runtime.hpp"
#include "tools/modbus_client.hpp"

namespace app_lib::tools {

namespace asio = boost::asio;
namespace log = base::log;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

constexpr std::size_t mbap_header_bytes = 7;

// The header of a frame whose PDU is `pdu_bytes` long, at `header` (7 bytes).
void put_mbap_header(std::uint8_t* header, std::uint16_t transaction, std::uint8_t unit, std::size_t pdu_bytes) {
  const auto length = static_cast<std::uint16_t>(pdu_bytes + 1);
  header[0] = static_cast<std::uint8_t>(transaction >> 8);
  header[1] = static_cast<std::uint8_t>(transaction & 0xFF);
  header[2] = 0;
  header[3] = 0;
  header[4] = static_cast<std::uint8_t>(length >> 8);
  header[5] = static_cast<std::uint8_t>(length & 0xFF);
  header[6] = unit;
}

modbus::Bytes mbap(std::uint16_t transaction, std::uint8_t unit, std::span<const std::uint8_t> pdu) {
  modbus::Bytes out(mbap_header_bytes + pdu.size());
  put_mbap_header(out.data(), transaction, unit, pdu.size());
  std::copy(pdu.begin(), pdu.end(), out.begin() + mbap_header_bytes);
  return out;
}

// A peer that leaves, or our own stop, ends a connection quietly.
bool is_ending(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

// The connections one server run accepted, so that its stop can close them all.
class ConnectionSet {
 public:
  template <typename MakeCoroutine>
  void spawn(asio::strand<asio::any_io_executor> strand, MakeCoroutine make) {
    std::lock_guard lock(mutex_);
    const auto id = next_id_++;
    // Held across the spawn: a connection that ends at once waits here before removing itself.
    tasks_.emplace(id, vantorel::async::Task::spawn_on(std::move(strand), [this, id, make = std::move(make)]() mutable
                                                                               -> asio::awaitable<void> {
      co_await make();
      std::lock_guard l(mutex_);
      tasks_.erase(id);
    }));
  }

  asio::awaitable<void> close_all() {
    std::map<std::uint64_t, vantorel::async::Task> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks = tasks_;
    }
    for (auto& [id, task] : tasks) task.abort();
    for (auto& [id, task] : tasks) co_await task.join();
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, vantorel::async::Task> tasks_;
};

// Accepts until accepting fails for good; the failure text is the result.
asio::awaitable<std::string> accept_loop(tcp::acceptor& acceptor, asio::any_io_executor io, ConnectionSet& connections,
                                         ModbusService service,
                                         const ModbusTcpLimits& limits, BadConnectionLog& errors) {
  asio::steady_timer retry(acceptor.get_executor());
  auto wait = limits.accept_retry_first;
  bool failing = false;
  for (;;) {
    auto strand = asio::make_strand(io);
    auto [ec, socket] = co_await acceptor.async_accept(strand, use_tuple);
    if (ec == asio::error::operation_aborted) co_return std::string();  // our stop
    // Out of descriptors (or memory), or a peer gone before its accept: the listener is still
    // sound. The pending peer stays in the backlog, so an accept at once would fail at once:
    // wait, longer each time, while the connections already open go on being served.
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
        ec == asio::error::connection_aborted || ec == asio::error::connection_reset) {
      if (!failing) log::warn(kModbusTcpLogTarget, "Modbus server cannot accept a connection: {}", ec.message());
      failing = true;
      retry.expires_after(wait);
      co_await retry.async_wait(use_tuple);
      wait = std::min(wait * 2, limits.accept_retry_longest);
      continue;
    }
    if (ec) co_return ec.message();
    failing = false;
    wait = limits.accept_retry_first;
    base::keep_from_children(socket.native_handle());
    connections.spawn(strand, [socket = std::move(socket), service, idle = limits.idle, &errors]() mutable {
      return serve_modbus_tcp_connection(std::move(socket), service, idle, errors);
    });
  }
}

asio::awaitable<void> summarize_every(std::chrono::steady_clock::duration interval, BadConnectionLog& errors) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    if (auto [ec] = co_await timer.async_wait(use_tuple); ec) co_return;
    errors.summarize();
  }
}

asio::awaitable<void> run_server(tcp::acceptor acceptor, asio::any_io_executor io,
                                 std::shared_ptr<vantorel::async::AsyncEvent> stop,
                                 ModbusService service, std::string address_text, ModbusTcpLimits limits) {
  log::info(kModbusTcpLogTarget, "Starting Modbus TCP server on {}", address_text);
  // Both outlive the connection tasks that point at them (close_all waits for every one).
  BadConnectionLog errors;
  ConnectionSet connections;
  auto ended = co_await (accept_loop(acceptor, io, connections, service, limits, errors) || stop->wait() ||
                         summarize_every(limits.bad_connection_summary, errors));
  if (ended.index() == 0) log::error(kModbusTcpLogTarget, "Modbus server error: {}", std::get<0>(ended));
  else log::info(kModbusTcpLogTarget, "Modbus server stopping...");
  error_code ignored;
  acceptor.close(ignored);
  co_await connections.close_all();
  errors.summarize();
}

}  // namespace

void BadConnectionLog::report(const std::string& peer, std::string_view what) {
  std::lock_guard lock(mutex_);
  if (peers_.size() < kMaxPeers && peers_.insert(peer).second) {
    log::error(kModbusTcpLogTarget, "Modbus process error: {}", what);
    return;
  }
  ++counted_;
}

void BadConnectionLog::summarize() {
  std::size_t counted;
  {
    std::lock_guard lock(mutex_);
    counted = std::exchange(counted_, 0);
  }
  if (counted > 0)
    log::error(kModbusTcpLogTarget, "Modbus process error: {} more bad connection(s) from peers already reported",
               counted);
}

MbapFrames answer_mbap_frames(std::span<const std::uint8_t> bytes, const ModbusService& service, modbus::Bytes& out) {
  std::size_t at = 0;
  while (bytes.size() - at >= 7) {
    const std::uint8_t* frame = bytes.data() + at;
    const std::uint16_t protocol = be16(frame + 2);
    const std::size_t length = be16(frame + 4);
    if (protocol != 0 || length < 2 || length > max_mbap_length)
      return {at, fmt::format("invalid frame header (protocol {}, length {})", protocol, length)};
    if (bytes.size() - at < 6 + length) break;
    const std::span<const std::uint8_t> pdu(frame + 7, length - 1);
    const auto request = modbus::decode_request(pdu);
    // The answer is written behind its header's place in `out`, which a connection reuses: no
    // buffer of its own per request.
    const std::size_t header = out.size();
    out.resize(header + mbap_header_bytes);
    if (request) modbus::append_response(out, *request, service(*request));
    else modbus::append_exception(out, pdu[0], request.error());
    put_mbap_header(out.data() + header, be16(frame), frame[6], out.size() - header - mbap_header_bytes);
    at += 6 + length;
  }
  return {at, std::nullopt};
}

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock as of the kernel's last tick (a few milliseconds behind at most), read without
// the time counter that a virtual machine may make slow: a connection notes the time at every
// read, and an idle limit of seconds needs no finer one.
Clock::time_point coarse_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                       std::chrono::nanoseconds(ts.tv_nsec)));
}

// Reads, answers and writes until the peer leaves or fails; `moved` is set at every read and at
// every answer written out.
asio::awaitable<void> serve_frames(tcp::socket& socket, const ModbusService& service,
                                   const std::function<void(std::string_view)>& fail, Clock::time_point& moved) {
  // Room for several frames, so that a master that sends ahead is answered in one write; never
  // more is read until those answers are out, so a master that stops reading stops being read.
  std::array<std::uint8_t, 4096> in{};
  std::size_t have = 0;
  modbus::Bytes out;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(in.data() + have, in.size() - have), use_tuple);
    moved = coarse_now();
    if (ec) {
      if (!is_ending(ec)) fail(ec.message());
      co_return;
    }
    have += n;
    out.clear();
    const auto frames = answer_mbap_frames(std::span(in.data(), have), service, out);
    if (frames.bad_header) {
      fail(*frames.bad_header);
      // The frames before it in this read were applied: their answers go out before the close,
      // as they would had the bad header come in a later read.
      if (!out.empty()) co_await asio::async_write(socket, asio::buffer(out), use_tuple);
      co_return;
    }
    const std::size_t at = frames.used;
    std::memmove(in.data(), in.data() + at, have - at);
    have -= at;
    if (out.empty()) continue;
    // Most answers fit the socket's buffer at once; only the rest waits for the peer.
    std::size_t sent = socket.write_some(asio::buffer(out), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {}, sent = 0;
    if (ec) {
      if (!is_ending(ec)) fail(ec.message());
      co_return;
    }
    if (sent == out.size()) continue;
    std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer(out.data() + sent, out.size() - sent), use_tuple);
    moved = Clock::now();
    if (ec) {
      if (!is_ending(ec)) fail(ec.message());
      co_return;
    }
  }
}

// Ends once nothing has moved for `idle`; one timer per connection, not one per read.
asio::awaitable<void> until_idle(Clock::duration idle, const Clock::time_point& moved) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto deadline = moved + idle;
    if (Clock::now() >= deadline) co_return;
    timer.expires_at(deadline);
    if (auto [ec] = co_await timer.async_wait(use_tuple); ec) co_return;
  }
}

}  // namespace

asio::awaitable<void> serve_modbus_tcp_connection(tcp::socket socket, ModbusService service, Clock::duration idle,
                                                 BadConnectionLog& errors) {
  error_code setup;
  const auto remote = socket.remote_endpoint(setup);
  const std::string peer = setup ? std::string("unknown peer") : remote.address().to_string();
  const std::function<void(std::string_view)> fail = [&](std::string_view what) { errors.report(peer, what); };
  socket.non_blocking(true, setup);
  socket.set_option(tcp::no_delay(true), setup);  // one small answer per request: no batching delay
  Clock::time_point moved = Clock::now();
  // An idle end cancels the serving, which ends quietly.
  co_await (serve_frames(socket, service, fail, moved) || until_idle(idle, moved));
}

asio::awaitable<Unit> start_modbus_tcp_server(ModbusServers& servers, std::shared_ptr<base::AppHandle> app,
                                              std::uint16_t port, ModbusTcpLimits limits) {
  const std::string address_text = fmt::format("0.0.0.0:{}", port);
  auto address = parse_socket_address(address_text);
  if (!address) co_return base::fail(base::ErrorCode::InvalidArgument, "Invalid address: " + address.error());
  const ModbusService service{std::move(app), servers.SERVER_STORAGE, MODBUS_SERVER_UPDATE_EVENT};
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  const auto io = servers.runtime.server_io_executor();
  TcpServerLifecycle::ServerTask task = [service, address_text, limits, io](
                                            tcp::acceptor acceptor, std::shared_ptr<vantorel::async::AsyncEvent> stop) {
    return run_server(std::move(acceptor), io, std::move(stop), service, address_text, limits);
  };
  co_return co_await servers.SERVER_LIFECYCLE.start(*address, address_text, std::move(task), io);
}

asio::awaitable<Unit> stop_modbus_tcp_server(ModbusServers& servers) {
  co_return co_await servers.SERVER_LIFECYCLE.stop();
}

asio::awaitable<std::optional<std::uint16_t>> running_modbus_tcp_server_port(ModbusServers& servers) {
  auto at = co_await servers.SERVER_LIFECYCLE.running_at();
  if (!at) co_return std::nullopt;
  co_return at->port();
}

// ---- the TCP master ----

asio::awaitable<base::Result<ModbusResponse>> modbus_tcp_request(ModbusRequest req, ClientLimits limits) {
  using base::ErrorCode;
  auto address = parse_socket_address(fmt::format("{}:{}", req.host, req.port));
  if (!address) co_return base::fail(ErrorCode::InvalidArgument, "Invalid address: " + address.error());

  const auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  if (boost::system::error_code ec; base::open_private(socket, address->protocol(), ec), ec)
    co_return base::fail(ErrorCode::Io, "Connection failed: " + ec.message());
  asio::steady_timer timer(executor, limits.connect);
  auto connected = co_await (socket.async_connect(*address, use_tuple) || timer.async_wait(use_tuple));
  if (connected.index() == 1) co_return base::fail(ErrorCode::Timeout, "Connection failed: timed out");
  if (auto [ec] = std::get<0>(connected); ec) co_return base::fail(ErrorCode::Io, "Connection failed: " + ec.message());

  const auto request = client_request(req.function_code, req.address, req.quantity, req.values);
  if (!request) co_return ModbusResponse{false, std::nullopt, std::string(kUnsupportedFunctionCode)};
  const modbus::Bytes pdu = modbus::encode_request(*request);
  if (pdu.size() > modbus::max_pdu_bytes)
    co_return ModbusResponse{false, std::nullopt, std::string("Request exceeds the Modbus frame size")};

  constexpr std::uint16_t transaction = 1;  // one transaction per connection
  const modbus::Bytes out = mbap(transaction, req.unit_id, pdu);

  // Write and read under one limit for the answer.
  auto exchange = [&]() -> asio::awaitable<modbus::ClientOutcome> {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(out), use_tuple);
    if (ec) co_return std::unexpected(ec.message());
    std::array<std::uint8_t, 7 + max_mbap_length> in{};
    for (;;) {
      std::tie(ec, n) = co_await asio::async_read(socket, asio::buffer(in.data(), 7), use_tuple);
      if (ec) co_return std::unexpected(ec.message());
      const std::size_t length = be16(&in[4]);
      if (be16(&in[2]) != 0 || length < 2 || length > max_mbap_length)
        co_return std::unexpected(std::string("Invalid response: bad frame header"));
      std::tie(ec, n) = co_await asio::async_read(socket, asio::buffer(in.data() + 7, length - 1), use_tuple);
      if (ec) co_return std::unexpected(ec.message());
      if (be16(&in[0]) != transaction) continue;  // a stale answer; ours may still come
      co_return modbus::decode_response(*request, std::span<const std::uint8_t>(in.data() + 7, length - 1));
    }
  };
  timer.expires_after(limits.answer);
  auto answered = co_await (exchange() || timer.async_wait(use_tuple));
  if (answered.index() == 1) co_return ModbusResponse{false, std::nullopt, std::string(kResponseTimedOut)};
  co_return shape_response(std::get<0>(answered));
}

}  // namespace app_lib::tools
