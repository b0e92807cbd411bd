// The gateway console query: one query at a time on a port of its own, the login dialogue, the
// paced script upload and the read of the marked report.

#include "tools/gateway_address.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <uuid/uuid.h>

#include "base/log.hpp"
#include "vantorel/async/sync.hpp"
#include "vantorel/serial/stream.hpp"

namespace app_lib::tools {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using vantorel::serial::SerialStream;
using Result = base::Result<GatewaySystemReport>;

namespace {

// Writes 16 bytes as two hex digits each, so an id has 32 characters; the padding keeps that
// length, as byte 0x0a gives "0a" and not "a". A fresh id for each query keeps its markers apart
// from those of an earlier report still in the console's output.
std::string make_query_id() {
  uuid_t raw;
  uuid_generate_random(raw);
  std::string id;
  for (unsigned char b : raw) id += fmt::format("{:02x}", b);
  return id;
}

// A view, not a copy: the text must stay alive until the write that uses it has finished.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Suspends only the calling coroutine, so the reader goes on taking console output while the
// upload pauses.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The console of one query: its port, the bytes since the last clearing, and what it sent.
class Console {
 public:
  explicit Console(std::shared_ptr<SerialStream> stream) : stream_(std::move(stream)) {}

  // Collects across reads, because a prompt or a marker may arrive split over several chunks.
  // Whoever has dealt with a prompt clears it, which also starts the size limit afresh.
  std::vector<std::uint8_t> response;

  asio::awaitable<base::Result<void>> send(std::string_view text) {
    auto written = co_await stream_->write_all(bytes_of(text));
    if (!written) co_return gateway_fail(base::ErrorCode::Io, "disconnected");
    co_return base::Result<void>{};
  }
  // Writes without waiting for the drain; upload sends several pieces and then calls flush once
  // for the whole line.
  asio::awaitable<base::Result<void>> write_piece(std::string_view text) {
    auto written = co_await stream_->write(bytes_of(text));
    if (!written) co_return gateway_fail(base::ErrorCode::Io, "disconnected");
    co_return base::Result<void>{};
  }
  asio::awaitable<base::Result<void>> flush() {
    auto drained = co_await stream_->drain();
    if (!drained) co_return gateway_fail(base::ErrorCode::Io, "disconnected");
    co_return base::Result<void>{};
  }

