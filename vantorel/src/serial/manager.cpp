#include "vantorel/serial/manager.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.hpp"
#include "vantorel/serial/line_assembler.hpp"
#include "vantorel/vantorel.hpp"

namespace vantorel::serial {

namespace asio = boost::asio;
namespace log = app_lib::base::log;
using boost::system::error_code;

// The bounded chunk queue between the two read-loop tasks. The reader ends the stream of chunks
// with an end marker (error eof); closing the channel also ends it.
struct SerialManager::Queue {
  explicit Queue(const asio::any_io_executor& ex) : channel(ex, kChunkQueueCapacity) {}
  asio::experimental::concurrent_channel<void(error_code, std::vector<std::uint8_t>)> channel;
  std::atomic<bool> reader_finishing{false};
};

namespace {

[[noreturn]] void throw_aborted() { throw boost::system::system_error(asio::error::operation_aborted); }

// A channel reports a cancelled send or receive with its own code.
bool cancelled(const error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::experimental::error::channel_cancelled;
}

void deliver(GlobalSerialIndex& index, const transport::DataCallback& on_data,
             std::vector<LineAssembler::Record> records) {
  for (auto& r : records) {
    auto datatime = datatime_now();
    // Held across the callback so that records of every serial link are numbered and delivered
    // one at a time, in order.
    std::lock_guard lock(index.mutex);
    const std::uint32_t id = ++index.value;
    (*on_data)(std::move(r), std::move(datatime), id);
  }
}

asio::awaitable<void> run_reader(StreamPtr stream, std::shared_ptr<SerialManager::Queue> queue,
                                 transport::StatusCallback on_status);

}  // namespace

// ---- the reader task ----

namespace {

asio::awaitable<void> run_reader(StreamPtr stream, std::shared_ptr<SerialManager::Queue> queue,
                                 transport::StatusCallback on_status) {
  std::vector<std::uint8_t> buffer(kReadChunkBytes);
  auto ex = co_await asio::this_coro::executor;
  while (stream) {
    auto got = co_await stream->read_some(buffer);
    if (got) {
      auto [ec] = co_await queue->channel.async_send(
          error_code{}, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + *got),
          asio::as_tuple(asio::use_awaitable));
      if (cancelled(ec)) throw_aborted();
      if (ec) break;  // the assembler is gone
      continue;
    }
    if (got.error().transient()) {
      asio::steady_timer pause(ex, std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    // A hang-up (a 0-byte read or a hang-up condition) ends the loop like any fatal error: the
    // port will not deliver again, and reading on would only spin.
    log::warn(kLogTarget, "Serial read task exiting on fatal read error: kind={} err={}",
              got.error().kind_name(), got.error().text);
    break;
  }
  // The end marker goes first so that a manager let go in reaction to the loss report does not
  // cut the queue off before the assembler has taken the last chunks.
  queue->reader_finishing = true;
  stream.reset();
  auto [ec] = co_await queue->channel.async_send(asio::error::eof, std::vector<std::uint8_t>{},
                                                 asio::as_tuple(asio::use_awaitable));
  (void)ec;
  (*on_status)(false);
  log::warn(kLogTarget, "Serial read task exited");
}

// ---- the line assembler task ----

// Appends every chunk already waiting; false once the end marker (or a closed queue) was seen.
bool take_waiting(SerialManager::Queue& queue, std::vector<std::uint8_t>& into) {
  bool more = true;
  while (more && queue.channel.try_receive([&](error_code ec, std::vector<std::uint8_t> chunk) {
    if (ec) {
      more = false;
      return;
    }
    into.insert(into.end(), chunk.begin(), chunk.end());
  })) {
  }
  return more;
}

asio::awaitable<void> run_assembler(std::shared_ptr<SerialManager::Queue> queue, GlobalSerialIndex& index,
                                    transport::DataCallback on_data) {
  using namespace asio::experimental;
  LineAssembler lines;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool open = true;

  auto take_chunk = [&](error_code ec, std::vector<std::uint8_t> chunk) {
    if (ec) {
      open = false;
      return;
    }
    open = take_waiting(*queue, chunk);
    deliver(index, on_data, lines.push(chunk));
  };

  while (open) {
    if (!lines.pending()) {
      auto [ec, chunk] = co_await queue->channel.async_receive(asio::as_tuple(asio::use_awaitable));
      if (cancelled(ec)) throw_aborted();
      take_chunk(ec, std::move(chunk));
      continue;
    }
    // A fresh idle timer for every pass: bytes that keep coming less than the idle interval
    // apart stay pending until the first pause.
    timer.expires_after(kIdleInterval);
    auto [order, rec_ec, chunk, timer_ec] =
        co_await make_parallel_group(queue->channel.async_receive(asio::deferred),
                                     timer.async_wait(asio::deferred))
            .async_wait(wait_for_one(), asio::use_awaitable);
    const bool received = !cancelled(rec_ec);
    const bool paused = !timer_ec;
    if (!received && !paused) throw_aborted();
    if (paused && (order[0] == 1 || !received)) deliver(index, on_data, lines.idle());
    if (received) take_chunk(rec_ec, std::move(chunk));
  }
  if (lines.pending()) {
    timer.expires_after(kIdleInterval);
    co_await timer.async_wait(asio::use_awaitable);
    deliver(index, on_data, lines.idle());
  }
  log::error(kLogTarget, "接收通道关闭");
}

}  // namespace

// ---- the manager ----

SerialManager::SerialManager(SerialServices& serial, SerialPortState state)
    : serial_(serial), ex_(serial.runtime.link_io_executor()), port_state_(std::move(state)) {}

SerialManager::~SerialManager() {
  std::lock_guard lock(slots_mutex_);
  if (reader_task_ && !reader_task_.done() && queue_ && !queue_->reader_finishing) {
    reader_task_.abort();
    queue_->channel.close();  // the assembler then ends with what it holds
  }
}

asio::awaitable<app_lib::base::Result<void>> SerialManager::open() {
  const std::string path = normalize_port_name(port_state_.port);
  const std::string open_path = open_port_path(path);
  auto stream = co_await open_serial_stream(serial_.runtime, open_path, port_state_.baud, port_state_.data_bits,
                                            port_state_.stop_bits, port_state_.parity_bits);
  if (!stream) {
    stream.error().text.insert(0, "打开串口失败: ");
    co_return std::unexpected(std::move(stream.error()));
  }
  {
    std::lock_guard lock(slots_mutex_);
    stream_ = std::move(*stream);
  }
  port_state_.port = path;
  port_state_.open = true;
  log::info(kLogTarget, "串口 {} 已打开 open_path={} baud={} fmt={}-{}-{}", port_state_.port, open_path,
            port_state_.baud, port_state_.data_bits, port_state_.stop_bits, port_state_.parity_bits);
  co_return app_lib::base::Result<void>{};
}

asio::awaitable<void> SerialManager::start_read_loop(transport::DataCallback on_data,
                                                     transport::StatusCallback on_status) {
  auto queue = std::make_shared<Queue>(ex_);
  std::lock_guard lock(slots_mutex_);
  queue_ = queue;
  auto reader = [stream = stream_, queue, on_status] { return run_reader(stream, queue, on_status); };
  reader_task_ = stream_ ? async::Task::spawn_on(stream_->strand(), reader) : async::Task::spawn(ex_, reader);
  assembler_task_ = async::Task::spawn(ex_, [queue, &index = serial_.GLOBAL_SERIAL_INDEX, on_data] {
    return run_assembler(queue, index, on_data);
  });
  co_return;
}

asio::awaitable<IoResult<>> SerialManager::write_data(std::span<const std::uint8_t> bytes) {
  StreamPtr stream;
  {
    std::lock_guard lock(slots_mutex_);
    stream = stream_;
  }
  if (!stream) co_return std::unexpected(IoError{IoError::Kind::NotConnected, "串口未打开"});
  co_return co_await stream->write_all(bytes);
}

asio::awaitable<void> SerialManager::close() {
  port_state_.open = false;
  log::info(kLogTarget, "串口 {} 已关闭", port_state_.port);
  async::Task reader, assembler;
  {
    std::lock_guard lock(slots_mutex_);
    reader = std::exchange(reader_task_, {});
  }
  if (reader) {
    reader.abort();
    co_await reader.join();
  }
  {
    std::lock_guard lock(slots_mutex_);
    stream_.reset();
    assembler = std::exchange(assembler_task_, {});
  }
  if (assembler) {
    assembler.abort();
    co_await assembler.join();
  }
  log::info(kLogTarget, "串口 {} 已关闭", port_state_.port);
}

StreamPtr SerialManager::stream() const {
  std::lock_guard lock(slots_mutex_);
  return stream_;
}

bool SerialManager::reading() const {
  std::lock_guard lock(slots_mutex_);
  return reader_task_ && !reader_task_.done();
}

// ---- exported declarations of the serial records (registered with the manager that carries
// them, so that every program linking the manager has them) ----

std::vector<app_lib::base::MetaPair> ts_enum_meta(SerialAction action) {
  switch (action) {
    case SerialAction::None: return {{"label", "none"}};
    case SerialAction::Opened: return {{"label", "opened"}};
    case SerialAction::Closed: return {{"label", "closed"}};
    case SerialAction::OpenFail: return {{"label", "open_fail"}};
  }
  return {{"label", ""}};
}

OVTOOLS_TS_REGISTER(SerialSend)
OVTOOLS_TS_REGISTER(SerialAction)
OVTOOLS_TS_REGISTER(SerialPortState)
OVTOOLS_TS_REGISTER(SerialCfg)

}  // namespace vantorel::serial
