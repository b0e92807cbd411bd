#include "browser_service/token.hpp"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace app_lib::browser_service {

namespace {

// libuuid draws random UUIDs from getrandom(), the kernel's cryptographic source.
std::string random_uuid_text() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace

std::string make_token() {
  std::string token;
  token.reserve(64);
  for (int i = 0; i < 2; ++i) {
    std::string part = random_uuid_text();
    std::erase(part, '-');
    token += part;
  }
  return token;
}

namespace {

// Bytes of the kernel's random source, drawn a block at a time: a call needs a new id, and one
// system call per call would cost more than the rest of the id.
class RandomBlock {
 public:
  void take(unsigned char* out, std::size_t n) {
    if (used_ + n > block_.size()) refill();
    std::memcpy(out, block_.data() + used_, n);
    std::memset(block_.data() + used_, 0, n);  // each byte is handed out once
    used_ += n;
  }

 private:
  void refill() {
    std::size_t filled = 0;
    while (filled < block_.size()) {
      const ssize_t got = ::getrandom(block_.data() + filled, block_.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("the kernel's random source failed");
      }
      filled += static_cast<std::size_t>(got);
    }
    used_ = 0;
  }

  std::array<unsigned char, 4096> block_{};
  std::size_t used_ = block_.size();
};

}  // namespace

std::string make_request_id() {
  thread_local RandomBlock random;
  uuid_t raw;
  random.take(raw, sizeof raw);
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40);  // version 4
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace app_lib::browser_service
