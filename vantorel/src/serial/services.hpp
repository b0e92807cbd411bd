#pragma once

// The serial state of one run, under one owner (the command layer's services; a test builds its
// own): where ports run, the numbering of received records, the port listing, and the auto-detect
// session counter with the permit that sessions and serial tools share.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/runtime.hpp"
#include "vantorel/async/sync.hpp"
#include "vantorel/serial/listing.hpp"

namespace vantorel::serial {

// Every record cut by any serial read loop takes the next number, delivered one at a time.
struct GlobalSerialIndex {
  std::mutex mutex;
  std::uint32_t value = 0;
};

struct SerialServices {
  // The runtime outlives these services and every port opened through them.
  explicit SerialServices(app_lib::base::Runtime& executors) : runtime(executors) {}
  SerialServices(const SerialServices&) = delete;
  SerialServices& operator=(const SerialServices&) = delete;

  app_lib::base::Runtime& runtime;
  GlobalSerialIndex GLOBAL_SERIAL_INDEX;
  PortListing ports;
  // A session runs while its id equals this counter; a new session, a cancel or a serial tool
  // lease adds 1 and so ends whatever session runs.
  std::atomic<std::uint64_t> SERIAL_AUTO_DETECT_SESSION{0};
  // One permit, shared by auto-detect sessions and the serial tools.
  async::AsyncSemaphore SERIAL_AUTO_DETECT_IO{1};

  bool session_current(std::uint64_t id) const { return SERIAL_AUTO_DETECT_SESSION.load() == id; }
};

}  // namespace vantorel::serial
