/*
 * Commands for querying a gateway's address, keeping its console credentials and estimating radio
 * load. A query is refused unless serial discovery is allowed, and it gets a callback with which
 * it can take the serial tool lease when it needs the port. Loading, saving and clearing
 * credentials share one helper that moves the blocking work to the keychain pool and turns
 * exceptions into errors. The load estimate is plain arithmetic and touches no shared state.
 */
#include "api/commands/gateway.hpp"

#include <cmath>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/commands/serial_auto_detect.hpp"
#include "tools/gateway_keychain.hpp"
#include "vantorel/async/sync.hpp"

namespace app_lib::api {

namespace asio = boost::asio;

namespace {

// The Secret Service calls block on D-Bus round trips: they run on the keychain pool, not on the
// shared runtime.
template <typename T>
asio::awaitable<base::Result<T>> off_runtime(base::Runtime& runtime, std::function<base::Result<T>()> work) {
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  auto job = [work = std::move(work)]() -> asio::awaitable<base::Result<T>> { co_return work(); };
  // An exception thrown by the work comes out of the co_await, and is turned into an error result
  // here so that callers deal with one kind of failure.
  try {
    co_return co_await asio::co_spawn(runtime.keychain_executor(), std::move(job), vantorel::async::uninterruptible());
  } catch (const std::exception& e) {
    co_return tools::gateway_fail(base::ErrorCode::Internal, "credentials", e.what());
  }
}

asio::awaitable<base::Result<vantorel::async::Unlocker>> serial_tool_lease(LinkState& links) {
  auto lease = co_await acquire_serial_tool_lease(links);
  if (!lease) co_return std::unexpected(lease.error());
  // Only the permit is handed on; whoever holds it keeps the lease.
  co_return std::move(lease->permit);
}

}  // namespace

asio::awaitable<base::Result<GatewaySystemReport>> gateway_address_query(
    GatewayConsoleCredentials credentials, std::string request_id, const safe_startup::RovalineSerialStartup& startup,
    std::shared_ptr<LinkState> links, tools::GatewayQueries& queries) {
  // Checked first, so a disabled start neither builds a lease callback nor reaches the query.
  if (!startup.serial_discovery_allowed()) co_return tools::gateway_fail(base::ErrorCode::Refused, "disabled");
  // The links stay alive for as long as the query may ask for the lease.
  tools::SerialLeaseAcquirer lease = [links] { return serial_tool_lease(*links); };
  co_return co_await tools::run_gateway_query(queries, std::move(credentials), std::move(request_id), std::move(lease), queries.timings);
}

void gateway_address_cancel(const std::string& request_id, tools::GatewayQueries& queries) {
  tools::cancel_gateway_query(queries, request_id);
}

asio::awaitable<base::Result<std::optional<GatewayConsoleCredentials>>> gateway_address_credentials_load(
    base::Runtime& runtime) {
  // Spelled out as a std::function because `off_runtime` deduces its result type from it; a bare
  // function name would not match the template.
  std::function<base::Result<std::optional<GatewayConsoleCredentials>>()> load = tools::load_gateway_credentials;
  auto saved = co_await off_runtime(runtime, std::move(load));
  if (!saved) co_return std::unexpected(saved.error());
  co_return std::move(*saved);
}

asio::awaitable<base::Result<void>> gateway_address_credentials_save(GatewayConsoleCredentials credentials,
                                                                      base::Runtime& runtime) {
  // Invalid credentials are answered here, without a trip to the keychain pool.
  if (auto valid = tools::validate(credentials); !valid) co_return valid;
  // The closure owns its copy, since it runs on another executor.
  std::function<base::Result<void>()> save = [c = std::move(credentials)] {
    return tools::save_gateway_credentials(c);
  };
  co_return co_await off_runtime(runtime, std::move(save));
}

asio::awaitable<base::Result<void>> gateway_address_credentials_clear(base::Runtime& runtime) {
  std::function<base::Result<void>()> clear = tools::clear_gateway_credentials;
  co_return co_await off_runtime(runtime, std::move(clear));
}

namespace {

// Toward zero, with NaN as 0 and anything past the range (infinity included) as its end.
std::uint32_t saturate_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // Tested before the cast, because converting a double outside the target's range is undefined.
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Works out the time on air of one packet, then how many such packets fit into the period. For sf
// 7, bw 125000, payload 10 and no adr: numerator 96, divisor 28, so 4 blocks of 5 symbols on top
// of 20.25 make 40.25 symbols of 1.024 ms, or 41.216 ms.
base::Result<GatewayLoadOutput> calculate_gateway_load(const GatewayLoadInput& c) {
  // Zero would divide the symbol time below.
  if (c.bw == 0) return base::fail(base::ErrorCode::InvalidArgument, "Bandwidth must be greater than 0");
  if (c.sf < 5 || c.sf > 12)
    return base::fail(base::ErrorCode::InvalidArgument, fmt::format("Spreading factor {} is outside SF5 to SF12", c.sf));
  const bool short_preamble = c.sf == 5 || c.sf == 6;
  const double base = short_preamble ? 22.25 : 20.25;
  const int numerator = std::max(8 * c.payload_len - 4 * c.sf + 36 + (short_preamble ? 0 : 8), 0);
  // With sf at least 5 the divisor is never zero; the smallest is 4 * 3 = 12, with adr.
  const int divisor = c.adr ? 4 * std::max(c.sf - 2, 0) : 4 * c.sf;
  const double n_symbols = base + 5 * std::ceil(static_cast<double>(numerator) / divisor);
  const double symbol_s = std::ldexp(1.0, c.sf) / c.bw;
  const double toa_ms = n_symbols * symbol_s * 1000;

  // The period is in seconds. With 60 s and 41.216 ms, r is about 1455.7; over 8 channels up_max
  // is 11646, up_min 2201, up_rec 5823 and down 1455 after truncation.
  const double r = static_cast<double>(c.period) * 1000 / toa_ms;
  double up_max = std::ceil(r * c.channel), up_min = up_max * 0.189, up_rec = up_max * 0.5, down = r;
  // The cap comes after the shares are taken, so up_min and up_rec are parts of the uncapped
  // maximum and can reach 500 themselves.
  if (c.typ == 1)
    for (double* v : {&up_max, &up_min, &up_rec, &down}) *v = std::min(*v, 500.0);
  return GatewayLoadOutput{saturate_u32(up_max), saturate_u32(up_min), saturate_u32(up_rec), saturate_u32(down),
                           fmt::format("{:.3f}", toa_ms), toa_ms};
}

}  // namespace app_lib::api
