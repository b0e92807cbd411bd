/*
 * Runs a Modbus slave on a serial port in the background and, separately, sends single requests as
 * a master. Starting opens the port, records the run in a mutex-guarded slot and spawns a
 * coroutine that owns the stream, cuts the incoming bytes into frames, passes decoded requests to
 * the service and writes the answers. Stopping takes the run out of the slot, sets its event and
 * waits for the coroutine to report its end. The master shares no state with the server: it opens
 * its own stream, writes one frame and collects bytes until the answer is complete or its deadline
 * passes.
 */
#include "tools/modbus_rtu.hpp"

#include <array>
#include <condition_variable>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/spawn.hpp"
#include "tools/modbus_client.hpp"

namespace app_lib::tools {

namespace asio = boost::asio;
namespace log = base::log;
using namespace asio::experimental::awaitable_operators;
using vantorel::serial::IoError;
using vantorel::serial::SerialStream;

namespace {

// Only the baud rate is set; the character format comes from the defaults of LineSettings.
vantorel::serial::termios2::LineSettings line_8n1(std::uint32_t baud) {
  vantorel::serial::termios2::LineSettings line;
  line.baud = baud;
  return line;
}

// One run of the server: its stop signal, and the end its stop waits for.
struct RtuRun {
  std::uint64_t id = 0;
  RtuServerSettings settings;
  std::shared_ptr<vantorel::async::AsyncEvent> stop = std::make_shared<vantorel::async::AsyncEvent>();
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  // Calling this again changes nothing, which matters because both the server coroutine and the
  // callback given to spawn_logged call it.
  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    cv.notify_all();
  }
  // The predicate covers an end that came before the wait began as well as spurious wake-ups.
  // False means the limit passed first.
  bool wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return ended; });
  }
};

// The port closes when its last holder lets go; a stop waits this long for it.
constexpr std::chrono::seconds stop_wait_limit{3};

}  // namespace

// The mutex guards both the current run and the id counter. The server coroutine takes it during
// its clean-up, so nobody may hold it while waiting for a run to end.
struct RtuShutdownSlot {
  std::mutex mutex;
  std::shared_ptr<RtuRun> run;  // empty: no server runs
  std::uint64_t next_id = 1;
};

ModbusServers::ModbusServers(base::Runtime& executors)
    : runtime(executors), SERVER_RTU_SHUTDOWN(std::make_shared<RtuShutdownSlot>()) {}

namespace {

// The parameters are taken by value because the coroutine outlives the call that starts it; they
// live in its frame.
asio::awaitable<void> run_rtu_server(std::shared_ptr<SerialStream> stream, ModbusService service,
                                     std::shared_ptr<RtuShutdownSlot> slot, std::shared_ptr<RtuRun> run, std::string port, std::uint32_t baud,
                                     std::uint8_t unit_id) {
  log::info(kModbusRtuLogTarget, "Starting Modbus RTU server on {} at {} baud (Slave ID: {})", port, baud, unit_id);
  // Whichever side finishes first cancels the other. Index 0 means serving ended by itself, with
  // an error text or with none after a hang-up; index 1 means a stop was requested.
  auto ended = co_await (serve_modbus_rtu(*stream, service, unit_id, baud) || run->stop->wait());
  if (ended.index() == 0) {
    if (const auto& error = std::get<0>(ended)) log::error(kModbusRtuLogTarget, "Modbus RTU server error: {}", *error);
  } else {
    log::info(kModbusRtuLogTarget, "Modbus RTU server stopping...");
  }
  stream.reset();  // closes the port
  {
    // Only this run's entry: a later start may own the slot by now.
    std::lock_guard lock(slot->mutex);
    if (slot->run == run) slot->run.reset();
  }
  // Comes last, so a stop woken by it finds the stream released and the slot already dealt with.
  run->end();
}

}  // namespace

// 3.5 characters of 11 bits are 38.5 bit times. At 1200 baud that is 32083 microseconds and is
// used as it is; at 9600 it is 4010, so the floor of 20 ms applies. A baud rate of 0 skips the
// division and also gets the floor.
std::chrono::microseconds rtu_frame_gap(std::uint32_t baud) {
  const auto chars = std::chrono::microseconds(baud == 0 ? 0 : 3'500'000LL * 11 / baud);
  return std::max(chars, std::chrono::microseconds(std::chrono::milliseconds(20)));
}