  // One read into the response; nullopt when nothing came within the limit.
  asio::awaitable<base::Result<bool>> read_chunk(
      std::chrono::steady_clock::duration limit = std::chrono::steady_clock::duration::max()) {
    std::array<std::uint8_t, max_console_read_bytes> chunk;
    auto got = co_await stream_->read_some_for(chunk, limit);
    if (!got) {
      // Silence is a value and not an error, as its meaning depends on the caller: log_in may
      // press a key again, query_phase reports queryTimeout.
      if (got.error().kind == vantorel::serial::IoError::Kind::TimedOut) co_return false;
      co_return gateway_fail(base::ErrorCode::Io, "disconnected");
    }
    // A read of zero bytes is the end of the stream, not silence; going on would loop without ever
    // waiting.
    if (*got == 0) co_return gateway_fail(base::ErrorCode::Io, "disconnected");
    // Checked before the bytes are added, so the response never grows past the limit. With 130000
    // bytes held, a chunk of 2048 would make 132048, above 131072, and the query fails.
    if (response.size() + *got > max_console_response_bytes) co_return gateway_fail(base::ErrorCode::Protocol, "invalidResponse");
    response.insert(response.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    co_return true;
  }

 private:
  std::shared_ptr<SerialStream> stream_;
};

// Until the shell prompt; true when the tool sent a credential itself (it then logs out again).
asio::awaitable<base::Result<bool>> log_in(Console& console, const GatewayConsoleCredentials& c,
                                                         const ConsoleTimings& timings) {
  // The first carriage return makes an idle console print its prompt again, since the tool may
  // have connected long after it was printed.
  if (auto sent = co_await console.send("\r"); !sent) co_return std::unexpected(sent.error());
  bool user_sent = false, password_sent = false;
  int wakes = 0;
  for (;;) {
    const auto seen = prompt(console.response);
    if (!seen) co_return std::unexpected(seen.error());
    switch (*seen) {
      case ConsolePrompt::Login: {
        // A login prompt after a credential went out means that the gateway has refused it; each
        // credential is sent once at most.
        if (user_sent || password_sent) co_return gateway_fail(base::ErrorCode::Permission, "loginFailed");
        const std::string line = c.username + "\r";
        auto sent = co_await console.send(line);
        if (!sent) co_return std::unexpected(sent.error());
        user_sent = true;
        // Without this the answered prompt would still be in the buffer, and the next round would
        // take it for a refusal.
        console.response.clear();
        break;
      }
      case ConsolePrompt::Password: {
        // Only an earlier password counts here: a console that was left at its password prompt
        // asks for one without a user name first.
        if (password_sent) co_return gateway_fail(base::ErrorCode::Permission, "loginFailed");
        const std::string line = c.password + "\r";
        auto sent = co_await console.send(line);
        if (!sent) co_return std::unexpected(sent.error());
        password_sent = true;
        console.response.clear();
        break;
      }
      case ConsolePrompt::Shell:
        co_return user_sent || password_sent;
      case ConsolePrompt::Other:
        break;
    }
    const bool answered = user_sent || password_sent;
    // The limit is for one read, so each chunk of output starts it anew. A console that keeps
    // talking is stopped by the size limit or by the limit on the whole query.
    auto got = co_await console.read_chunk(answered ? timings.answer_login_wait : timings.silent_login_wait);
    if (!got) co_return std::unexpected(got.error());
    if (*got) continue;
    // A console that prints nothing may only need a key press to show its prompt.
    if (answered || wakes == 2) co_return gateway_fail(base::ErrorCode::Timeout, "loginTimeout");
    // Two extra key presses at most, three with the opening one. With the default wait of 3
    // seconds, a silent console fails after about 9 seconds.
    if (auto sent = co_await console.send("\r"); !sent) co_return std::unexpected(sent.error());
    ++wakes;
  }
}

// Has no time limit of its own, since it runs beside the upload and is cancelled when that ends
// first. The whole response is searched after each chunk, so a marker cut in two is found once its
// rest has come.
asio::awaitable<Result> read_report(Console& console, const std::string& query_id) {
  for (;;) {
    auto got = co_await console.read_chunk();
    if (!got) co_return std::unexpected(got.error());
    if (auto body = response_body(console.response, query_id)) co_return parse_report(*body);
  }
}

// Line by line in small pieces, as the console has no flow control.
asio::awaitable<base::Result<void>> upload(Console& console, const std::string& script,
                                                         const ConsoleTimings& timings) {
  // The views point into the script, which query_phase keeps alive until the race is over.
  std::string_view rest = script;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // A line of 70 characters goes out as 32, 32 and 6. An empty line skips this loop and is sent
    // as its carriage return alone.
    for (std::size_t at = 0; at < line.size(); at += 32) {
      if (auto w = co_await console.write_piece(line.substr(at, 32)); !w) co_return w;
      co_await pause(timings.piece_pause);
    }
    if (auto w = co_await console.write_piece("\r"); !w) co_return w;
    if (auto f = co_await console.flush(); !f) co_return f;
    co_await pause(timings.line_pause);
  }
  co_return base::Result<void>{};
}

asio::awaitable<Result> query_phase(Console& console, const ConsoleTimings& timings) {
  const std::string query_id = make_query_id();
  // Drops the shell prompt and the login text, so that the size limit counts only what the query
  // prints.
  console.response.clear();
  const std::string script = report_script(query_id);
  // The reader has to run during the upload to take in what the console prints meanwhile. Both
  // sides return failures as values, so a failed read or write also ends the race.
  auto raced = co_await (read_report(console, query_id) || upload(console, script, timings));
  if (raced.index() == 0) co_return std::get<0>(std::move(raced));
  if (auto& uploaded = std::get<1>(raced); !uploaded) co_return std::unexpected(uploaded.error());
  for (;;) {
    // Looks before it reads: the end marker may have come in while the upload was still finishing,
    // and then no more output would follow to wake a read.
    if (auto body = response_body(console.response, query_id)) co_return parse_report(*body);
    auto got = co_await console.read_chunk(timings.after_script_wait);
    if (!got) co_return std::unexpected(got.error());
    if (!*got) co_return gateway_fail(base::ErrorCode::Timeout, "queryTimeout");
  }
}

// Takes everything by value, because the coroutine is created first and runs later on the port's
// strand; its frame then owns the stream and the credentials.
asio::awaitable<Result> console_dialogue(std::shared_ptr<SerialStream> stream, GatewayConsoleCredentials credentials,
                                         ConsoleTimings timings) {
  Console console(stream);
  auto logged_in = co_await log_in(console, credentials, timings);
  if (!logged_in) co_return std::unexpected(logged_in.error());
  auto report = co_await query_phase(console, timings);
  // A shell the tool opened itself is closed again, so the console is not left logged in as
  // whoever the credentials belong to. Best effort: the report stands either way.
  if (*logged_in) {
    auto logged_out = co_await console.send("exit\r");
    (void)logged_out;
  }
  co_return report;
}

}  // namespace

asio::awaitable<Result> query_console(base::Runtime& runtime, GatewayConsoleCredentials credentials, SerialLeaseAcquirer acquire_lease,
                                      ConsoleTimings timings) {
  // The lease comes before the port is opened and lives until this coroutine ends, so no other
  // holder of the permit can use the port meanwhile.
  auto lease = co_await acquire_lease();
  // The lease's error text is a bare key; gateway_fail puts the prefix before it, and the detail
  // is passed on.
  if (!lease) co_return gateway_fail(lease.error().code, lease.error().text, std::move(lease.error().detail));
  // Arguments are named, never temporaries of a co_await expression: g++ 12 destroys those twice.
  std::string path = vantorel::serial::open_port_path(credentials.port);
  auto opened = co_await vantorel::serial::open_serial_stream(runtime, std::move(path), kGatewayConsoleBaud, 8, 1, 0);
  if (!opened) {
    const auto& failure = opened.error();
    base::log::warn(kGatewayAddressLogTarget, "Gateway serial open failed: {}", failure.text);
    // The text is the translatable key, a bar and the system's own words. The port's name goes
    // into the detail only.
    co_return base::fail(failure.code, fmt::format("{}|{}", gateway_error("openPort"), failure.text),
                         fmt::format("{}: {}", credentials.port, failure.text));
  }
  auto stream = std::move(*opened);
  // On the port's strand the reads run in place, and the upload and the reader never overlap.
  auto strand = stream->strand();
  // Calling the coroutine only creates it; it starts on the strand in the next step. The strand
  // had to be fetched before the stream is moved away here.
  auto dialogue = console_dialogue(std::move(stream), std::move(credentials), timings);
  co_return co_await vantorel::async::on_strand(strand, std::move(dialogue));
  // The stream closes when its last holder, the dialogue, ends; the lease is given back here.
}

ConsoleTimings console_timings(double time_scale) {
  ConsoleTimings t;
  // Written as a negated range so that a NaN, which fails both comparisons, also leaves the waits
  // as they are.
  if (!(time_scale > 0 && time_scale <= 1)) return t;
  // At 0.5 the 35 seconds become 17500 ms. At 0.0001 the 3 seconds would round to 0 ms, and the
  // lower bound makes that 1 ms.
  for (auto* wait : {&t.whole_query, &t.silent_login_wait, &t.answer_login_wait, &t.after_script_wait})
    *wait = std::max(std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double, std::milli>(static_cast<double>(wait->count()) * time_scale)),
                     std::chrono::milliseconds(1));
  return t;
}

