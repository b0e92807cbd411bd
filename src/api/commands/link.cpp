/*
 * Opens, feeds and closes the serial and Bluetooth links, and turns what they receive or send into
 * events for the page. A connect passes the serial gate, stops the source's previous read loop,
 * opens the link through the transport registry and spawns a new loop. That loop hands the link
 * two callbacks: one passes bytes to a per-link text decoder, the other reports status and starts
 * the clean-up after a loss. Registry, running marks and the clock for time differences live in
 * one shared LinkState. The marks have a mutex of their own, separate from the registry's lock.
 */
#include "api/commands/link.hpp"

#include <array>
#include <map>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/commands/serial_auto_detect.hpp"
#include "api/log_target.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/spawn.hpp"
#include "vantorel/ansi/ansi.hpp"
#include "vantorel/serial/listing.hpp"
#include "vantorel/transport/api.hpp"
#include "vantorel/transport/manager.hpp"
#include "vantorel/vantorel.hpp"

namespace app_lib::api {

namespace asio = boost::asio;
namespace log = base::log;
using base::AppHandle;
using vantorel::transport::ConnectionStatus;
using vantorel::transport::TransportApi;
using vantorel::transport::TransportData;
using vantorel::transport::TransportPtr;

namespace {

// Delivery failures are the shell's business: the handle drops what it cannot deliver.
void emit(AppHandle& app, std::string_view event, const base::Json& payload) { app.emit(event, payload); }

void emit_status(AppHandle& app, DataSource source, bool connected) {
  emit(app, vantorel::transport::LISTEN_TRANSPORT_STATUS, base::Json(ConnectionStatus{connected, source}));
}

// A stamp that cannot be parsed gives an empty string and leaves the shared clock untouched. After
// 14:05:09.042, an unreadable stamp and then 14:05:10.542, the last one still yields "+1.500".
std::string time_diff_of(LinkState& links, const std::string& datatime) {
  const auto ms = vantorel::parse_timestamp_to_ms(datatime);
  return ms ? vantorel::calculate_time_diff(links.LAST_TRANSPORT_TIMESTAMP, *ms) : std::string();
}

// How long the bytes of an unfinished sequence at the end of a record wait for the next record.
constexpr auto kHeldTextWait = std::chrono::milliseconds(100);

// The received records of one read loop as events: the text of each record, with a sequence or
// character cut by its end carried into the next record of the link. What is held goes out as it
// stands, in a record of its own with no bytes, when no record follows within kHeldTextWait or
// the link ends. Events leave under the lock, so that such a record never overtakes the next one.
// They go as a stream: a busy link's records reach the page a frame's worth at a time.
}  // namespace

// Must be owned by a shared_ptr, since an armed wait keeps the object alive through
// shared_from_this. The link's callbacks own it while the loop runs; the marks refer to it weakly.
// The mutex covers the decoder, the generation and the last id, as records, timer and flushes may
// come from different threads.
class ReceivedText : public std::enable_shared_from_this<ReceivedText> {
 public:
  ReceivedText(const std::shared_ptr<LinkState>& links, std::shared_ptr<AppHandle> app, DataSource source)
      : links_(links), timers_(links->runtime().executor()), app_(std::move(app)), source_(source) {}

  // Hex describes the bytes of this record alone, while text may finish what an earlier one began.
  // With 41 E4 B8 and then AD, the first record shows "A" plus an empty segment with hex E4B8, and
  // the second shows the whole character with hex AD.
  void record(const std::vector<std::uint8_t>& bytes, std::string datatime, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    TransportData record;
    record.segments = stream_.push(bytes);
    record.source = source_;
    record.hex = vantorel::vec_to_hex_case(bytes, true);
    // Reads the stamp before it is moved into the record below. Once the links are gone, the
    // record still goes out, without a time difference.
    if (auto links = links_.lock()) record.time_diff = time_diff_of(*links, datatime);
    record.datatime = std::move(datatime);
    record.id = id;
    record.direction = "rx";
    app_->emit_streamed(vantorel::transport::LISTEN_TRANSPORT_NAME, vantorel::transport::json_text(record));
    if (source_ == DataSource::Bluetooth) app_->emit_streamed("bluetooth_data", base::Json(record.hex).dump());
    last_id_ = id;
    // The generation moves on only when this record leaves something held. A record that completes
    // the sequence needs no new wait: the old timer then finds nothing to flush.
    if (stream_.holding()) flush_later(++generation_);
  }

  void flush() {
    std::lock_guard lock(mutex_);
    flush_held();
  }

