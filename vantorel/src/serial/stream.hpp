#pragma once

// An open serial port on an Asio stream descriptor, configured through termios2.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "vantorel/serial/termios2.hpp"
#include "vantorel/serial/types.hpp"

namespace vantorel::serial {

// An I/O failure of a port, shown by its text.
struct IoError {
  enum class Kind { NotConnected, HungUp, BrokenPipe, WriteZero, TimedOut, WouldBlock, Interrupted, Other };
  Kind kind = Kind::Other;
  std::string text;
  std::string_view kind_name() const;
  // Kinds a reader retries instead of giving up on the port.
  bool transient() const {
    return kind == Kind::TimedOut || kind == Kind::WouldBlock || kind == Kind::Interrupted;
  }
};

template <typename T = void>
using IoResult = std::expected<T, IoError>;

class SerialStream : public std::enable_shared_from_this<SerialStream> {
 public:
  // The device at path, opened exclusively (a second opener fails visibly), in raw mode with the
  // given framing. Errors are the serial service's texts, with the code of the system's error (a
  // missing device not_found, a denied one permission, one held elsewhere busy). Its I/O runs on the runtime's link
  // thread, the one thread of every port's I/O, read loops and record callbacks: received data
  // passes from the port to the callbacks without changing threads (at 921600 baud the hand-offs
  // between the shared runtime's threads cost several times the work itself). Its drains wait on
  // the runtime's blocking pool. The runtime outlives the stream.
  static app_lib::base::Result<std::shared_ptr<SerialStream>> open(app_lib::base::Runtime& runtime,
                                                                   const std::string& path,
                                                                   const termios2::LineSettings& line);

  ~SerialStream();
  SerialStream(const SerialStream&) = delete;
  SerialStream& operator=(const SerialStream&) = delete;

  // Waits for input and returns what is there (at least one byte). A read of 0 bytes or a
  // hang-up or error condition on the port gives HungUp; the port will not deliver again.
  boost::asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t> buffer);
  // The same, giving TimedOut when nothing arrived within the limit.
  boost::asio::awaitable<IoResult<std::size_t>> read_some_for(std::span<std::uint8_t> buffer,
                                                              std::chrono::steady_clock::duration limit);
  // All bytes, then waits until they have left the output queue.
  boost::asio::awaitable<IoResult<>> write_all(std::span<const std::uint8_t> bytes);
  // All bytes, without waiting for them to leave.
  boost::asio::awaitable<IoResult<>> write(std::span<const std::uint8_t> bytes);
  boost::asio::awaitable<IoResult<>> drain();

  int native_handle() { return descriptor_.native_handle(); }
  // Where the port's operations run; a task spawned here reads without hopping.
  const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }
  std::expected<termios2::LineSettings, std::string> line_settings();
  // Both ignore failures, as ports without modem lines (pseudo-terminals) refuse them. The
  // clearing drops stale input only: on a pseudo-terminal the output queue holds what the last
  // holder wrote and the other end has not read yet (tcdrain does not wait for that), such as a
  // console's log-out.
  void clear_dtr_rts();
  void clear_input();

 private:
  SerialStream(app_lib::base::Runtime& runtime, int fd);
  boost::asio::awaitable<IoResult<std::size_t>> read_on_strand(std::span<std::uint8_t> buffer,
                                                               std::chrono::steady_clock::duration limit);
  boost::asio::awaitable<IoResult<>> write_on_strand(std::span<const std::uint8_t> bytes);
  // Input, a hang-up or an error that is there already, without waiting.
  std::optional<IoResult<std::size_t>> take_ready(std::span<std::uint8_t> buffer);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::any_io_executor blocking_;
  boost::asio::posix::stream_descriptor descriptor_;
};

using StreamPtr = std::shared_ptr<SerialStream>;

// The name with leading and trailing white space removed.
std::string normalize_port_name(std::string_view name);
// The path handed to the open call for a port name (the same trimming).
std::string open_port_path(std::string_view name);

// Framing from the held numbers: 5, 6, 7 data bits as given, else 8; two stop bits for 2, else
// one; odd parity for 1, even for 2, else none; no flow control.
termios2::LineSettings line_for(std::uint32_t baud, std::uint8_t data_bits, std::uint8_t stop_bits,
                                std::uint8_t parity_bits);

// Opens, then DTR and RTS off and both buffers cleared (failures of these ignored), then a
// 24 ms pause. Errors are those of the open.
boost::asio::awaitable<app_lib::base::Result<StreamPtr>> open_serial_stream(
    app_lib::base::Runtime& runtime, std::string path, std::uint32_t baud, std::uint8_t data_bits, std::uint8_t stop_bits,
    std::uint8_t parity_bits);

// The same at the given baud without the pause, for probing.
app_lib::base::Result<StreamPtr> open_probe_stream(app_lib::base::Runtime& runtime, const SerialPortState& settings,
                                                  std::uint32_t baud);

}  // namespace vantorel::serial