asio::awaitable<std::optional<std::string>> serve_modbus_rtu(SerialStream& stream, ModbusService service,
                                                             std::uint8_t unit_id, std::uint32_t baud) {
  const auto gap = rtu_frame_gap(baud);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(max_rtu_frame_bytes);
  std::array<std::uint8_t, max_rtu_frame_bytes> chunk{};

  // One whole frame with a sound CRC.
  auto handle = [&](std::span<const std::uint8_t> frame) -> asio::awaitable<std::optional<std::string>> {
    const std::uint8_t slave = frame[0];
    if (slave != unit_id && slave != 0) co_return std::nullopt;  // another slave's
    // Leaves out the address byte in front and the two CRC bytes behind: a frame of 8 bytes holds
    // a PDU of 5.
    const auto pdu = frame.subspan(1, frame.size() - 3);
    const auto request = modbus::decode_request(pdu);
    if (slave == 0) {
      // A broadcast is obeyed when it writes and never answered.
      if (request && modbus::is_write(*request)) service(*request);
      co_return std::nullopt;
    }
    // A request that does not decode is answered with its exception without calling the service.
    const modbus::Bytes response =
        request ? modbus::encode_response(*request, service(*request)) : modbus::encode_exception(pdu[0], request.error());
    auto written = co_await stream.write(modbus::rtu_frame(slave, response));
    if (!written) co_return written.error().text;
    co_return std::nullopt;
  };

  for (;;) {
    // With an empty buffer there is no frame for a silence to end, so the read may wait as long as
    // it likes. Once bytes are buffered, the gap is measured anew after each read.
    const auto limit = buffer.empty() ? std::chrono::steady_clock::duration::max()
                                      : std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap);
    auto got = co_await stream.read_some_for(chunk, limit);
    if (!got) {
      if (got.error().kind == IoError::Kind::TimedOut) {
        // The silence ends whatever is buffered: a frame the head could not size, or noise.
        if (modbus::rtu_crc_ok(buffer)) {
          // The frame is a view into the buffer, so the buffer may be cleared only after the
          // handler has finished, including its awaited write.
          if (auto error = co_await handle(buffer)) co_return error;
        }
        buffer.clear();
        continue;
      }
      if (got.error().kind == IoError::Kind::HungUp) co_return std::nullopt;
      // A transient error keeps the buffered bytes and reads again.
      if (got.error().transient()) continue;
      co_return got.error().text;
    }
    // The size is tested before inserting, so the buffer stays within 256 bytes; with 250 buffered
    // and 10 new bytes, both lots are dropped.
    if (buffer.size() + *got > max_rtu_frame_bytes) {
      buffer.clear();  // longer than any frame: noise, resynchronised at the next silence
      continue;
    }
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    // Frames the head can size are handled as soon as they are complete.
    for (;;) {
      // One read may deliver several requests: 16 bytes holding two 8-byte frames take two passes
      // here. No length, a length of 0 or a frame still incomplete leaves the bytes for a later
      // read or for the silence.
      const auto length = modbus::rtu_request_length(buffer);
      if (!length || *length == 0 || buffer.size() < *length) break;
      const std::span<const std::uint8_t> frame(buffer.data(), *length);
      if (!modbus::rtu_crc_ok(frame)) break;  // wait for the silence
      if (auto error = co_await handle(frame)) co_return error;
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*length));
    }
  }
}

Unit start_modbus_rtu_server(ModbusServers& servers, std::shared_ptr<base::AppHandle> app, const std::string& port,
                             std::uint32_t baud, std::uint8_t unit_id) {
  auto& slot = *servers.SERVER_RTU_SHUTDOWN;
  // Held from the check until the coroutine is spawned, so two starts at once cannot both find the
  // slot empty. A failed open returns before the slot is filled and leaves it free.
  std::lock_guard lock(slot.mutex);
  if (slot.run) return base::fail(base::ErrorCode::AlreadyRunning, "RTU Server is already running");
  auto stream = SerialStream::open(servers.runtime, vantorel::serial::open_port_path(port), line_8n1(baud));
  if (!stream)
    return base::fail(stream.error().code, fmt::format("Failed to open port {}: {}", port, stream.error().text));
  auto run = std::make_shared<RtuRun>();
  run->id = slot.next_id++;
  run->settings = {port, baud, unit_id};
  // Recorded before the coroutine is spawned, so its clean-up cannot look for an entry that is not
  // there yet.
  slot.run = run;
  const ModbusService service{std::move(app), servers.SERVER_RTU_STORAGE, MODBUS_RTU_SERVER_UPDATE_EVENT};
  // Fetched first because the stream is moved into the coroutine in the next statement, and the
  // order in which arguments are evaluated is not fixed.
  auto strand = (*stream)->strand();
  base::spawn_logged(strand,
                     run_rtu_server(std::move(*stream), service, servers.SERVER_RTU_SHUTDOWN, run, port, baud, unit_id),
                     kModbusRtuLogTarget, "Modbus RTU server", [run] { run->end(); });
  return {};
}

