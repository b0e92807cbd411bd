/*
 * Works out how many bytes one write may carry and cuts a frame into views of that size.
 */
#include "vantorel/bluetooth/write_split.hpp"

#include <algorithm>

namespace vantorel::bluetooth {

std::size_t write_payload_bytes(std::optional<std::uint16_t> mtu) {
  const std::uint16_t m = mtu && *mtu >= kMinimumAttMtu ? *mtu : kMinimumAttMtu;
  return m - kAttWriteHeaderBytes;
}

std::vector<std::span<const std::uint8_t>> split_for_write(std::span<const std::uint8_t> bytes,
                                                           std::size_t chunk_bytes) {
  // A zero step would keep the loop from advancing.
  chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);
  // The spans point into the caller's bytes, which must outlive them.
  std::vector<std::span<const std::uint8_t>> out;
  if (bytes.empty()) {
    out.push_back(bytes);
    return out;
  }
  for (std::size_t at = 0; at < bytes.size(); at += chunk_bytes)
    out.push_back(bytes.subspan(at, std::min(chunk_bytes, bytes.size() - at)));
  return out;
}

}  // namespace vantorel::bluetooth
