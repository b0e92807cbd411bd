#pragma once

// One open device link. Shared by the registry and whoever borrowed it (a read loop, a send);
// usable from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vantorel/transport/types.hpp"

namespace vantorel::transport {

// (record bytes, datatime, record number); called from the link's own reading task.
using DataCallback =
    std::shared_ptr<const std::function<void(std::vector<std::uint8_t>, std::string, std::uint32_t)>>;
// true: the link is (still) up; false: it was lost.
using StatusCallback = std::shared_ptr<const std::function<void(bool)>>;

class Transport {
 public:
  virtual ~Transport() = default;
  // Completes as soon as the link's reading has started; reading then goes on by itself until
  // the link is closed or lost.
  virtual boost::asio::awaitable<void> start_read_loop(DataCallback on_data,
                                                       StatusCallback on_status) = 0;
  virtual boost::asio::awaitable<TransportResult<>> write_data(std::vector<std::uint8_t> bytes) = 0;
  // Cannot fail. Stops the reading first, so a closed link reports no loss.
  virtual boost::asio::awaitable<void> close() = 0;
  // Answers at once, without waiting for any lock.
  virtual bool is_open() const = 0;
};

using TransportPtr = std::shared_ptr<Transport>;

}  // namespace vantorel::transport
