/*
 * Builds the safe-startup states the command tests run under and drives one row of the command
 * table to a finished result. A test puts such a state into its ManagedState and hands that to
 * call_row. JSON text goes in and a CommandResult comes out, whether the row answers in place or
 * as a task, so tests need no event loop of their own.
 */
#include "api/commands/link_test_support.hpp"

#include "api/command_table.hpp"
#include "api/commands/link.hpp"
#include "base/testing/run.hpp"
#include "vantorel/transport/api.hpp"
#include "vantorel/transport/manager.hpp"
#include "vantorel/vantorel.hpp"

namespace app_lib::api::testing {

using safe_startup::RovalineStartupMode;
using base::testing::run_to_completion;

std::shared_ptr<RovalineSerialStartup> production() {
  return std::make_shared<RovalineSerialStartup>(RovalineStartupMode::production());
}

base::CommandResult call_row(const ManagedState& state, std::string_view name, const char* args) {
  for (const auto& r : command_table()) {
    if (r.name != name) continue;
    const Json a = Json::parse(args);
    if (r.mode == RunMode::InPlace) return r.run_now(CallScope{name, a, state});
    // The task gets the name as a string of its own, and the call blocks until the runtime of the
    // state's services has finished it.
    return base::testing::run_to_completion(state.services->runtime, r.run_task(std::string(name), a, state));
  }
  return std::unexpected("no row " + std::string(name));
}

std::shared_ptr<RovalineSerialStartup> invalid_mode() {
  return std::make_shared<RovalineSerialStartup>(RovalineStartupMode::invalid());
}

std::shared_ptr<RovalineSerialStartup> bound_to(const vantorel::transport::SerialConfig& b, bool armed) {
  static constexpr const char* kParity[] = {"none", "odd", "even"};
  // The modulo keeps the parity code inside the table: 2 gives "even", while 3 wraps to "none".
  auto s = std::make_shared<RovalineSerialStartup>(RovalineStartupMode::safe_bound(
      {b.port, b.baud, b.data_bits, b.stop_bits, kParity[b.parity_bits % 3], "none"}));
  if (armed) {
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(s->authorize_connect_once());
  }
  return s;
}

std::string session_of(const RovalineSerialStartup& startup) { return startup.status().connection; }

}  // namespace app_lib::api::testing
