#pragma once

// The stateless facade through which the command layer reaches the registry; each operation
// takes the registry lock, does its work and releases it.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vantorel/transport/types.hpp"

namespace vantorel::transport {

struct TransportApi {
  static boost::asio::awaitable<TransportResult<>> connect(TransportConfig config);
  static boost::asio::awaitable<TransportResult<>> disconnect(std::optional<DataSource> source);
  // Holds the read lock until the link's write has finished.
  static boost::asio::awaitable<TransportResult<>> send(std::vector<std::uint8_t> bytes,
                                                       std::optional<DataSource> source);
  static boost::asio::awaitable<std::optional<DataSource>> get_source();
  static boost::asio::awaitable<bool> is_connected(std::optional<DataSource> source);
};

}  // namespace vantorel::transport
