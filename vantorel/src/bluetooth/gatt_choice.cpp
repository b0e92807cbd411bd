/*
 * Turns a peripheral's services and the caller's UUID hints into the pair of characteristics to
 * talk over. resolve_service_candidates narrows the services, then choose_characteristics walks
 * them, trying UUIDs before property flags. The results are pointers into the caller's service
 * list, which must stay alive and unchanged while they are used. Hints must arrive upper-cased,
 * because the comparisons raise only the peripheral's side.
 */
#include "vantorel/bluetooth/gatt_choice.hpp"

#include <array>

#include <fmt/format.h>

namespace vantorel::bluetooth {

// Works on ASCII letters alone, independent of the locale; digits, hyphens and other bytes pass
// unchanged.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Keeps "no hint" apart from a hint, since the two lead to different fallbacks.
std::optional<std::string> upper_hint(const std::optional<std::string>& hint) {
  if (!hint) return std::nullopt;
  return upper_ascii(*hint);
}

bool matches_char_hint(const CharacteristicInfo& c, const std::optional<std::string>& hint,
                       std::string_view default_uuid) {
  const std::string uuid = upper_ascii(c.uuid);
  return hint ? uuid == *hint : uuid == default_uuid;
}

std::expected<std::vector<const ServiceInfo*>, std::string> resolve_service_candidates(
    const std::vector<ServiceInfo>& services, const std::optional<std::string>& service_hint,
    std::string_view default_service) {
  std::vector<const ServiceInfo*> out;
  const std::string_view wanted = service_hint ? std::string_view(*service_hint) : default_service;
  for (const auto& s : services)
    if (upper_ascii(s.uuid) == wanted) out.push_back(&s);
  if (!out.empty()) return out;
  // A hint is binding: its miss is an error and does not widen the search, unlike a missing
  // default.
  if (service_hint) return std::unexpected(fmt::format("Service UUID {} not found", *service_hint));
  for (const auto& s : services) out.push_back(&s);
  return out;
}

CharacteristicChoice choose_characteristics(const std::vector<const ServiceInfo*>& candidates,
                                            const std::optional<std::string>& tx_hint,
                                            const std::optional<std::string>& rx_hint,
                                            void (*on_service)(const ServiceInfo&)) {
  CharacteristicChoice chosen;
  for (const ServiceInfo* service : candidates) {
    if (on_service) on_service(*service);
    const CharacteristicInfo* tx = nullptr;
    const CharacteristicInfo* rx = nullptr;
    for (const auto& c : service->characteristics) {
      // The two sides are tested independently, so one characteristic can serve both. The `!tx`
      // guard makes the first match win.
      if (!tx && matches_char_hint(c, tx_hint, kDefaultTxUuid)) tx = &c;
      if (!rx && matches_char_hint(c, rx_hint, kDefaultRxUuid)) rx = &c;
    }
    // The property fallback runs only for a side left open without a hint, but then fills
    // whichever side is still missing.
    if ((!tx && !tx_hint) || (!rx && !rx_hint)) {
      for (const auto& c : service->characteristics) {
        if (tx && rx) break;
        if (!tx && (c.properties & kWritableMask)) tx = &c;
        if (!rx && (c.properties & kNotifyingMask)) rx = &c;
      }
    }
    // The sides may come from different services: a first service with only a writable
    // characteristic gives TX, and a later one can still give RX.
    if (!chosen.tx) chosen.tx = tx;
    if (!chosen.rx) chosen.rx = rx;
    if (chosen.tx && chosen.rx) break;
  }
  return chosen;
}

std::string describe_characteristic(const CharacteristicInfo& c) {
  // Ordered by bit number, so names[3] belongs to 1 << 3 = 0x08. Properties 0x18 therefore read
  // "WRITE | NOTIFY".
  static constexpr std::array<const char*, 8> names = {
      "BROADCAST", "READ", "WRITE_WITHOUT_RESPONSE", "WRITE", "NOTIFY", "INDICATE",
      "AUTHENTICATED_SIGNED_WRITES", "EXTENDED_PROPERTIES"};
  std::string flags;
  for (std::size_t bit = 0; bit < names.size(); ++bit) {
    if (!(c.properties & (1u << bit))) continue;
    if (!flags.empty()) flags += " | ";
    flags += names[bit];
  }
  return fmt::format("{} CharPropFlags({})", c.uuid, flags.empty() ? "0x0" : flags);
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

}  // namespace vantorel::bluetooth