std::optional<RtuServerSettings> running_modbus_rtu_server(ModbusServers& servers) {
  auto& slot = *servers.SERVER_RTU_SHUTDOWN;
  std::lock_guard lock(slot.mutex);
  if (!slot.run) return std::nullopt;
  // Returned as a copy made under the lock, so it stays valid after the run has ended.
  return slot.run->settings;
}

Unit stop_modbus_rtu_server(ModbusServers& servers) {
  std::shared_ptr<RtuRun> run;
  {
    auto& slot = *servers.SERVER_RTU_SHUTDOWN;
    std::lock_guard lock(slot.mutex);
    // Taken out under the lock but waited for outside it, because the coroutine needs the same
    // mutex before it can report its end. A second stop finds the slot empty and gets NotRunning.
    run = std::move(slot.run);
    slot.run.reset();
  }
  if (!run) return base::fail(base::ErrorCode::NotRunning, "RTU Server is not running");
  run->stop->set();
  // Blocks the calling thread. Running into the limit is only logged; the stop still reports
  // success.
  if (!run->wait_ended(stop_wait_limit))
    log::warn(kModbusRtuLogTarget, "Modbus RTU server did not close its port within {} s", stop_wait_limit.count());
  return {};
}

// ---- the RTU master ----

asio::awaitable<base::Result<ModbusResponse>> modbus_rtu_request(base::Runtime& runtime, ModbusRtuRequest req,
                                                                 ClientLimits limits) {
  // A port that cannot be opened is the function's only error result. Everything that goes wrong
  // later comes back as a ModbusResponse marked as failed, with a text.
  auto opened = SerialStream::open(runtime, vantorel::serial::open_port_path(req.port), line_8n1(req.baud));
  if (!opened)
    co_return base::fail(opened.error().code, fmt::format("Failed to open port {}: {}", req.port, opened.error().text));
  auto stream = std::move(*opened);
  // Bytes left over from earlier traffic would otherwise be taken for the head of this answer.
  stream->clear_input();

  const auto request = client_request(req.function_code, req.address, req.quantity, req.values);
  if (!request) co_return ModbusResponse{false, std::nullopt, std::string(kUnsupportedFunctionCode)};
  const modbus::Bytes pdu = modbus::encode_request(*request);
  // Checked on the encoded size: a write of n registers takes 6 + 2n bytes, so with a PDU limit of
  // 253 bytes 123 values fit and 124 do not.
  if (pdu.size() > modbus::max_pdu_bytes)
    co_return ModbusResponse{false, std::nullopt, std::string("Request exceeds the Modbus frame size")};
  auto written = co_await stream->write(modbus::rtu_frame(req.unit_id, pdu));
  if (!written) co_return ModbusResponse{false, std::nullopt, written.error().text};

  using Clock = std::chrono::steady_clock;
  // One deadline for the whole answer, counted from the end of the write, so a slave that trickles
  // single bytes cannot extend it.
  const auto deadline = Clock::now() + limits.answer;
  std::vector<std::uint8_t> frame;
  std::array<std::uint8_t, max_rtu_frame_bytes> chunk{};
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) co_return ModbusResponse{false, std::nullopt, std::string(kResponseTimedOut)};
    auto got = co_await stream->read_some_for(chunk, deadline - now);
    if (!got) {
      // Goes back to the deadline check at the top, which produces the timeout answer.
      if (got.error().kind == IoError::Kind::TimedOut) continue;
      if (got.error().transient()) continue;
      co_return ModbusResponse{false, std::nullopt, got.error().text};
    }
    frame.insert(frame.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    const auto length = modbus::rtu_response_length(frame);
    if (!length)
      co_return ModbusResponse{false, std::nullopt,
                               fmt::format("Invalid response: function code {}", frame.size() > 1 ? frame[1] : 0)};
    if (*length == 0 || frame.size() < *length) continue;
    frame.resize(*length);  // what follows is no part of this answer
    // The CRC is checked before the address, so a damaged address byte is reported as a mismatch
    // and not as an answer from another slave.
    if (!modbus::rtu_crc_ok(frame)) co_return ModbusResponse{false, std::nullopt, std::string("Invalid response: CRC mismatch")};
    if (frame[0] != req.unit_id)
      co_return ModbusResponse{false, std::nullopt, fmt::format("Invalid response: from slave {}", frame[0])};
    co_return shape_response(modbus::decode_response(*request, std::span(frame).subspan(1, frame.size() - 3)));
  }
}

}  // namespace app_lib::tools
