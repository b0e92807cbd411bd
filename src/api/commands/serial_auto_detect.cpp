/*
 * Runs the search for serial devices as background sessions and shares one permit with the
 * features that open ports themselves. A session's id is the value of a shared counter after
 * raising it, so a later scan or cancel overtakes the session, which finds out at its next check.
 * The permit is taken before the ports are listed, so sessions follow one another. Findings go to
 * the page as events: the ports, the candidates, then a completion; a session overtaken while it
 * waited for the permit sends just the completion.
 */
#include "api/commands/serial_auto_detect.hpp"

#include <algorithm>
#include <unordered_set>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/commands/link.hpp"
#include "api/log_target.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/spawn.hpp"
#include "vantorel/serial/auto_detect.hpp"
#include "vantorel/serial/listing.hpp"
#include "vantorel/transport/manager.hpp"

namespace app_lib::api {

namespace asio = boost::asio;
namespace log = base::log;
using base::AppHandle;
using vantorel::serial::SerialProbeCandidate;
using vantorel::serial::SerialServices;
using namespace asio::experimental::awaitable_operators;

namespace {

void emit(AppHandle& app, std::string_view event, const base::Json& payload) { app.emit(event, payload); }

void emit_complete(AppHandle& app, std::uint64_t id, bool canceled) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["sessionId"] = id;
  j["canceled"] = canceled;
  emit(app, "serial_auto_detect_complete", j);
}

// Kept apart from ProbeError because a group that ends without a device is an ordinary outcome,
// for which the session logs nothing.
struct NoMatch {};
struct ProbeError {
  std::string text;
};
struct TaskFailure {
  std::string reason;
};
using Outcome = std::variant<SerialProbeCandidate, NoMatch, ProbeError, TaskFailure>;

// Tries the ports of one group one after another, with every probe format on a port before the
// next port. The first device found ends the group, and so does a probe error, leaving the
// remaining ports of the group untried.
asio::awaitable<Outcome> probe_group(SerialServices& serial, std::vector<std::string> ports, std::uint32_t baud,
                                     std::vector<std::uint32_t> bauds, std::uint64_t id) {
  for (const auto& port : ports) {
    for (const auto& fmt : vantorel::serial::kProbeFormats) {
      vantorel::serial::SerialPortState settings{port, baud, fmt.data_bits, fmt.stop_bits, fmt.parity_bits, false};
      auto r = co_await vantorel::serial::probe_auto_detect_candidate(serial, settings, bauds, id);
      // Two levels: the outer result says whether the probe could be done, the inner one whether
      // it found a device. An empty inner value moves on to the next format.
      if (!r) co_return ProbeError{r.error()};
      if (*r) co_return std::move(**r);
    }
  }
  co_return NoMatch{};
}

using Results = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

// Log text: 8 data bits, 1 stop bit and parity 0 become "8-1-0".
std::string formats_text() {
  std::vector<std::string> parts;
  for (const auto& f : vantorel::serial::kProbeFormats)
    parts.push_back(fmt::format("{}-{}-{}", f.data_bits, f.stop_bits, f.parity_bits));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

std::string groups_text(const std::vector<std::vector<std::string>>& groups) {
  std::vector<std::string> parts;
  for (const auto& g : groups) parts.push_back(fmt::format("[{}]", fmt::join(g, ", ")));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

}  // namespace

asio::awaitable<void> run_serial_auto_detect_session(std::shared_ptr<SerialServices> serial_ptr,
                                                     std::shared_ptr<AppHandle> app_ptr, std::uint64_t id,
                                                     AutoDetectRequest request) {
  // Both references point into objects owned by the coroutine's own shared pointers, so they stay
  // valid across each co_await.
  AppHandle& app = *app_ptr;
  SerialServices& serial = *serial_ptr;
  const auto session_current = [&serial](std::uint64_t session) { return serial.session_current(session); };
  // Held until the coroutine returns, which is after its completion event. The next session
  // therefore cannot send its ports event before this one has reported its end.
  auto permit = co_await serial.SERIAL_AUTO_DETECT_IO.acquire();
  // The wait may have been long. A session overtaken in the meantime ends here without touching a
  // port.
  if (!session_current(id)) {
    emit_complete(app, id, true);
    co_return;
  }

  auto listed = serial.ports.try_list_ports();
  // The session goes on (and finds nothing) but says why, rather than pass for a machine without ports.
  if (!listed) log::warn(kLogTarget, "serial auto-detect cannot list the ports: session={} err={}", id, listed.error());
  const auto ports = std::move(listed).value_or(std::vector<std::string>{});
  {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["sessionId"] = id;
    j["ports"] = ports;
    emit(app, "serial_auto_detect_ports", j);
  }
  // Each port is probed once, in the first group that lists it.
  std::vector<std::vector<std::string>> groups;
  {
    std::unordered_set<std::string> seen;
    for (auto& g : serial.ports.list_probe_port_groups(request.preferred_ports)) {
      // Groups {A, B} and {B, C} become {A, B} and {C}, and a group left with nothing is dropped.
      // The set stores its own copy of the name, so the original can be moved afterwards.
      std::vector<std::string> kept;
      for (auto& p : g)
        if (seen.insert(p).second) kept.push_back(std::move(p));
      if (!kept.empty()) groups.push_back(std::move(kept));
    }
  }

  auto finish = [&](bool canceled) {
    log::info(kLogTarget, "serial auto-detect complete: session={} canceled={}", id, canceled);
    emit_complete(app, id, canceled);
  };
  if (groups.empty()) {
    log::info(kLogTarget, "serial auto-detect no target ports: session={}", id);
    finish(!session_current(id));
    co_return;
  }

  // Clamped to 1 through 4 before narrowing: 0 becomes 1, 9 becomes 4, and no value means 4.
  const std::size_t concurrency =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(request.max_concurrency.value_or(4), 1, 4));
  const auto bauds = vantorel::serial::build_auto_detect_bauds(request.config.baud, request.preferred_bauds);
  log::info(kLogTarget, "serial auto-detect start: session={} concurrency={} ports={} bauds=[{}] formats={}", id,
            concurrency, groups_text(groups), fmt::join(bauds, ", "), formats_text());

  auto ex = co_await asio::this_coro::executor;
  // Shared with the tasks, which send into it. Its capacity equals the highest number of tasks
  // that run at once.
  auto results = std::make_shared<Results>(ex, concurrency);
  std::vector<vantorel::async::Task> tasks;  // kept for the final abort; ended ones ignore it
  std::size_t running = 0;                   // started tasks whose outcome has not come in
  std::size_t next = 0;
  auto start_more = [&] {
    while (running < concurrency && next < groups.size()) {
      // Moving next to the end drops the groups not yet started, so an overtaken session opens no
      // further ports.
      if (!session_current(id)) {
        next = groups.size();
        break;
      }
      auto group = groups[next++];
      ++running;
      tasks.push_back(vantorel::async::Task::spawn(
          ex, [&serial, group = std::move(group), baud = request.config.baud, bauds, id, results]() -> asio::awaitable<void> {
            // Starts as an empty candidate, the variant's first alternative, but is replaced on
            // both paths below before it is sent. An exception must become an outcome too, or the
            // loop would wait forever for this task.
            Outcome outcome;
            try {
              outcome = co_await probe_group(serial, group, baud, bauds, id);
            } catch (...) {
              outcome = TaskFailure{vantorel::async::describe(std::current_exception())};
            }
            // Room for one outcome per running task, so this never fails.
            results->try_send(boost::system::error_code{}, std::move(outcome));
          }));
    }
  };

  start_more();
  while (running > 0) {
    auto [ec, outcome] = co_await results->async_receive(asio::as_tuple(asio::use_awaitable));
    // A channel error ends the loop, not the function: the clean-up below still has to run.
    if (ec) break;
    --running;
    if (!session_current(id)) break;  // dropped: the session has been overtaken
    // A candidate does not end the session; the other groups go on, so several devices can be
    // reported.
    if (auto* c = std::get_if<SerialProbeCandidate>(&outcome)) {
      log::info(kLogTarget, "serial auto-detect candidate found: session={} port={} baud={} fmt={}-{}-{} dev_eui={}",
                id, c->port, c->baud, c->data_bits, c->stop_bits, c->parity_bits, c->dev_eui);
      auto j = nlohmann::ordered_json::object();
      j["sessionId"] = id;
      // The candidate's fields are appended one by one so that sessionId stays first in the event.
      base::Json fields = *c;
      for (auto& [k, v] : fields.items()) j[k] = std::move(v);
      emit(app, "serial_auto_detect_candidate", j);
    } else if (auto* e = std::get_if<ProbeError>(&outcome)) {
      log::warn(kLogTarget, "serial auto detect probe failed: {}", e->text);
    } else if (auto* f = std::get_if<TaskFailure>(&outcome)) {
      log::warn(kLogTarget, "serial auto detect task failed: {}", f->reason);
    }
    // The count went down above, so one finished group makes room for the next one.
    start_more();
  }

  // Read before the clean-up, so a cancel that arrives during the joins does not change what is
  // reported.
  const bool canceled = !session_current(id);
  for (auto& t : tasks) t.abort();
  // The tasks hold the serial services by reference and may have ports open, so they must have
  // ended before the completion is sent and the permit given back. Aborting them all first lets
  // them wind down together.
  for (auto& t : tasks) co_await t.join();
  finish(canceled);
}

std::uint64_t scan_serial_auto_detect_stream(SerialConfig config, std::optional<std::vector<std::string>> preferred_ports,
                                             std::optional<std::vector<std::uint32_t>> preferred_bauds,
                                             std::optional<std::uint64_t> max_concurrency, std::shared_ptr<AppHandle> app,
                                             const RovalineSerialStartup& startup,
                                             std::shared_ptr<SerialServices> serial) {
  // The counter is raised even when discovery is not allowed, so a running session is overtaken
  // either way and the caller gets an id of its own. In the refused case the completion goes out
  // before the id is returned.
  const std::uint64_t id = ++serial->SERIAL_AUTO_DETECT_SESSION;
  if (!startup.serial_discovery_allowed()) {
    emit_complete(*app, id, true);
    return id;
  }
  AutoDetectRequest request{std::move(config), std::move(preferred_ports), std::move(preferred_bauds), max_concurrency};
  // Taken in its own statement because the call below moves serial away.
  auto strand = serial->runtime.strand();
  base::spawn_logged(std::move(strand),
                     run_serial_auto_detect_session(std::move(serial), std::move(app), id, std::move(request)),
                     kLogTarget, "serial auto-detect session");
  return id;
}

// Does no waiting: it takes a number that belongs to no session, and the running session stops at
// its next check. Callers that need the ports closed must also acquire the permit.
void cancel_serial_auto_detect(SerialServices& serial) {
  const std::uint64_t now = ++serial.SERIAL_AUTO_DETECT_SESSION;
  log::info(kLogTarget, "serial auto-detect canceled: session={}", now);
}

asio::awaitable<vantorel::async::Unlocker> end_serial_auto_detect(SerialServices& serial,
                                                                  std::chrono::steady_clock::duration limit) {
  cancel_serial_auto_detect(serial);
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Whichever finishes first cancels the other, and index 0 means the permit came in time. With
  // as_tuple the timer's error code arrives as a value instead of an exception.
  auto got = co_await (serial.SERIAL_AUTO_DETECT_IO.acquire() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (got.index() == 0) co_return std::move(std::get<0>(got));
  // A serial tool holds its port that long: open anyway, and let a busy port say so.
  log::warn(kLogTarget, "serial auto-detect permit still held after {} ms; opening the port regardless",
            std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  co_return vantorel::async::Unlocker{};
}

asio::awaitable<base::Result<SerialToolLease>> acquire_serial_tool_lease(LinkState& links) {
  // Cancelling first makes a running session give up the permit early. The wait that follows has
  // no time limit, unlike the one in end_serial_auto_detect.
  cancel_serial_auto_detect(links.serial);
  auto permit = co_await links.serial.SERIAL_AUTO_DETECT_IO.acquire();
  bool busy = false;
  {
    auto& registry = links.TRANSPORT_MANAGER;
    auto guard = co_await registry.lock.read();
    auto link = registry.manager.get_transport(DataSource::Serial);
    // A missing link counts as free. The block ends the read lock before the result is built.
    busy = link && link->is_open();
  }
  // Returning here destroys the local permit, so a refused tool does not hold up later sessions.
  if (busy) co_return base::fail(base::ErrorCode::Busy, "portBusy", "a serial link is open");
  co_return SerialToolLease{std::move(permit)};
}

}  // namespace app_lib::api
