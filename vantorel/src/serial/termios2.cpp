/*
 * Sets and queries a terminal through the kernel's own ioctls, with no state beyond the descriptor
 * the caller passes in and still owns. apply() rewrites the current settings and reads them back
 * to catch a driver that ignored the framing; read_back() turns the kernel's flags into
 * LineSettings again. Failures come back as errno values, 0 meaning success.
 */
#include "vantorel/serial/termios2.hpp"

#include <cerrno>

#include <asm/termios.h>

// <sys/ioctl.h> would bring glibc's terminal types back; the prototype is all that is needed.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace vantorel::serial::termios2 {
namespace {

struct StandardRate {
  std::uint32_t baud;
  unsigned code;
};

constexpr StandardRate kStandardRates[] = {
    {50, B50},         {75, B75},          {110, B110},         {134, B134},
    {150, B150},       {200, B200},        {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},      {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},    {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},  {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},  {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A rate outside the table gets BOTHER, which tells the kernel to take the number from c_ispeed
// and c_ospeed: 9600 gives B9600, 250000 gives BOTHER.
unsigned speed_code(std::uint32_t baud) {
  for (const auto& r : kStandardRates)
    if (r.baud == baud) return r.code;
  return BOTHER;
}

unsigned size_bits(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// Must wrap the ioctl directly, before another call can change errno.
int result(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

int apply(int fd, const LineSettings& line, bool pseudo_terminal) {
  if (line.baud == 0) return EINVAL;  // B0 would hang the line up
  struct termios2 t {};
  // Starts from the present settings, so flags and control characters not named below keep their
  // values.
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;

  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                 INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Fields of several bits, such as CSIZE and CBAUD, have to be emptied before the new value is
  // or-ed in, or old and new codes would mix.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
  t.c_cflag |= CREAD | CLOCAL | size_bits(line.data_bits);
  if (line.stop_bits == 2) t.c_cflag |= CSTOPB;
  if (line.parity != Parity::None) {
    t.c_cflag |= PARENB;
    t.c_iflag |= INPCK;
    if (line.parity == Parity::Odd) t.c_cflag |= PARODD;
  }
  if (line.rts_cts) t.c_cflag |= CRTSCTS;
  if (line.xon_xoff) t.c_iflag |= IXON | IXOFF;
  const unsigned code = speed_code(line.baud);
  // The same code goes into the output field and, shifted, the input field, so both directions run
  // at one rate.
  t.c_cflag |= code | (code << IBSHIFT);
  t.c_ispeed = line.baud;
  t.c_ospeed = line.baud;
  // A blocking read returns as soon as one byte is there, with no timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;

  struct termios2 back {};
  if (ioctl(fd, TCGETS2, &back) != 0) return errno;
  // If 7 data bits were asked for and the driver kept 8, CS7 and CS8 differ under this mask and
  // the call gives EINVAL. The baud is not compared.
  const unsigned kFraming = pseudo_terminal ? CSTOPB : CSIZE | PARENB | PARODD | CSTOPB;
  if ((back.c_cflag & kFraming) != (t.c_cflag & kFraming)) return EINVAL;
  return 0;
}

int read_back(int fd, LineSettings& line) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  line.baud = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: line.data_bits = 5; break;
    case CS6: line.data_bits = 6; break;
    case CS7: line.data_bits = 7; break;
    default: line.data_bits = 8; break;
  }
  line.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  line.parity = !(t.c_cflag & PARENB) ? Parity::None
                : (t.c_cflag & PARODD) ? Parity::Odd
                                       : Parity::Even;
  line.rts_cts = (t.c_cflag & CRTSCTS) != 0;
  // Either direction of software flow control counts as on.
  line.xon_xoff = (t.c_iflag & (IXON | IXOFF)) != 0;
  return 0;
}

int clear_dtr_rts(int fd) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  return result(ioctl(fd, TIOCMBIC, &bits));
}

int flush_input(int fd) { return result(ioctl(fd, TCFLSH, TCIFLUSH)); }

int drain_output(int fd) {
  // TCSBRK with a non-zero argument is tcdrain().
  int rc;
  // A signal can interrupt the wait, which then starts again.
  do {
    rc = ioctl(fd, TCSBRK, 1);
  } while (rc != 0 && errno == EINTR);
  return result(rc);
}

// The kernel keeps this mark on the terminal, not the descriptor, so it can outlast a close while
// another descriptor holds the terminal open.
int set_exclusive(int fd, bool exclusive) { return result(ioctl(fd, exclusive ? TIOCEXCL : TIOCNXCL)); }

}  // namespace vantorel::serial::termios2
