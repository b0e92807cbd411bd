#pragma once

// Line settings through the kernel's termios2 interface, which takes any baud rate (BOTHER)
// besides the standard ones. Kept apart from <termios.h>, whose types clash with the kernel's.

#include <cstdint>

namespace vantorel::serial::termios2 {

enum class Parity : std::uint8_t { None, Odd, Even };

struct LineSettings {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;  // 5..8
  std::uint8_t stop_bits = 1;  // 1 or 2
  Parity parity = Parity::None;
  bool rts_cts = false;
  bool xon_xoff = false;
  bool operator==(const LineSettings&) const = default;
};

// Raw mode with the given framing and no flow control; returns 0 or an errno value. A driver
// that silently keeps another character size, parity or stop-bit setting gives EINVAL, except
// on pseudo-terminals, which have no line and always report 8 data bits without parity.
int apply(int fd, const LineSettings& line, bool pseudo_terminal);
int read_back(int fd, LineSettings& line);

int clear_dtr_rts(int fd);
// Drops what came in and was not read; the output queue is left to go out.
int flush_input(int fd);
int drain_output(int fd);  // blocks until the output has been sent
int set_exclusive(int fd, bool exclusive);

}  // namespace vantorel::serial::termios2
