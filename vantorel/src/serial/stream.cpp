/*
 * Opens a serial device with a given framing and offers coroutine reads, with or without a time
 * limit, and writes of whole buffers. Opening claims the device before touching its settings, and
 * only then hands the descriptor to a stream object that closes it. Reads and writes of the
 * descriptor run on the stream's strand, while waiting for output to drain goes to the blocking
 * executor. Failures are returned as IoError values, with a hang-up kept apart from other faults;
 * a cancelled read or write throws operation_aborted instead.
 */
#include "vantorel/serial/stream.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/utf8.hpp"
#include "vantorel/async/sync.hpp"

namespace vantorel::serial {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::string os_message(int err) { return std::system_category().message(err); }

// Callers act on the kind, not the text: the read loop pauses and retries on a transient error and
// ends on any other. The four codes grouped under NotConnected mean that the device or the
// descriptor can no longer be used.
IoError io_error(int err) {
  IoError e;
  e.text = os_message(err);
  switch (err) {
    case EAGAIN: e.kind = IoError::Kind::WouldBlock; break;
    case ETIMEDOUT: e.kind = IoError::Kind::TimedOut; break;
    case EINTR: e.kind = IoError::Kind::Interrupted; break;
    case EPIPE: e.kind = IoError::Kind::BrokenPipe; break;
    case EIO:
    case ENODEV:
    case ENXIO:
    case EBADF: e.kind = IoError::Kind::NotConnected; break;
    default: e.kind = IoError::Kind::Other; break;
  }
  return e;
}

IoError io_error(const error_code& ec) {
  // Only system category values are errno numbers. Asio's eof, for example, has the value 2 in its
  // own category and would otherwise be taken for ENOENT.
  if (ec.category() == asio::error::get_system_category()) return io_error(ec.value());
  return {IoError::Kind::Other, ec.message()};
}

// Unix98 pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143.
bool is_pseudo_terminal(const struct stat& st) {
  // st_rdev is the number of the device the node stands for; st_dev would be that of the file
  // system holding the node.
  const unsigned maj = major(st.st_rdev);
  return maj >= 136 && maj <= 143;
}

IoError hang_up() { return {IoError::Kind::HungUp, "device hung up"}; }

// A pseudo-terminal whose other side has just closed answers a read with EIO until its hang-up
// has gone through (the kernel wakes the reader before it hangs the terminal up); the port then
// already shows the hang-up, and that is what the read met.
IoError read_error(int fd, int err) {
  if (err == EIO) {
    pollfd p{fd, POLLIN, 0};
    // The zero timeout makes this a look, not a wait. POLLHUP is reported without being asked for;
    // if it is absent, the EIO stays an ordinary NotConnected.
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) return hang_up();
  }
  return io_error(err);
}

// Thrown rather than returned, so that no caller mistakes a cancellation for a port error and
// retries.
void throw_aborted() { throw boost::system::system_error(asio::error::operation_aborted); }

}  // namespace

std::string_view IoError::kind_name() const {
  switch (kind) {
    case Kind::NotConnected: return "NotConnected";
    case Kind::HungUp: return "HungUp";
    case Kind::BrokenPipe: return "BrokenPipe";
    case Kind::WriteZero: return "WriteZero";
    case Kind::TimedOut: return "TimedOut";
    case Kind::WouldBlock: return "WouldBlock";
    case Kind::Interrupted: return "Interrupted";
    case Kind::Other: return "Other";
  }
  // Reached only by a value outside the enumerators.
  return "Other";
}

// Trims Unicode white space from both ends and keeps it inside the name. A name made only of white
// space gives an empty string.
std::string normalize_port_name(std::string_view name) {
  namespace utf8 = app_lib::base::utf8;
  // An ill-formed sequence is no white space, so it stays where it is.
  const auto is_space_at = [&](std::size_t i) {
    // The length is returned for ill-formed bytes too, so both loops below can step over them.
    const utf8::Step step = utf8::decode_at(name, i);
    return std::pair{step.ok && utf8::is_white_space(step.code_point), step.length};
  };
  std::size_t begin = 0;
  while (begin < name.size()) {
    const auto [space, length] = is_space_at(begin);
    if (!space) break;
    begin += length;
  }
  // Scans forward because UTF-8 is decoded from the front: end moves past each character that is
  // not white space, so trailing space never moves it. For "  COM 3 \n" begin is 2 and end stops
  // at 7, which gives "COM 3".
  std::size_t end = begin;
  for (std::size_t i = begin; i < name.size();) {
    const auto [space, length] = is_space_at(i);
    i += length;
    if (!space) end = i;
  }
  return std::string(name.substr(begin, end - begin));
}