 private:
  // The handler captures the timer itself, because destroying it would cancel the wait. No wait is
  // cancelled when more data arrives; an outdated one runs and is turned away by the generation
  // check.
  void flush_later(std::uint64_t generation) {
    auto timer = std::make_shared<asio::steady_timer>(timers_, kHeldTextWait);
    timer->async_wait([timer, self = shared_from_this(), generation](const boost::system::error_code&) {
      std::lock_guard lock(self->mutex_);
      if (self->generation_ == generation) self->flush_held();
    });
  }

  // The caller must hold mutex_. The record repeats the id of the last received one, has no hex
  // and sends no bluetooth_data event, since its bytes were already reported. It does not advance
  // the shared clock either.
  void flush_held() {
    if (!stream_.holding()) return;
    TransportData record;
    record.segments = stream_.flush();
    record.source = source_;
    record.datatime = vantorel::datatime_now();
    record.id = last_id_;
    record.direction = "rx";
    app_->emit_streamed(vantorel::transport::LISTEN_TRANSPORT_NAME, vantorel::transport::json_text(record));
  }

  // Weak, as the link that calls in is held by the registry of the same state.
  std::weak_ptr<LinkState> links_;
  // Taken at construction, so a wait can be armed without going through the weak links_.
  asio::any_io_executor timers_;
  std::shared_ptr<AppHandle> app_;
  const DataSource source_;
  std::mutex mutex_;
  vantorel::ansi::AnsiStream stream_;
  std::uint64_t generation_ = 0;  // records seen; a wait armed before the latest one is stale
  std::uint32_t last_id_ = 0;
};

namespace {

// Second half of a loss report, run on a strand because it has to await the registry lock. When it
// does remove the link, the page gets a second "disconnected" status, this time after the registry
// and the mark are cleared.
asio::awaitable<void> loss_cleanup(std::shared_ptr<LinkState> links, std::shared_ptr<AppHandle> app,
                                   DataSource source, std::weak_ptr<vantorel::transport::Transport> reporter) {
  auto& registry = links->TRANSPORT_MANAGER;
  bool removed = false;
  {
    // Comparing and removing happen under one write lock, so no other link can be registered in
    // between. A reporter that has already been destroyed counts as replaced.
    auto guard = co_await registry.lock.write();
    if (auto link = reporter.lock()) removed = registry.manager.clear_transport_source_if(source, link.get());
  }
  // A report of a link that was already replaced (a device unplugged just before a reconnect)
  // leaves the newer link, its read-loop mark and the page's view of it alone.
  if (!removed) co_return;
  {
    auto& marks = links->TRANSPORT_READ_LOOP_RUNNING;
    std::lock_guard lock(marks.mutex);
    marks.running.erase(source);
  }
  emit_status(*app, source, false);
}

asio::awaitable<void> read_loop_task(std::shared_ptr<LinkState> links, std::shared_ptr<AppHandle> app,
                                     DataSource source) {
  auto& marks = links->TRANSPORT_READ_LOOP_RUNNING;
  {
    std::lock_guard lock(marks.mutex);
    // Inserting the mark is both the test and the claim: of two tasks started for one source, the
    // second finds the mark present and ends.
    if (!marks.running.insert(source).second) co_return;
  }
  TransportPtr link;
  {
    auto& registry = links->TRANSPORT_MANAGER;
    auto guard = co_await registry.lock.read();
    // The copied pointer keeps the link alive, so the registry lock is released before the loop
    // starts.
    link = registry.manager.get_transport(source);
  }
  // The claim is given back here; a mark left behind would turn away later loops for this source.
  if (!link) {
    std::lock_guard lock(marks.mutex);
    marks.running.erase(source);
    co_return;
  }

  auto text = std::make_shared<ReceivedText>(links, app, source);
  {
    std::lock_guard lock(marks.mutex);
    // Replaces the entry of an earlier loop. Entries are not erased when a loop stops; they expire
    // with their text.
    marks.texts[source] = text;
  }
  auto on_data = std::make_shared<const std::function<void(std::vector<std::uint8_t>, std::string, std::uint32_t)>>(
      [text](std::vector<std::uint8_t> bytes, std::string datatime, std::uint32_t id) {
        text->record(bytes, std::move(datatime), id);
      });
  // Weak, since a link that stores the status callback would otherwise own itself through it.
  std::weak_ptr<vantorel::transport::Transport> reporter = link;
  std::weak_ptr<LinkState> state = links;
  // On a loss the held text goes out first, so the page receives the last data before the status.
  // The clean-up is spawned rather than awaited, as this callback is a plain function.
  auto on_status = std::make_shared<const std::function<void(bool)>>([state, app, source, reporter,
                                                                      text](bool connected) {
    if (!connected) text->flush();
    emit_status(*app, source, connected);
    if (connected) return;
    // With the links' owner gone, the registry is gone too: nothing to clean up.
    if (auto live = state.lock()) {
      // Fetched in a statement of its own: the call below moves `live`, and the order in which
      // arguments are evaluated is unspecified.
      auto strand = live->runtime().strand();
      base::spawn_logged(std::move(strand), loss_cleanup(std::move(live), app, source, reporter), kLogTarget,
                         "transport link-loss clean-up");
    }
    if (source == DataSource::Bluetooth) app->emit("bluetooth_disconnect", base::Json());
  });
  // The mark stays set when this returns. It is removed by stop_transport_read_loop or by the
  // clean-up after a loss.
  co_await link->start_read_loop(std::move(on_data), std::move(on_status));
}

}  // namespace

void start_transport_read_loop(std::shared_ptr<LinkState> links, std::shared_ptr<AppHandle> app, DataSource source) {
  auto strand = links->runtime().strand();
  base::spawn_logged(std::move(strand), read_loop_task(std::move(links), std::move(app), source), kLogTarget,
                     "transport read loop");
}

// Clears marks and flushes held text, but does not itself end the link's reader; closing or
// replacing the link is the caller's next step. Without a source it takes the registry's current
// one, and if there is none, it covers every source.
asio::awaitable<void> stop_transport_read_loop(LinkState& links, std::optional<DataSource> source) {
  const auto target = source ? source : co_await TransportApi::get_source(links.TRANSPORT_MANAGER);
  auto& marks = links.TRANSPORT_READ_LOOP_RUNNING;
  // Collected under the marks' mutex and flushed after its release, so no event is emitted while
  // that mutex is held.
  std::vector<std::shared_ptr<ReceivedText>> ending;
  {
    std::lock_guard lock(marks.mutex);
    if (target)
      marks.running.erase(*target);
    else
      marks.running.clear();
    for (auto& [kind, text] : marks.texts)
      if (!target || kind == *target)
        if (auto live = text.lock()) ending.push_back(std::move(live));
  }
  // Every caller is about to connect or close this source: what its text holds goes out first.
  for (auto& text : ending) text->flush();
}

std::set<DataSource> transport_read_loops_running(LinkState& links) {
  auto& marks = links.TRANSPORT_READ_LOOP_RUNNING;
  std::lock_guard lock(marks.mutex);
  return marks.running;
}

asio::awaitable<void> close_every_link(LinkState& links) {
  static constexpr std::array kOrder = {DataSource::Bluetooth, DataSource::Serial};
  for (const DataSource kind : kOrder) {
    const std::optional<DataSource> source = kind;
    co_await stop_transport_read_loop(links, source);
    auto closed = co_await TransportApi::disconnect(links.TRANSPORT_MANAGER, source);
    if (!closed)
      log::warn(kLogTarget, "closing the {} link failed: {}", vantorel::transport::debug_name(kind),
                closed.error().error(link_detail(kind)).text);
  }
}

// The order matters: the gate comes before anything is touched, the old loop stops before its link
// is replaced, and the new loop starts only once the registry holds the new link.
asio::awaitable<Unit> transport_connect(TransportConfig config, std::shared_ptr<AppHandle> app,
                                        RovalineSerialStartup& startup, std::shared_ptr<LinkState> links) {
  const DataSource source = config.source;
  if (source == DataSource::Serial) {
    // Production admits everything; otherwise only the one authorized connect with exactly the
    // bound settings, and every refusal closes the session.
    std::optional<safe_startup::SerialLineSettings> settings;
    if (const auto& s = config.serial) settings = {{s->port, s->baud, s->data_bits, s->stop_bits, s->parity_bits}};
    if (auto admitted = startup.admit_serial_connect(settings); !admitted) co_return admitted;
  }
  log::info(kLogTarget, "transport_connect: begin source={}", vantorel::transport::debug_name(source));
  // Built now because the configuration is moved into the connect below, while the error text
  // still needs the port or device.
  const auto detail = link_detail(source, &config);
  co_await stop_transport_read_loop(*links, source);
  // The port may be one a device search is probing: that search ends first.
  vantorel::async::Unlocker search_ended;
  if (source == DataSource::Serial) search_ended = co_await end_serial_auto_detect(links->serial);
  auto connected = co_await TransportApi::connect(links->TRANSPORT_MANAGER, std::move(config));
  // Held across the whole connect and released on success and failure alike.
  search_ended.reset();
  if (!connected) {
    // The gate had already admitted this connect, so a failed open has to close the session again.
    if (source == DataSource::Serial) startup.revoke_serial_session();
    auto error = connected.error().error(detail);
    log::error(kLogTarget, "transport_connect: connect failed: {}", error.text);
    co_return std::unexpected(std::move(error));
  }
  log::info(kLogTarget, "transport_connect: connect ok, starting read loop");
  start_transport_read_loop(std::move(links), std::move(app), source);
  log::info(kLogTarget, "transport_connect: done");
  co_return Unit{};
}

asio::awaitable<Unit> transport_disconnect(std::optional<DataSource> source, RovalineSerialStartup& startup,
                                           LinkState& links) {
  co_await stop_transport_read_loop(links, source);
  auto done = co_await TransportApi::disconnect(links.TRANSPORT_MANAGER, source);
  // Comes before the result is checked, so the session closes even when the disconnect fails. A
  // call without a source revokes it too.
  if (!source || *source == DataSource::Serial) startup.revoke_serial_session();
  if (!done) co_return std::unexpected(done.error().error(source ? link_detail(*source) : std::string()));
  co_return Unit{};
}

// With send_hex, "41 42 0d" becomes three bytes and "4" is refused for its odd number of digits.
// Otherwise the characters go out unchanged.
base::Result<std::vector<std::uint8_t>> bytes_to_send(const std::string& data, bool send_hex) {
  if (!send_hex) return std::vector<std::uint8_t>(data.begin(), data.end());
  auto decoded = base::decode_hex_pairs_ignoring_spaces(data);
  if (!decoded) return base::fail(base::ErrorCode::InvalidArgument, "Invalid hex: " + decoded.error());
  return std::move(*decoded);
}

asio::awaitable<Unit> transport_send(std::string data, bool send_hex, std::optional<DataSource> source,
                                     AppHandle& app, RovalineSerialStartup& startup, LinkState& links) {
  auto parsed = bytes_to_send(data, send_hex);
  if (!parsed) co_return std::unexpected(parsed.error());
  // Const, so the bytes are still whole when the echo is built from them after the send.
  const std::vector<std::uint8_t> bytes = std::move(*parsed);
  const auto kind = source ? source : co_await TransportApi::get_source(links.TRANSPORT_MANAGER);
  if (kind == DataSource::Serial) {
    if (auto open = startup.check_serial_write(); !open) co_return open;
  }
  auto sent = co_await TransportApi::send(links.TRANSPORT_MANAGER, bytes, source);
  if (!sent) co_return std::unexpected(sent.error().error(kind ? link_detail(*kind) : std::string()));

  TransportData echo;
  echo.source = kind.value_or(DataSource::Serial);
  echo.datatime = vantorel::datatime_now();
  // Each echo starts from a default style, so colours left on by received text do not tint it.
  vantorel::ansi::AnsiState fresh;
  echo.segments = vantorel::ansi::parse_ansi_segments(bytes, fresh);
  echo.hex = vantorel::vec_to_hex_case(bytes, true);
  // Echoes and received records share one clock, so the next received record is measured from this
  // send.
  echo.time_diff = time_diff_of(links, echo.datatime);
  // Reached only after a successful send, so failed ones use up no number. The first echo gets 1.
  echo.id = links.TRANSPORT_TX_EVENT_ID.fetch_add(1);
  echo.direction = "tx";
  emit(app, vantorel::transport::LISTEN_TRANSPORT_NAME, base::Json(echo));
  co_return Unit{};
}

asio::awaitable<bool> transport_status(std::optional<DataSource> source, LinkState& links) {
  co_return co_await TransportApi::is_connected(links.TRANSPORT_MANAGER, source);
}

asio::awaitable<SerialConnectionInfo> get_serial_connection_info(LinkState& links) {
  auto& registry = links.TRANSPORT_MANAGER;
  auto guard = co_await registry.lock.read();
  auto link = registry.manager.get_transport(DataSource::Serial);
  // Needs both a registered link and an open one; a missing link simply reads as not connected.
  co_return SerialConnectionInfo{link && link->is_open(), std::nullopt, std::nullopt};
}

base::Result<std::vector<std::string>> get_serial_ports(const RovalineSerialStartup& startup,
                                                        const vantorel::serial::SerialServices& serial) {
  // An empty success rather than an error, so the caller sees the same answer as on a machine
  // without ports.
  if (!startup.serial_discovery_allowed()) return std::vector<std::string>{};
  auto listed = serial.ports.try_list_ports();
  if (!listed) return base::fail(base::ErrorCode::Io, "Failed to list serial ports: " + listed.error());
  return std::move(*listed);
}

// A serial configuration for /dev/ttyUSB0 gives "Serial /dev/ttyUSB0". Without a configuration, or
// when it lacks the part for this source, only the source's name is returned.
std::string link_detail(DataSource source, const TransportConfig* config) {
  const auto name = vantorel::transport::debug_name(source);
  if (config && source == DataSource::Serial && config->serial) return fmt::format("{} {}", name, config->serial->port);
  if (config && source == DataSource::Bluetooth && config->bluetooth)
    return fmt::format("{} {}", name, config->bluetooth->device_id);
  return std::string(name);
}

}  // namespace app_lib::api
