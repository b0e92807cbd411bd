/*
 * Registers the RTU enumerations and records for the front end. Each name here is described in the
 * header, enumerations by OVTOOLS_TS_ENUM and records by OVTOOLS_TS_INTERFACE, so a new type needs
 * both entries.
 */
#include "protocol/types/rtu.hpp"

namespace app_lib::protocol::types::rtu {

OVTOOLS_TS_REGISTER(RtuAnalogMonitorMode)
OVTOOLS_TS_REGISTER(RtuEventConfig)
OVTOOLS_TS_REGISTER(ScriptEventTrigger)
OVTOOLS_TS_REGISTER(RtuLinkageRule)
OVTOOLS_TS_REGISTER(RtuAnalogConfig)
OVTOOLS_TS_REGISTER(RtuNodeType)
OVTOOLS_TS_REGISTER(RtuAnalogEvent)
OVTOOLS_TS_REGISTER(RtuAnalogChangeFlag)
OVTOOLS_TS_REGISTER(RtuEventSourceIndex)
OVTOOLS_TS_REGISTER(RtuOutputEvent)
OVTOOLS_TS_REGISTER(RtuRelayRestoreMode)
OVTOOLS_TS_REGISTER(RtuRelayAction)
OVTOOLS_TS_REGISTER(RtuDiscreteMonitorMode)
OVTOOLS_TS_REGISTER(RtuInputConfig)
OVTOOLS_TS_REGISTER(RtuInputEvent)
OVTOOLS_TS_REGISTER(RtuDiscreteChangeFlag)
OVTOOLS_TS_REGISTER(RtuRelayConfig)

}  // namespace app_lib::protocol::types::rtu