// Trimming an already trimmed name changes nothing, so callers may pass either form.
std::string open_port_path(std::string_view name) { return normalize_port_name(name); }

// Values out of range fall back instead of failing: 9 data bits become 8, 0 stop bits become 1 and
// parity 5 becomes none. The baud rate is passed on unchecked.
termios2::LineSettings line_for(std::uint32_t baud, std::uint8_t data_bits, std::uint8_t stop_bits,
                                std::uint8_t parity_bits) {
  termios2::LineSettings line;
  line.baud = baud;
  line.data_bits = (data_bits >= 5 && data_bits <= 7) ? data_bits : 8;
  line.stop_bits = stop_bits == 2 ? 2 : 1;
  line.parity = parity_bits == 1   ? termios2::Parity::Odd
                : parity_bits == 2 ? termios2::Parity::Even
                                   : termios2::Parity::None;
  return line;
}

// ---- opening ----

SerialStream::SerialStream(app_lib::base::Runtime& runtime, int fd)
    : strand_(asio::make_strand(runtime.link_io_executor())),
      blocking_(runtime.blocking_executor()),
      descriptor_(strand_, fd) {
  error_code ignored;
  // take_ready reads the native handle directly and must not block; the descriptor was opened with
  // O_NONBLOCK, and this makes Asio's own state agree.
  descriptor_.non_blocking(true, ignored);
}

SerialStream::~SerialStream() {
  if (descriptor_.is_open()) {
    // The exclusive flag outlives this descriptor when someone else keeps the device open.
    termios2::set_exclusive(descriptor_.native_handle(), false);
    error_code ignored;
    // The flock taken in open belongs to the open file description and goes with its last
    // descriptor. A destructor has nobody to report an error to.
    descriptor_.close(ignored);
  }
}

// The order matters: the lock comes before the line settings, so an attempt on a port that another
// holder has locked does not change its framing. Every failure after the descriptor exists must go
// through closing, since no stream owns it yet.
app_lib::base::Result<std::shared_ptr<SerialStream>> SerialStream::open(app_lib::base::Runtime& runtime,
                                                                       const std::string& path,
                                                                       const termios2::LineSettings& line) {
  using app_lib::base::code_of_errno;
  using app_lib::base::ErrorCode;
  using app_lib::base::fail;
  const auto os_failure = [](int err) { return fail(code_of_errno(err), os_message(err)); };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_failure(errno);
  // Checked before opening, because merely opening some other kind of file, such as a FIFO, can
  // have effects of its own.
  if (!S_ISCHR(st.st_mode)) return fail(ErrorCode::InvalidArgument, "not a character device");

  // O_NOCTTY keeps the port from becoming the controlling terminal, O_NONBLOCK keeps the open from
  // waiting for a carrier, and O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  // The failure is built before this runs, so the close cannot overwrite the errno it was made
  // from.
  auto closing = [fd](std::unexpected<app_lib::base::Error> failure) {
    ::close(fd);
    return failure;
  };
  // The path may have come to name something else since the first check; this one looks at what
  // was really opened.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
    return closing(fail(ErrorCode::InvalidArgument, "not a character device"));
  // TIOCEXCL keeps other programs out; the lock also covers this program's own openers and
  // privileged ones, which TIOCEXCL lets through.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return closing(os_failure(errno == EWOULDBLOCK ? EBUSY : errno));
  if (int err = termios2::apply(fd, line, is_pseudo_terminal(st)))
    return closing(fail(code_of_errno(err), "cannot set the line settings: " + os_message(err)));
  if (int err = termios2::set_exclusive(fd, true)) return closing(os_failure(err));
  // From here on the stream owns the descriptor.
  return std::shared_ptr<SerialStream>(new SerialStream(runtime, fd));
}

