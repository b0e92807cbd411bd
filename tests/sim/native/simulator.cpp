/*
 * Runs the device on its own thread, which polls the pty master and a wake pipe. Received bytes
 * are recorded with the line settings, passed to the profile, and its reply is queued through
 * send, the same path callers use. The queue, the records and the descriptors are guarded by
 * mutex_, while the byte counters and the stop flag are atomic. Other threads change state first
 * and then write a byte to the pipe, so the device thread sees the change without waiting out its
 * poll timeout.
 */
#include "sim/native/simulator.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace sim::native {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::system_category(), what); }

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

DeviceSimulator::DeviceSimulator(std::unique_ptr<Profile> profile, Options options)
    : profile_(std::move(profile)), options_(std::move(options)) {
  char name[128] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) fail("openpty");
  slave_path_ = name;
  // Raw until the program sets its own line: a cooked slave would echo the device's output.
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // write_some writes with the mutex held, so a full pty must return at once instead of blocking.
  set_nonblocking(master_);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe2");
  port_ = slave_path_;
  if (!options_.link.empty()) {
    ::unlink(options_.link.c_str());
    if (::symlink(slave_path_.c_str(), options_.link.c_str()) != 0) fail("symlink");
    port_ = options_.link;
  }
  // Started last, because run uses the profile, the pty and the pipe from its first round.
  thread_ = std::thread([this] { run(); });
}

DeviceSimulator::~DeviceSimulator() {
  // The flag is set before the wake byte, so the thread finds it when poll returns. The
  // descriptors are closed only after the join, when nothing polls them any more.
  stop_ = true;
  const char c = 's';
  (void)!::write(wake_[1], &c, 1);
  thread_.join();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (!options_.link.empty()) ::unlink(options_.link.c_str());
}

Line DeviceSimulator::line() const {
  std::lock_guard lock(mutex_);
  Line l;
  // After a hang-up there is no master to ask, and the defaults of Line are returned.
  if (master_ >= 0) read_line(master_, l);
  return l;
}

std::vector<Line> DeviceSimulator::lines_seen() const {
  std::lock_guard lock(mutex_);
  return lines_seen_;
}

std::vector<std::uint8_t> DeviceSimulator::received() const {
  std::lock_guard lock(mutex_);
  return received_bytes_;
}

bool DeviceSimulator::output_pending() const {
  std::lock_guard lock(mutex_);
  return !outgoing_.empty();
}

void DeviceSimulator::send(std::vector<std::uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    if (hung_up_) return;
    // A new burst restarts the pacing clock; otherwise the idle time before it would count as
    // credit and the burst would leave at once.
    if (outgoing_.empty()) {
      pace_start_ = std::chrono::steady_clock::now();
      paced_sent_ = 0;
    }
    outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
  }
  const char c = 'w';
  (void)!::write(wake_[1], &c, 1);
}

void DeviceSimulator::send_lines(std::size_t total) {
  std::vector<std::uint8_t> out;
  out.reserve(total);
  std::size_t n = 0;
  while (out.size() < total) {
    char line[64];
    const int len = std::snprintf(line, sizeof line, "sim line %08zu ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", n++);
    // The last line is cut to meet the total: lines are 46 bytes, so 100 bytes are two whole lines
    // and 8 bytes of a third.
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(len), total - out.size());
    out.insert(out.end(), line, line + take);
  }
  send(std::move(out));
}

void DeviceSimulator::hang_up() {
  {
    std::lock_guard lock(mutex_);
    if (hung_up_) return;
    hung_up_ = true;
  }
  const char c = 'h';
  (void)!::write(wake_[1], &c, 1);
  // The device thread closes the pty; wait for it so the caller sees the hang-up in force.
  wait_until([this] {
    std::lock_guard lock(mutex_);
    return master_ < 0;
  });
}

void DeviceSimulator::write_some() {
  std::unique_lock lock(mutex_);
  if (outgoing_.empty() || master_ < 0) return;
  std::size_t budget = outgoing_.size();
  if (options_.pace) {
    Line l;
    read_line(master_, l);
    // 115200 baud with 8N1 is 10 bits per character, so 11520 bytes a second. A baud of 0 sends
    // nothing.
    const double rate = l.baud ? static_cast<double>(l.baud) / l.bits_per_char() : 0.0;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - pace_start_).count();
    const auto allowed = static_cast<std::uint64_t>(rate * elapsed);
    // The budget is what the line could have carried since the burst began, less what has gone:
    // after 10 ms at 11520 bytes a second 115 are allowed, and with 100 sent 15 remain.
    budget = allowed > paced_sent_ ? std::min<std::uint64_t>(allowed - paced_sent_, budget) : 0;
  }
  budget = std::min<std::size_t>(budget, 4096);
  if (budget == 0) return;
  std::vector<std::uint8_t> chunk(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(budget));
  const ssize_t n = ::write(master_, chunk.data(), chunk.size());
  // A full pty or an error leaves the bytes queued for a later round.
  if (n <= 0) return;
  outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
  paced_sent_ += static_cast<std::uint64_t>(n);
  sent_ += static_cast<std::uint64_t>(n);
}

void DeviceSimulator::run() {
  std::vector<std::uint8_t> buf(4096);
  while (!stop_) {
    bool pending;
    int master;
    {
      std::lock_guard lock(mutex_);
      // The device thread closes the pty itself, so the descriptor cannot vanish while it is in
      // poll or read.
      if (hung_up_ && master_ >= 0) {
        ::close(master_);
        ::close(slave_);
        master_ = slave_ = -1;
        outgoing_.clear();
      }
      pending = !outgoing_.empty();
      master = master_;
    }
    // Paced output goes out once a millisecond, what the line carried meanwhile in one write (as
    // a USB adapter hands over its frames); unpaced output as fast as the port takes it.
    const bool wait_writable = pending && !options_.pace;
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master, static_cast<short>(POLLIN | (wait_writable ? POLLOUT : 0)), 0}};
    const int nfds = master >= 0 ? 2 : 1;
    // Paced output needs the 1 ms tick; with nothing pending, the wake pipe cuts the 200 ms wait
    // short.
    const int timeout = pending && options_.pace ? 1 : pending ? 10 : 200;
    if (::poll(fds, nfds, timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      // The pipe is non-blocking, so this ends once it is empty; several wake bytes merge into one
      // round.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (master < 0) continue;
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::read(master, buf.data(), buf.size());
      if (n > 0) {
        Line l;
        std::vector<std::uint8_t> reply;
        {
          std::lock_guard lock(mutex_);
          read_line(master, l);
          lines_seen_.push_back(l);
          received_bytes_.insert(received_bytes_.end(), buf.begin(), buf.begin() + n);
          // Kept for inspection, within bounds.
          if (lines_seen_.size() > 4096) lines_seen_.erase(lines_seen_.begin(), lines_seen_.begin() + 2048);
          if (received_bytes_.size() > (1u << 20))
            received_bytes_.erase(received_bytes_.begin(), received_bytes_.begin() + (1 << 19));
        }
        received_ += static_cast<std::uint64_t>(n);
        profile_->on_receive(std::span(buf.data(), static_cast<std::size_t>(n)), l, reply);
        // send locks mutex_ itself, so it must stay outside the locked block above. Its wake byte
        // makes the next poll return at once, and that round writes the reply.
        if (!reply.empty()) send(std::move(reply));
      }
    }
    if (pending) write_some();
  }
}

// pred is tested before the deadline, so even a zero limit checks it once. It runs with no lock
// held and may take mutex_ itself.
bool DeviceSimulator::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace sim::native
