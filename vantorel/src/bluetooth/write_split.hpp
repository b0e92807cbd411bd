#pragma once

// A GATT write carries at most ATT_MTU - 3 bytes of value; a longer frame goes out as ordered
// chunks of that size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorel::bluetooth {

// The least ATT MTU every LE link supports; used when the platform does not tell the link's own.
inline constexpr std::uint16_t kMinimumAttMtu = 23;
inline constexpr std::size_t kAttWriteHeaderBytes = 3;

// The value bytes one write may carry on a link with this MTU (an unknown or impossible MTU counts
// as the minimum).
std::size_t write_payload_bytes(std::optional<std::uint16_t> mtu);

// Consecutive chunks of at most `chunk_bytes` (at least one chunk, empty for an empty frame).
std::vector<std::span<const std::uint8_t>> split_for_write(std::span<const std::uint8_t> bytes,
                                                           std::size_t chunk_bytes);

}  // namespace vantorel::bluetooth
