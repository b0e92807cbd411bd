#pragma once

// The stateless facade through which the command layer reaches a registry; each operation
// takes the registry's lock, does its work and releases it. The registry outlives the awaiting.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vantorel/transport/types.hpp"

namespace vantorel::transport {

struct LockedTransportManager;

struct TransportApi {
  static boost::asio::awaitable<TransportResult<>> connect(LockedTransportManager& registry, TransportConfig config);
  static boost::asio::awaitable<TransportResult<>> disconnect(LockedTransportManager& registry,
                                                             std::optional<DataSource> source);
  // Holds the read lock until the link's write has finished.
  static boost::asio::awaitable<TransportResult<>> send(LockedTransportManager& registry,
                                                       std::vector<std::uint8_t> bytes,
                                                       std::optional<DataSource> source);
  static boost::asio::awaitable<std::optional<DataSource>> get_source(LockedTransportManager& registry);
  static boost::asio::awaitable<bool> is_connected(LockedTransportManager& registry, std::optional<DataSource> source);
};

}  // namespace vantorel::transport
