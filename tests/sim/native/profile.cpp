/*
 * Plays the device's side of the configuration protocol. Received bytes go into the frame reader,
 * each frame it yields is handled as a wake, a single read or a batch, and the encoded answers are
 * appended to the caller's reply. The reader outlives the call, so a query may be split over
 * several blocks. Unknown commands and items get no answer.
 */
#include "sim/native/profile.hpp"

#include <algorithm>

namespace sim::native {

namespace {
constexpr std::uint8_t kReply = 0x01;
constexpr std::uint8_t kRead = 0x02;
constexpr std::uint8_t kWake = 0x00;  // the read of item 0 is the wake request
constexpr std::uint8_t kBatch = 0xFF;
constexpr std::uint8_t kDevType = 0x03;
constexpr std::uint8_t kModel = 0x09;
constexpr std::uint8_t kDevEui = 0x11;

// Compares only what shapes the bits on the wire; flow control and raw mode may differ, which
// operator== would not allow.
bool same_framing(const Line& a, const Line& b) {
  return a.baud == b.baud && a.data_bits == b.data_bits && a.stop_bits == b.stop_bits && a.parity == b.parity;
}
}  // namespace

bool ConfigReadResponder::item_data(std::uint8_t item, std::vector<std::uint8_t>& data) const {
  const auto& id = options_.identity;
  switch (item) {
    case kDevEui: data.assign(id.dev_eui.begin(), id.dev_eui.end()); return true;
    case kDevType: data = {id.device_type}; return true;
    case kModel:
      if (!options_.answer_model) return false;
      // Zeros first, then the text: "ABC" becomes 41 42 43 and five zeros, and a longer model is
      // cut at 8 bytes.
      data.assign(8, 0);
      for (std::size_t i = 0; i < id.model.size() && i < 8; ++i) data[i] = static_cast<std::uint8_t>(id.model[i]);
      return true;
    default: return false;
  }
}

void ConfigReadResponder::on_receive(std::span<const std::uint8_t> bytes, const Line& line,
                                     std::vector<std::uint8_t>& reply) {
  if (!same_framing(line, options_.listen)) return;  // garbage at the wrong rate
  reader_.push(bytes);
  while (auto frame = reader_.next()) {
    // Must come before the general read below, which shares the command and would find no item 0.
    if (frame->command == kRead && frame->payload.size() >= 2 && frame->payload[0] == kWake) {
      if (options_.answer_wake) {
        auto f = encode_frame(kReply, std::vector<std::uint8_t>{kWake, 0x00});
        reply.insert(reply.end(), f.begin(), f.end());
      }
    } else if (frame->command == kRead && frame->payload.size() >= 2) {
      std::vector<std::uint8_t> data;
      if (item_data(frame->payload[0], data)) {
        auto f = encode_frame(frame->payload[0], data);
        reply.insert(reply.end(), f.begin(), f.end());
      }
    } else if (frame->command == kBatch && !frame->payload.empty()) {
      // The first payload byte counts the item bytes after it; it is capped at what really
      // arrived.
      const std::size_t len = std::min<std::size_t>(frame->payload[0], frame->payload.size() - 1);
      std::vector<std::uint8_t> items;
      // With a count of 6, off takes the values 1 and 4.
      for (std::size_t off = 1; off + 2 <= len; off += 3) {  // items of [read, item, index]
        if (frame->payload[off] != kRead) break;
        std::vector<std::uint8_t> data;
        if (!item_data(frame->payload[off + 1], data)) continue;
        items.push_back(frame->payload[off + 1]);
        items.insert(items.end(), data.begin(), data.end());
      }
      if (items.empty()) continue;
      std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(items.size())};
      payload.insert(payload.end(), items.begin(), items.end());
      auto f = encode_frame(kBatch, payload);
      reply.insert(reply.end(), f.begin(), f.end());
    }
  }
}

bool parse_eui(const std::string& text, std::array<std::uint8_t, 8>& eui) {
  if (text.size() != 16) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = text[2 * i + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    eui[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

}  // namespace sim::native