// Asks the device rather than repeating the request, so the result shows what is in force.
std::expected<termios2::LineSettings, std::string> SerialStream::line_settings() {
  termios2::LineSettings line;
  if (int err = termios2::read_back(descriptor_.native_handle(), line)) return std::unexpected(os_message(err));
  return line;
}

void SerialStream::clear_dtr_rts() { termios2::clear_dtr_rts(descriptor_.native_handle()); }
void SerialStream::clear_input() { termios2::flush_input(descriptor_.native_handle()); }

// ---- reading ----

std::optional<IoResult<std::size_t>> SerialStream::take_ready(std::span<std::uint8_t> buffer) {
  // Gives no value when there is nothing to read yet, otherwise a byte count or an error. It never
  // waits.
  const int fd = descriptor_.native_handle();
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return std::nullopt;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // Reading comes before any verdict on a hang-up, so bytes still held by a port that has hung
    // up are delivered first.
    if (n > 0) return IoResult<std::size_t>(static_cast<std::size_t>(n));
    if (n == 0) return std::unexpected(hang_up());  // the end of a tty's input is a hang-up
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // No bytes are left and the poll showed a hang-up or error condition, so more waiting would
      // bring nothing.
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return std::unexpected(hang_up());
      return std::nullopt;  // readable a moment ago, taken by nobody else: wait for more
    }
    return std::unexpected(read_error(fd, errno));
  }
}

asio::awaitable<IoResult<std::size_t>> SerialStream::read_on_strand(
    std::span<std::uint8_t> buffer, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental;
  using Clock = std::chrono::steady_clock;
  // The largest duration stands for no limit. It must not be added to the clock, where it would
  // overflow.
  const bool timed = limit != Clock::duration::max();
  const auto deadline = timed ? Clock::now() + limit : Clock::time_point::max();
  // Readiness is looked at level-triggered on every pass: the reactor reports an edge once, and
  // a hang-up that coincides with a read in progress would otherwise never be seen again.
  constexpr auto kRecheck = std::chrono::seconds(1);
  asio::steady_timer timer(strand_);
  for (;;) {
    // Comes before the deadline check, so that even a limit of zero returns bytes that are already
    // waiting.
    if (auto ready = take_ready(buffer)) co_return std::move(*ready);
    const auto now = Clock::now();
    if (now >= deadline) co_return std::unexpected(IoError{IoError::Kind::TimedOut, "timed out"});
    // Waits at most one second per pass. A limit of 2.5 s gives steps of 1 s, 1 s and 0.5 s, and
    // the pass after the last one reports the time-out.
    timer.expires_at(deadline - now > kRecheck ? now + kRecheck : deadline);
    // The read is raced against the error condition, so that a port that reports a hang-up
    // without becoming readable still ends the read.
    auto [order, read_ec, n, wait_ec, timer_ec] =
        co_await make_parallel_group(
            descriptor_.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::deferred),
            descriptor_.async_wait(asio::posix::descriptor_base::wait_error, asio::deferred),
            timer.async_wait(asio::deferred))
            .async_wait(wait_for_one(), asio::use_awaitable);
    // Looked at first, whichever operation finished first: a read that completed has taken its
    // bytes from the port, and they would be lost if the timer were given precedence.
    if (!read_ec && n > 0) co_return n;
    if (read_ec == asio::error::eof || (!read_ec && n == 0)) co_return std::unexpected(hang_up());
    // An aborted read is left for the check below, since the group itself cancels the read
    // whenever another operation wins.
    if (read_ec && read_ec != asio::error::operation_aborted)
      co_return std::unexpected(read_ec.category() == asio::error::get_system_category()
                                    ? read_error(descriptor_.native_handle(), read_ec.value())
                                    : io_error(read_ec));
    // The read was cancelled: by the group (error condition or time step) or from outside.
    if (wait_ec && timer_ec) throw_aborted();
    (void)order;
  }
}

