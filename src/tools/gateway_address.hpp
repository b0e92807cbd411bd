#pragma once

// The gateway address tool: it logs in on a gateway's serial console, sends a script that prints
// the gateway's interfaces, memory, uptime, load and disks between two markers, and parses that
// report. The text functions are pure; `query_console` owns the port for one query.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "tools/gateway_records.hpp"
#include "vantorel/async/sync.hpp"

namespace app_lib::tools {

inline constexpr char kGatewayAddressLogTarget[] = "app_lib::tools::gateway_address";

// ---- errors ----

// Every failure of the tool is one of these texts, the prefix and a key; the page translates it.
inline constexpr std::string_view kGatewayErrorPrefix = "desktop.gatewayAddress.errors.";
std::string gateway_error(std::string_view key);
// The failure with that key's text, of the kind `code` says.
std::unexpected<base::Error> gateway_fail(base::ErrorCode code, std::string_view key, std::string detail = {});

// ---- the credentials ----

// The whole record must pass before it is used, and is then used as given (untrimmed).
base::Result<void> validate(const GatewayConsoleCredentials& credentials);

// ---- the report script and its parser ----

std::string report_script(std::string_view query_id);
// Raw console bytes as text: escape sequences dropped, backspaces applied, CR turned into LF.
std::string terminal_text(std::span<const std::uint8_t> bytes);
// The lines between the begin and end marker lines of this query, once the end has arrived.
std::optional<std::string> response_body(std::span<const std::uint8_t> bytes, std::string_view query_id);
base::Result<GatewaySystemReport> parse_report(std::string_view body);

// ---- the console dialogue ----

enum class ConsolePrompt { Login, Password, Shell, Other };
base::Result<ConsolePrompt> prompt(std::span<const std::uint8_t> buffer);

inline constexpr std::uint32_t kGatewayConsoleBaud = 57600;
inline constexpr std::size_t max_console_read_bytes = 2048;
inline constexpr std::size_t max_console_response_bytes = 131072;

struct ConsoleTimings {
  std::chrono::milliseconds whole_query{std::chrono::seconds(35)};
  std::chrono::milliseconds silent_login_wait{std::chrono::seconds(3)};   // before any credential went out
  std::chrono::milliseconds answer_login_wait{std::chrono::seconds(10)};  // after the user name or password
  std::chrono::milliseconds after_script_wait{std::chrono::seconds(8)};
  std::chrono::milliseconds piece_pause{5};  // the console has no flow control: pace the upload
  std::chrono::milliseconds line_pause{20};
};

// The waits at `time_scale` (above 0, at most 1; anything else leaves them): an automated run may
// wait for a silent console that much less. The upload's pauses pace the console and stay.
ConsoleTimings console_timings(double time_scale);

// Takes the serial I/O permit shared with the auto-detect sessions and checks that no serial link
// is open; the error's text is a gateway error key ("portBusy").
using SerialLeaseAcquirer = std::function<boost::asio::awaitable<base::Result<vantorel::async::Unlocker>>()>;

boost::asio::awaitable<base::Result<GatewaySystemReport>> query_console(
    base::Runtime& runtime, GatewayConsoleCredentials credentials, SerialLeaseAcquirer acquire_lease,
    ConsoleTimings timings = {});

struct PendingQuery {
  std::string request_id;
  std::shared_ptr<vantorel::async::AsyncEvent> cancel;
};

// The queries' state, one per owner: the lock a query tries (never waits for), so that a second
// query fails with busy at once, and the running query's id with its cancel signal.
struct GatewayQueries {
  // The runtime, whose link thread runs the console's port, outlives the queries.
  explicit GatewayQueries(base::Runtime& executors) : runtime(executors) {}
  base::Runtime& runtime;
  ConsoleTimings timings;  // set at start-up, before any query
  vantorel::async::AsyncMutex QUERY_LOCK;
  struct PendingSlot {
    std::mutex mutex;
    std::optional<PendingQuery> query;
  } PENDING_QUERY;
};

// One query at a time, bounded by the whole-query limit and cancellable by its request id. The
// caller has checked the safe-startup mode; `queries` outlives the awaiting.
boost::asio::awaitable<base::Result<GatewaySystemReport>> run_gateway_query(
    GatewayQueries& queries, GatewayConsoleCredentials credentials, std::string request_id,
    SerialLeaseAcquirer acquire_lease, ConsoleTimings timings = {});
// Ends the running query when `request_id` is its id; otherwise does nothing.
void cancel_gateway_query(GatewayQueries& queries, std::string_view request_id);

}  // namespace app_lib::tools
