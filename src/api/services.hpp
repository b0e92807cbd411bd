#pragma once

// The state the commands share for the whole run, under one owner: the start-up builds it and
// hands it to the dispatcher, which injects its parts into the bodies; a test builds its own.
//
// The runtime comes first and is stopped first: stop() joins its threads, lets go of the
// registered links (whose ports belong to the runtime's link thread) and of the Bluetooth state
// (whose bus thread could otherwise still wake work, and whose waits hold work of the runtime),
// then destroys the work still queued, which lets go of what that work held of the other members,
// before any member is destroyed.

#include <chrono>

#include "api/commands/link.hpp"
#include "base/runtime.hpp"
#include "tools/gateway_address.hpp"
#include "tools/modbus_servers.hpp"
#include "vantorel/bluetooth/services.hpp"
#include "vantorel/serial/services.hpp"

namespace app_lib::api {

struct Services {
  Services() = default;
  ~Services() { stop(); }
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  base::Runtime runtime;
  vantorel::serial::SerialServices serial{runtime};
  vantorel::bluetooth::BluetoothServices bluetooth;
  LinkState links{serial, bluetooth};
  tools::ModbusServers modbus{runtime};
  tools::GatewayQueries gateway{runtime};

  // At a clean exit, from outside the runtime's threads and before stop(): closes every link the
  // run opened, the Bluetooth device's too (also one that a connect dropped by its time limit left
  // behind), waiting at most `limit` for all of it, so that a dead adapter cannot hold up the exit;
  // what is still closing then goes with stop(). Idempotent.
  void close_links(std::chrono::milliseconds limit);

  // At shutdown, from outside the runtime's threads; idempotent.
  void stop() {
    runtime.stop();
    links.TRANSPORT_MANAGER.manager.release_links();
    bluetooth.release();
    runtime.drop_queued_work();
  }
};

}  // namespace app_lib::api
