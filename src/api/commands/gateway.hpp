#pragma once

// The gateway commands: the console address query and its cancel, the keychain credentials, and
// the gateway load calculator.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/ts_export.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"
#include "api/commands/link.hpp"
#include "tools/gateway_address.hpp"

namespace app_lib::api {

using tools::GatewayConsoleCredentials;
using tools::GatewaySystemReport;

boost::asio::awaitable<base::Result<GatewaySystemReport>> gateway_address_query(
    GatewayConsoleCredentials credentials, std::string request_id, const safe_startup::RovalineSerialStartup& startup,
    std::shared_ptr<LinkState> links, tools::GatewayQueries& queries);
void gateway_address_cancel(const std::string& request_id, tools::GatewayQueries& queries);

// The saved record, or null when there is none.
boost::asio::awaitable<base::Result<std::optional<GatewayConsoleCredentials>>>
gateway_address_credentials_load(base::Runtime& runtime);
boost::asio::awaitable<base::Result<void>> gateway_address_credentials_save(
    GatewayConsoleCredentials credentials, base::Runtime& runtime);
boost::asio::awaitable<base::Result<void>> gateway_address_credentials_clear(base::Runtime& runtime);

struct GatewayLoadInput {
  std::uint8_t typ = 0;  // 1 edge gateway, anything else standard
  std::uint8_t sf = 0;
  std::uint32_t bw = 0;      // Hz
  std::uint32_t period = 0;  // s
  std::uint8_t payload_len = 0;
  std::uint8_t channel = 0;
  std::uint8_t cr = 0;  // carried for the form, not used
  bool adr = false;
  bool crc = false;              // not used
  bool explicit_header = false;  // not used
  std::uint8_t lead_code = 0;    // not used
};
OVTOOLS_TS_RECORD(GatewayLoadInput, ::app_lib::base::json_as_declared,
               (typ, sf, bw, period, payload_len, channel, cr, adr, crc, explicit_header, lead_code))

struct GatewayLoadOutput {
  std::uint32_t up_max = 0;
  std::uint32_t up_min = 0;
  std::uint32_t up_rec = 0;
  std::uint32_t down = 0;
  std::string toa;  // ms, three decimals
  double tim = 0;   // ms
  bool operator==(const GatewayLoadOutput&) const = default;
};
OVTOOLS_TS_RECORD(GatewayLoadOutput, ::app_lib::base::json_as_declared, (up_max, up_min, up_rec, down, toa, tim))

// Time on air of one uplink and the uplinks a gateway takes per period. Refuses a bandwidth of 0
// and a spreading factor outside 5..12 (invalid_argument), for which the figures mean nothing.
base::Result<GatewayLoadOutput> calculate_gateway_load(const GatewayLoadInput& config);

}  // namespace app_lib::api
