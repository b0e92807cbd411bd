/*
 * Registers the protocol engine's working records for export to the front end.
 */
#include "protocol/types/state.hpp"

namespace app_lib::protocol::types {

OVTOOLS_TS_REGISTER(CommandData)
OVTOOLS_TS_REGISTER(PendingCommand)
OVTOOLS_TS_REGISTER(ErrorInfo)
OVTOOLS_TS_REGISTER(DeviceState)

}  // namespace app_lib::protocol::types
