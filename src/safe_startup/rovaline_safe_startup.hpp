#pragma once

// The safe-startup mode: command-line options that bind every serial operation of this run to
// one exactly given port and line format, so that an outside test harness can drive the
// program without it listing, probing or opening any other port.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/ts_export.hpp"
#include "safe_startup/poisonable_lock.hpp"

namespace app_lib::safe_startup {

inline constexpr std::string_view kApiVersion = "rovaline-safe-serial-v1";

// The option names, matched exactly and case-sensitively; a value is always the next argument.
namespace option {
inline constexpr std::string_view kPrefix = "--rovaline-";
inline constexpr std::string_view kFlag = "--rovaline-safe-serial-v1";
inline constexpr std::string_view kPath = "--rovaline-serial-path";
inline constexpr std::string_view kBaud = "--rovaline-serial-baud";
inline constexpr std::string_view kDataBits = "--rovaline-serial-data-bits";
inline constexpr std::string_view kStopBits = "--rovaline-serial-stop-bits";
inline constexpr std::string_view kParity = "--rovaline-serial-parity";
inline constexpr std::string_view kFlowControl = "--rovaline-serial-flow-control";
}  // namespace option

// Refusal texts of the session and of the serial consumers that consult it. The page and the
// harness match on them.
namespace refusal {
inline constexpr std::string_view kBindingUnavailable = "Rovaline safe serial binding is unavailable";
inline constexpr std::string_view kAuthorizationLockFailed = "Rovaline safe serial authorization lock failed";
inline constexpr std::string_view kAlreadyArmedOrConnected =
    "Rovaline safe serial connection is already armed or connected";
inline constexpr std::string_view kConnectNeedsSerialConfig =
    "Rovaline safe serial connection requires an explicit serial configuration";
inline constexpr std::string_view kConnectBindingDiffers =
    "serial I/O binding differs from the authorized Rovaline safe serial binding";
inline constexpr std::string_view kConnectNotAuthorized =
    "serial I/O is blocked until terminal.home.open-config authorizes the exact Rovaline binding";
inline constexpr std::string_view kSerialWriteBlocked =
    "serial write is blocked outside the authorized terminal.home.open-config flow";
inline constexpr std::string_view kModbusRtuDisabled = "Modbus RTU serial I/O is disabled for Rovaline safe startup";
inline constexpr std::string_view kGatewayAddressDisabled = "desktop.gatewayAddress.errors.disabled";
}  // namespace refusal

// The bound serial settings; immutable once parsed.
struct RovalineSafeSerialBinding {
  std::string path;  // exactly as passed, untrimmed
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  std::string parity;        // "none", "odd" or "even"
  std::string flow_control;  // always "none"

  bool operator==(const RovalineSafeSerialBinding&) const = default;
};

class RovalineStartupMode {
 public:
  enum class Kind : std::uint8_t { Production, SafeBound, Invalid };

  static RovalineStartupMode production() { return RovalineStartupMode(Kind::Production, std::nullopt); }
  static RovalineStartupMode safe_bound(RovalineSafeSerialBinding b) { return RovalineStartupMode(Kind::SafeBound, std::move(b)); }
  static RovalineStartupMode invalid() { return RovalineStartupMode(Kind::Invalid, std::nullopt); }

  Kind kind() const { return kind_; }
  // Present exactly in safe-bound mode.
  const RovalineSafeSerialBinding* binding() const { return binding_ ? &*binding_ : nullptr; }

  bool operator==(const RovalineStartupMode&) const = default;