asio::awaitable<Result> run_gateway_query(GatewayQueries& queries, GatewayConsoleCredentials credentials,
                                          std::string request_id, SerialLeaseAcquirer acquire_lease,
                                          ConsoleTimings timings) {
  // Comes before the lock, so bad input is reported as such even while another query is running.
  if (auto valid = validate(credentials); !valid) co_return std::unexpected(valid.error());
  // The permit is a local of this coroutine: it is held through the clean-up of the slot and given
  // back on every way out.
  auto permit = queries.QUERY_LOCK.try_lock();
  if (!permit) co_return gateway_fail(base::ErrorCode::Busy, "busy");
  auto cancel = std::make_shared<vantorel::async::AsyncEvent>();
  {
    auto& slot = queries.PENDING_QUERY;
    std::lock_guard lock(slot.mutex);
    // The slot is filled only under the permit, so it holds the running query or nothing. The
    // event is shared with the race below and so survives a cancellation that empties the slot.
    slot.query = PendingQuery{request_id, cancel};
  }
  // Started before the lease is asked for, so the limit also covers waiting for the lease, opening
  // the port and the login.
  asio::steady_timer limit(co_await asio::this_coro::executor, timings.whole_query);
  // The index tells who finished first: 0 the query, 1 the timer, 2 the cancel signal. The others
  // are cancelled and awaited, so query_console has ended before the code goes on.
  auto raced = co_await (query_console(queries.runtime, std::move(credentials), std::move(acquire_lease), timings) ||
                         limit.async_wait(asio::use_awaitable) || cancel->wait());
  // Stands for index 2; the other two outcomes replace it.
  Result result = gateway_fail(base::ErrorCode::Cancelled, "cancelled");
  if (raced.index() == 0)
    result = std::get<0>(std::move(raced));
  else if (raced.index() == 1)
    result = gateway_fail(base::ErrorCode::Timeout, "timeout");
  {
    auto& slot = queries.PENDING_QUERY;
    std::lock_guard lock(slot.mutex);
    // Done while the permit is still held, so it cannot remove the entry of a following query.
    // After a cancellation the slot is empty already and this changes nothing.
    slot.query.reset();
  }
  co_return result;
}

void cancel_gateway_query(GatewayQueries& queries, std::string_view request_id) {
  std::shared_ptr<vantorel::async::AsyncEvent> cancel;
  {
    auto& slot = queries.PENDING_QUERY;
    std::lock_guard lock(slot.mutex);
    if (!slot.query || slot.query->request_id != request_id) return;
    // Taken out under the lock and set after it, so nothing that the signal wakes runs into the
    // held mutex. If the query ends in between, this pointer keeps the event alive, and a second
    // cancel with the same id finds an empty slot.
    cancel = std::move(slot.query->cancel);
    slot.query.reset();
  }
  cancel->set();
}

}  // namespace app_lib::tools
