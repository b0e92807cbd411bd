#pragma once

// The Modbus servers' state, one instance per owner (the start-up builds the application's, a
// test its own): the stores the TCP and the RTU server answer from, the TCP server's start/stop
// guard and the RTU server's stop slot.

#include <memory>

#include "base/runtime.hpp"
#include "tools/modbus_store.hpp"
#include "tools/tcp_server_lifecycle.hpp"

namespace app_lib::tools {

struct RtuShutdownSlot;  // modbus_rtu.cpp

struct ModbusServers {
  // The runtime outlives the servers. Their listener and connections run on its server thread:
  // handing each request between the shared runtime's threads costs more than answering it.
  explicit ModbusServers(base::Runtime& executors);
  ModbusServers(const ModbusServers&) = delete;
  ModbusServers& operator=(const ModbusServers&) = delete;

  base::Runtime& runtime;
  std::shared_ptr<RegisterStore> SERVER_STORAGE = std::make_shared<RegisterStore>();
  std::shared_ptr<RegisterStore> SERVER_RTU_STORAGE = std::make_shared<RegisterStore>();
  TcpServerLifecycle SERVER_LIFECYCLE;
  // Shared with the running RTU server, which takes its own entry out when it ends.
  std::shared_ptr<RtuShutdownSlot> SERVER_RTU_SHUTDOWN;
};

}  // namespace app_lib::tools
