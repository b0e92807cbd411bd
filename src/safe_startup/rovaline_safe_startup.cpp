/*
 * Decides whether a serial connect or write may go ahead, and reports that state. The mode is
 * looked at first: production passes the connect and write gates without touching the session, and
 * invalid mode is refused by both. In safe-bound mode authorize_connect_once arms the session,
 * admit_serial_connect compares the request with the binding and uses up the authorization, and
 * check_serial_write then passes until revoke_serial_session closes it. Each session step is one
 * call into the lock, whose empty answer when poisoned counts as closed.
 */
#include "safe_startup/rovaline_safe_startup.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace app_lib::safe_startup {
namespace {

// Maps the binding's text to the wire code so that both sides compare as numbers. The match is
// case-sensitive, and other text gives nullopt, which the caller treats as a mismatch.
std::optional<std::uint8_t> parity_code(std::string_view parity) {
  if (parity == "none") return 0;
  if (parity == "odd") return 1;
  if (parity == "even") return 2;
  return std::nullopt;
}

std::string sha256_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(len * 2);
  // Two zero-padded digits per byte, so a byte of 10 gives "0a" and the 32 bytes of SHA-256 give
  // 64 characters.
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

using app_lib::base::ErrorCode;

std::unexpected<app_lib::base::Error> refuse(ErrorCode code, std::string_view text) {
  return app_lib::base::fail(code, std::string(text));
}

}  // namespace

std::string_view session_state_text(RovalineSessionState s) {
  switch (s) {
    case RovalineSessionState::Idle: return "idle";
    case RovalineSessionState::Armed: return "armed";
    case RovalineSessionState::Connected: return "connected";
  }
  return "idle";
}

std::string binding_digest(const RovalineSafeSerialBinding& b) {
  // Line feeds separate the fields and none follows the last. Order and separators are part of the
  // digest, so changing either changes it for the same binding. fmt writes the std::uint8_t fields
  // as numbers, not characters.
  const std::string text = fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}", kApiVersion, b.path, b.baud, b.data_bits,
                                       b.stop_bits, b.parity, b.flow_control);
  return "sha256:" + sha256_hex(text);
}

RovalineSafeSerialConnectConfig RovalineSafeSerialConnectConfig::from_binding(const RovalineSafeSerialBinding& b) {
  // Filled by position, so this list must keep the member order of the config.
  return {b.path, b.baud, b.data_bits, b.stop_bits, b.parity, b.flow_control};
}

RovalineSafeSerialStatus RovalineSerialStartup::status() const {
  RovalineSafeSerialStatus s;
  s.api_version = kApiVersion;
  switch (mode_.kind()) {
    case RovalineStartupMode::Kind::Production:
      s.mode = "production";
      s.auto_detect = "permitted";
      s.connection = "not-applicable";
      s.scan_allowed = true;
      s.serial_io_allowed = true;
      return s;
    case RovalineStartupMode::Kind::Invalid:
      s.mode = "invalid";
      s.auto_detect = "blocked";
      s.connection = "blocked";
      return s;
    case RovalineStartupMode::Kind::SafeBound: break;
  }
  const auto state = session_.with([](RovalineSessionState& st) { return st; });
  const RovalineSafeSerialBinding& b = *mode_.binding();
  s.mode = "safe-bound";
  s.auto_detect = "blocked";
  // One read for both keys, so that they never disagree; a poisoned lock reads as closed.
  s.connection = session_state_text(state.value_or(RovalineSessionState::Idle));
  // An empty optional compares unequal to Connected, so a poisoned lock gives false.
  s.serial_io_allowed = state == RovalineSessionState::Connected;
  s.binding_digest = binding_digest(b);
  s.baud = b.baud;
  s.data_bits = b.data_bits;
  s.stop_bits = b.stop_bits;
  s.parity = b.parity;
  s.flow_control = b.flow_control;
  return s;
}

