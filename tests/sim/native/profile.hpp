#pragma once

// How a simulated device answers. Profiles see every received block together with the line the
// program set when it arrived, and append what the device sends back.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/native/frame.hpp"
#include "sim/native/line.hpp"

namespace sim::native {

class Profile {
 public:
  virtual ~Profile() = default;
  virtual void on_receive(std::span<const std::uint8_t> bytes, const Line& line, std::vector<std::uint8_t>& reply) = 0;
};

// Says nothing.
class SilentProfile final : public Profile {
 public:
  void on_receive(std::span<const std::uint8_t>, const Line&, std::vector<std::uint8_t>&) override {}
};

// Sends back what it received.
class EchoProfile final : public Profile {
 public:
  void on_receive(std::span<const std::uint8_t> bytes, const Line&, std::vector<std::uint8_t>& reply) override {
    reply.insert(reply.end(), bytes.begin(), bytes.end());
  }
};

struct Identity {
  std::array<std::uint8_t, 8> dev_eui{};
  std::uint8_t device_type = 0;
  std::string model;  // up to 8 bytes, zero-padded on the wire
};

// A device that listens at one baud and framing only (bytes at another rate arrive as noise and
// are ignored) and answers configuration reads of its EUI, type and model, alone or batched, and,
// when asked to, the wake request with a success reply.
class ConfigReadResponder final : public Profile {
 public:
  struct Options {
    Line listen{115200, 8, 1, 'N'};
    Identity identity;
    bool answer_model = true;  // false: a device that answers the first query only
    bool answer_wake = false;  // true: a device that wakes, so that a page may move on past the wake
  };
  explicit ConfigReadResponder(Options options) : options_(std::move(options)) {}
  void on_receive(std::span<const std::uint8_t> bytes, const Line& line, std::vector<std::uint8_t>& reply) override;

 private:
  bool item_data(std::uint8_t item, std::vector<std::uint8_t>& data) const;
  Options options_;
  FrameReader reader_;
};

// "8-digit hex pairs" -> bytes; false when the text is not 16 hex digits.
bool parse_eui(const std::string& text, std::array<std::uint8_t, 8>& eui);

}  // namespace sim::native
