#pragma once

// Shared by the command tests: safe-startup states in each mode, calling a table row, and keeping the process-wide
// link state of one test out of the next.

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

// Closes whatever links a test left open, before the devices and the application handle the
// links report to go away. Declare it after both.
struct CloseLinksAtEnd {
  ~CloseLinksAtEnd();
};

// The registry, the read-loop marks and the time chain as at program start.
void reset_link_state();

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_link_state(); }
};

}  // namespace app_lib::api::testing
