#pragma once

// Which GATT service and which transmit (TX) and receive (RX) characteristics a connect uses:
// the caller's UUID hints, else the defaults FFE0/FFE1/FFE2, else the characteristics' property
// flags. Pure functions over plain descriptions of the peripheral's services.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::bluetooth {

inline constexpr std::string_view kDefaultServiceUuid = "0000FFE0-0000-1000-8000-00805F9B34FB";
inline constexpr std::string_view kDefaultTxUuid = "0000FFE1-0000-1000-8000-00805F9B34FB";
inline constexpr std::string_view kDefaultRxUuid = "0000FFE2-0000-1000-8000-00805F9B34FB";

// Characteristic property bits of the Bluetooth Core Specification.
enum CharProp : std::uint8_t {
  kPropBroadcast = 0x01,
  kPropRead = 0x02,
  kPropWriteWithoutResponse = 0x04,
  kPropWrite = 0x08,
  kPropNotify = 0x10,
  kPropIndicate = 0x20,
  kPropAuthenticatedSignedWrites = 0x40,
  kPropExtendedProperties = 0x80,
};
inline constexpr std::uint8_t kWritableMask = kPropWriteWithoutResponse | kPropWrite;
inline constexpr std::uint8_t kNotifyingMask = kPropNotify | kPropIndicate;

struct CharacteristicInfo {
  std::string uuid;  // 36-character hyphenated text, lower case
  std::uint8_t properties = 0;
  std::string path;  // the platform's handle (a D-Bus object path)
};

struct ServiceInfo {
  std::string uuid;
  std::vector<CharacteristicInfo> characteristics;  // ascending UUID
  std::string path;
};

std::string upper_ascii(std::string_view text);
std::optional<std::string> upper_hint(const std::optional<std::string>& hint);

// The characteristic's upper-cased UUID equals the (already upper-cased) hint when one is given,
// else the default.
bool matches_char_hint(const CharacteristicInfo& c, const std::optional<std::string>& hint,
                       std::string_view default_uuid);

// Services in their given order: those matching the hint (none is an error), or without a hint
// those matching the default, else all of them.
std::expected<std::vector<const ServiceInfo*>, std::string> resolve_service_candidates(
    const std::vector<ServiceInfo>& services, const std::optional<std::string>& service_hint,
    std::string_view default_service);

struct CharacteristicChoice {
  const CharacteristicInfo* tx = nullptr;
  const CharacteristicInfo* rx = nullptr;
};
// Walks the candidates in order; a side chosen in an earlier service is kept. Hints upper-cased.
// `on_service` is told each service before it is walked (for the log).
CharacteristicChoice choose_characteristics(const std::vector<const ServiceInfo*>& candidates,
                                            const std::optional<std::string>& tx_hint,
                                            const std::optional<std::string>& rx_hint,
                                            void (*on_service)(const ServiceInfo&) = nullptr);

// "BLE service ... characteristics: [...]" entry form: `uuid CharPropFlags(WRITE | NOTIFY)`, or
// `uuid CharPropFlags(0x0)` without flags.
std::string describe_characteristic(const CharacteristicInfo& c);
// A list of texts in debug form: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);
// An optional text in debug form: None, or Some("text").
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace vantorel::bluetooth