app_lib::base::Result<RovalineSafeSerialBinding> RovalineSerialStartup::authorize_connect_once() {
  if (!is_safe_bound()) return refuse(ErrorCode::Refused, refusal::kBindingUnavailable);
  // Copied before arming: if copying the strings throws, the session is still Idle.
  RovalineSafeSerialBinding copy = *mode_.binding();
  // Test and change share one lock hold, so two concurrent callers cannot both find Idle.
  const auto armed = session_.with([](RovalineSessionState& st) {
    if (st != RovalineSessionState::Idle) return false;
    st = RovalineSessionState::Armed;
    return true;
  });
  // The answer has two layers: an empty optional means a poisoned lock, while false inside it
  // means the session was not Idle.
  if (!armed) return refuse(ErrorCode::Internal, refusal::kAuthorizationLockFailed);
  if (!*armed) return refuse(ErrorCode::Busy, refusal::kAlreadyArmedOrConnected);
  return copy;
}

bool RovalineSerialStartup::matches_exact_serial_binding(std::string_view port, std::uint32_t baud,
                                                         std::uint8_t data_bits, std::uint8_t stop_bits,
                                                         std::uint8_t parity) const {
  const RovalineSafeSerialBinding* b = mode_.binding();
  if (b == nullptr) return false;
  const auto code = parity_code(b->parity);
  if (!code || *code != parity) return false;
  if (b->flow_control != "none") return false;
  return port == b->path && baud == b->baud && data_bits == b->data_bits && stop_bits == b->stop_bits;
}

bool RovalineSerialStartup::begin_exact_serial_session() {
  switch (mode_.kind()) {
    case RovalineStartupMode::Kind::Production: return true;
    case RovalineStartupMode::Kind::Invalid: return false;
    case RovalineStartupMode::Kind::SafeBound: break;
  }
  return session_
      .with([](RovalineSessionState& st) {
        // Only Armed moves on, so a second call after one authorization finds Connected and gets
        // false.
        if (st != RovalineSessionState::Armed) return false;
        st = RovalineSessionState::Connected;
        return true;
      })
      .value_or(false);
}

bool RovalineSerialStartup::serial_session_open() const {
  switch (mode_.kind()) {
    case RovalineStartupMode::Kind::Production: return true;
    case RovalineStartupMode::Kind::Invalid: return false;
    case RovalineStartupMode::Kind::SafeBound: break;
  }
  return session_.with([](RovalineSessionState& st) { return st == RovalineSessionState::Connected; }).value_or(false);
}

void RovalineSerialStartup::revoke_serial_session() {
  if (is_production()) return;
  session_.with([](RovalineSessionState& st) { st = RovalineSessionState::Idle; });
}

app_lib::base::Result<void> RovalineSerialStartup::admit_serial_connect(
    const std::optional<SerialLineSettings>& settings) {
  if (is_production()) return {};
  auto refuse_closing = [this](std::string_view text) {
    revoke_serial_session();
    return refuse(ErrorCode::Refused, text);
  };
  if (!settings) return refuse_closing(refusal::kConnectNeedsSerialConfig);
  // Comparing before the state change keeps a differing request from reaching Connected. It also
  // fails when there is no binding, which is how invalid mode is refused here.
  if (!matches_exact_serial_binding(settings->port, settings->baud, settings->data_bits, settings->stop_bits,
                                    settings->parity_bits))
    return refuse_closing(refusal::kConnectBindingDiffers);
  // This fails when already Connected too, and refuse_closing then ends that open session.
  if (!begin_exact_serial_session()) return refuse_closing(refusal::kConnectNotAuthorized);
  return {};
}

app_lib::base::Result<void> RovalineSerialStartup::check_serial_write() const {
  if (serial_session_open()) return {};
  return refuse(ErrorCode::Refused, refusal::kSerialWriteBlocked);
}

}  // namespace app_lib::safe_startup
