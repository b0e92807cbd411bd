/*
 * Applies OVTOOLS_TS_REGISTER to the command, pending command, error and device state types.
 */
#include "protocol/protocol/types/state.hpp"

namespace protocol::protocol::types {

OVTOOLS_TS_REGISTER(CommandData)
OVTOOLS_TS_REGISTER(PendingCommand)
OVTOOLS_TS_REGISTER(ErrorInfo)
OVTOOLS_TS_REGISTER(DeviceState)

}  // namespace protocol::protocol::types
