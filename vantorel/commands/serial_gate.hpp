#pragma once

// What the link commands ask of the safe-startup state before they touch a serial port. The
// host's safe-startup state implements it; tests use a fake.

#include <cstdint>
#include <string_view>

namespace ovtools::api {

class SerialGate {
 public:
  virtual ~SerialGate() = default;
  // No safe-serial binding was given at start-up.
  virtual bool production() const = 0;
  // Only in safe-bound mode, for exactly the bound settings.
  virtual bool matches_exact_serial_binding(std::string_view port, std::uint32_t baud,
                                            std::uint8_t data_bits, std::uint8_t stop_bits,
                                            std::uint8_t parity) const = 0;
  // Production: true. Safe-bound: an armed session becomes connected (true); otherwise false.
  virtual bool begin_exact_serial_session() = 0;
  // Production: true; otherwise only while the session is connected.
  virtual bool serial_session_open() const = 0;
  // Back to idle; nothing in production.
  virtual void revoke_serial_session() = 0;
};

}  // namespace ovtools::api
