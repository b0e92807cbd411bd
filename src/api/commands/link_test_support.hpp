#pragma once

// Shared by the command tests: safe-startup states in each mode, calling a table row, and the
// links of one test, apart from every other test's.

#include <memory>

#include <gtest/gtest.h>

#include "api/dispatcher.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"
#include "vantorel/transport/types.hpp"

namespace app_lib::api::testing {

using safe_startup::RovalineSerialStartup;

std::shared_ptr<RovalineSerialStartup> production();
std::shared_ptr<RovalineSerialStartup> invalid_mode();
// Bound to exactly these settings (parity code as on the wire), armed for one connect or not.
std::shared_ptr<RovalineSerialStartup> bound_to(const vantorel::transport::SerialConfig& binding, bool armed);
// Calls the command table's row of that name as the dispatcher would, waiting for a task row.
base::CommandResult call_row(const ManagedState& state, std::string_view name, const char* args);

// "idle", "armed" or "connected".
std::string session_of(const RovalineSerialStartup& startup);

class LinkTest : public ::testing::Test {
 protected:
  // Its threads end, and what its work held goes, with the test.
  ~LinkTest() override { services->stop(); }
  // The services of this test alone, its links among them.
  std::shared_ptr<Services> services = std::make_shared<Services>();
  std::shared_ptr<LinkState> links{services, &services->links};
  ManagedState state_of(std::shared_ptr<base::AppHandle> app, std::shared_ptr<RovalineSerialStartup> startup) const {
    return {std::move(app), std::move(startup), nullptr, services};
  }
};

}  // namespace app_lib::api::testing
