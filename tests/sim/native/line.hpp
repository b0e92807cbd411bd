#pragma once

// What the program set on the simulated device's line, read back from the pty master.

#include <cstdint>
#include <string>

namespace sim::native {

struct Line {
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 8;
  std::uint8_t stop_bits = 1;
  char parity = 'N';  // 'N', 'O' or 'E'
  bool rts_cts = false;
  bool raw = false;  // no canonical mode, echo or output processing
  bool operator==(const Line&) const = default;

  // Seconds on the wire per character: start bit, data, parity, stop bits.
  unsigned bits_per_char() const { return 1u + data_bits + (parity == 'N' ? 0u : 1u) + stop_bits; }
  std::string text() const;
};

// The termios of the slave side, through its master (the kernel answers a master's terminal
// queries with the slave's settings). False when the query fails.
bool read_line(int master_fd, Line& line);

}  // namespace sim::native
