#pragma once

// The state the commands share for the whole run, under one owner: the start-up builds it and
// hands it to the dispatcher, which injects its parts into the bodies; a test builds its own.

#include "api/commands/link.hpp"
#include "tools/gateway_address.hpp"
#include "tools/modbus_servers.hpp"

namespace app_lib::api {

struct Services {
  LinkState links;
  tools::ModbusServers modbus;
  tools::GatewayQueries gateway;
};

}  // namespace app_lib::api