 private:
  RovalineStartupMode(Kind k, std::optional<RovalineSafeSerialBinding> b) : kind_(k), binding_(std::move(b)) {}
  Kind kind_;
  std::optional<RovalineSafeSerialBinding> binding_;
};

// Reads the options from the arguments that follow the program name. Never fails: a faulty
// option set gives invalid mode.
RovalineStartupMode parse_startup_options(std::span<const std::string> args);

// This process's arguments after the program name, as the kernel holds them.
std::vector<std::string> process_arguments();

enum class RovalineSessionState : std::uint8_t { Idle = 0, Armed = 1, Connected = 2 };

std::string_view session_state_text(RovalineSessionState s);

// "sha256:" and 64 lower-case hex digits over the binding's seven canonical lines.
std::string binding_digest(const RovalineSafeSerialBinding& b);

// What get_rovaline_safe_serial_status answers; absent values are JSON null.
struct RovalineSafeSerialStatus {
  std::string api_version;
  std::string mode;
  std::string auto_detect;
  std::string connection;
  bool scan_allowed = false;
  bool serial_io_allowed = false;
  std::optional<std::string> binding_digest;
  std::optional<std::uint32_t> baud;
  std::optional<std::uint8_t> data_bits;
  std::optional<std::uint8_t> stop_bits;
  std::optional<std::string> parity;
  std::optional<std::string> flow_control;
};
OVTOOLS_TS_RECORD(RovalineSafeSerialStatus, ::app_lib::base::json_camel_case,
               (api_version, mode, auto_detect, connection, scan_allowed, serial_io_allowed, binding_digest, baud,
                data_bits, stop_bits, parity, flow_control))

// What authorize_rovaline_safe_serial_connect answers: the settings of the one admitted connect.
struct RovalineSafeSerialConnectConfig {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  std::string parity;
  std::string flow_control;

  static RovalineSafeSerialConnectConfig from_binding(const RovalineSafeSerialBinding& b);
};
OVTOOLS_TS_RECORD(RovalineSafeSerialConnectConfig, ::app_lib::base::json_camel_case,
               (port, baud, data_bits, stop_bits, parity, flow_control))

// The settings of a serial connect request as the gate compares them; parity is the wire code
// (0 none, 1 odd, 2 even).
struct SerialLineSettings {
  std::string_view port;
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  std::uint8_t parity_bits = 0;
};

// The safe-startup state of the run: a mode fixed at start-up and a serial session that moves
// Idle -> Armed (authorize) -> Connected (admitted exact connect) -> Idle (revoke, disconnect,
// refused or failed connect). The session lock is held for one read or one change, never across
// a wait; once poisoned the session reads as closed for the rest of the run.
//
// How the serial consumers use it:
//   port listing, auto-detect, Modbus RTU tools, gateway query: serial_discovery_allowed()
//   serial transport_connect: admit_serial_connect(settings) before touching any link; when
//     opening the port then fails, revoke_serial_session()
//   serial transport_send: check_serial_write() before writing
//   transport_disconnect of Serial or of the active link: revoke_serial_session() afterwards,
//     whatever the disconnect's outcome
class RovalineSerialStartup {
 public:
  explicit RovalineSerialStartup(RovalineStartupMode mode) : mode_(std::move(mode)) {}
  RovalineSerialStartup(const RovalineSerialStartup&) = delete;
  RovalineSerialStartup& operator=(const RovalineSerialStartup&) = delete;

  static RovalineSerialStartup from_args(std::span<const std::string> args) {
    return RovalineSerialStartup(parse_startup_options(args));
  }
  static RovalineSerialStartup from_process_args() { return from_args(process_arguments()); }

  const RovalineStartupMode& mode() const { return mode_; }
  bool is_production() const { return mode_.kind() == RovalineStartupMode::Kind::Production; }
  bool is_safe_bound() const { return mode_.kind() == RovalineStartupMode::Kind::SafeBound; }

  RovalineSafeSerialStatus status() const;

  // The five session operations.
  app_lib::base::Result<RovalineSafeSerialBinding> authorize_connect_once();
  bool matches_exact_serial_binding(std::string_view port, std::uint32_t baud, std::uint8_t data_bits,
                                    std::uint8_t stop_bits, std::uint8_t parity_code) const;
  bool begin_exact_serial_session();
  bool serial_session_open() const;
  void revoke_serial_session();

  // Gates for the serial consumers, built on the operations above.

  // Port listing, auto-detect and the serial tools act only in production mode.
  bool serial_discovery_allowed() const { return is_production(); }

  // A serial connect request; `settings` absent means the request carried no serial settings.
  // Production admits everything and changes nothing. Otherwise the request must match the
  // binding exactly and consume the one authorization; every refusal closes the session first.
  app_lib::base::Result<void> admit_serial_connect(const std::optional<SerialLineSettings>& settings);

  // A write to the serial link needs the admitted session.
  app_lib::base::Result<void> check_serial_write() const;

 private:
  friend struct RovalineSerialStartupTestPeer;

  RovalineStartupMode mode_;
  mutable PoisonableLock<RovalineSessionState> session_{RovalineSessionState::Idle};
};

}  // namespace app_lib::safe_startup
