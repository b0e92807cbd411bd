/*
 * Reads a terminal's settings through the kernel's termios2 interface and renders them as one line
 * of text.
 */
#include "sim/native/line.hpp"

#include <asm/termbits.h>
#include <asm/ioctls.h>

#include <string>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace sim::native {

std::string Line::text() const {
  return "baud=" + std::to_string(baud) + " data=" + std::to_string(data_bits) + " stop=" +
         std::to_string(stop_bits) + " parity=" + parity + (rts_cts ? " rtscts" : "") + (raw ? " raw" : "");
}

bool read_line(int master_fd, Line& line) {
  struct termios2 t {};
  // TCGETS2 reports the speed as a plain number, so a rate without a B constant, such as 76800,
  // comes through. On failure line stays as the caller passed it.
  if (ioctl(master_fd, TCGETS2, &t) != 0) return false;
  line.baud = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: line.data_bits = 5; break;
    case CS6: line.data_bits = 6; break;
    case CS7: line.data_bits = 7; break;
    default: line.data_bits = 8; break;
  }
  line.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  // PARODD counts only while PARENB is set.
  line.parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
  line.rts_cts = (t.c_cflag & CRTSCTS) != 0;
  line.raw = !(t.c_lflag & (ICANON | ECHO)) && !(t.c_oflag & OPOST);
  return true;
}

}  // namespace sim::native