asio::awaitable<IoResult<std::size_t>> SerialStream::read_some(std::span<std::uint8_t> buffer) {
  co_return co_await read_some_for(buffer, std::chrono::steady_clock::duration::max());
}

asio::awaitable<IoResult<std::size_t>> SerialStream::read_some_for(std::span<std::uint8_t> buffer,
                                                                   std::chrono::steady_clock::duration limit) {
  // A reader that runs on the port's strand reads in place; others hop over to it.
  if (strand_.running_in_this_thread()) co_return co_await read_on_strand(buffer, limit);
  // Creating the coroutine does not run it. Its deadline is computed once it starts on the strand,
  // so the hop does not count against the limit.
  auto read = read_on_strand(buffer, limit);
  co_return co_await async::on_strand(strand_, std::move(read));
}

// ---- writing ----

asio::awaitable<IoResult<>> SerialStream::write_on_strand(std::span<const std::uint8_t> bytes) {
  // Counts what the kernel has accepted. If 4 of 10 bytes go out, the next pass offers 6 from
  // offset 4; an empty buffer succeeds without a write.
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto [ec, n] = co_await descriptor_.async_write_some(
        asio::buffer(bytes.data() + done, bytes.size() - done), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) throw_aborted();
    if (ec) co_return std::unexpected(io_error(ec));
    // Without this a write that accepts nothing would repeat for ever.
    if (n == 0) co_return std::unexpected(IoError{IoError::Kind::WriteZero, "failed to write whole buffer"});
    done += n;
  }
  co_return IoResult<>{};
}

// Finishes when the kernel has accepted the bytes, which may be before they have left the port;
// write_all also waits for that.
asio::awaitable<IoResult<>> SerialStream::write(std::span<const std::uint8_t> bytes) {
  auto write = write_on_strand(bytes);
  co_return co_await async::on_strand(strand_, std::move(write));
}

asio::awaitable<IoResult<>> SerialStream::write_all(std::span<const std::uint8_t> bytes) {
  auto written = co_await write(bytes);
  // After a failed write there is no drain, and the write's own error is what the caller sees.
  if (!written) co_return written;
  co_return co_await drain();
}

asio::awaitable<IoResult<>> SerialStream::drain() {
  // Keeps the stream, and so the descriptor, alive while the job uses it on another executor. The
  // stream must therefore be owned by a shared pointer.
  auto self = shared_from_this();
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  auto drain_job = [self]() -> asio::awaitable<int> { co_return termios2::drain_output(self->native_handle()); };
  // Runs on the blocking executor because waiting for output on the strand would hold up the
  // port's reads. The result is an errno value, 0 for success.
  const int err = co_await asio::co_spawn(blocking_, drain_job, async::uninterruptible());
  if (err) co_return std::unexpected(io_error(err));
  co_return IoResult<>{};
}

// ---- the two ways of opening a port ----

asio::awaitable<app_lib::base::Result<StreamPtr>> open_serial_stream(
    app_lib::base::Runtime& runtime, std::string path, std::uint32_t baud, std::uint8_t data_bits, std::uint8_t stop_bits,
    std::uint8_t parity_bits) {
  auto stream = SerialStream::open(runtime, path, line_for(baud, data_bits, stop_bits, parity_bits));
  if (!stream) co_return stream;
  (*stream)->clear_dtr_rts();
  (*stream)->clear_input();
  // A timer wait suspends only this coroutine and holds no thread. The port is already claimed
  // during the pause.
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(24));
  co_await pause.async_wait(asio::use_awaitable);
  co_return stream;
}

// Takes the framing from the settings but the rate from its own argument, so one set of settings
// can be tried at several rates. It is no coroutine and returns without the pause made above.
app_lib::base::Result<StreamPtr> open_probe_stream(app_lib::base::Runtime& runtime, const SerialPortState& settings,
                                                  std::uint32_t baud) {
  const std::string path = open_port_path(normalize_port_name(settings.port));
  auto stream = SerialStream::open(runtime, path, line_for(baud, settings.data_bits, settings.stop_bits, settings.parity_bits));
  if (!stream) return stream;
  (*stream)->clear_dtr_rts();
  (*stream)->clear_input();
  return stream;
}

}  // namespace vantorel::serial
