/*
 * Registers the configuration records of field.hpp for export and supplies the labels of
 * ScriptPort. The order of the registration lines is checked by declarations_test.cpp, so it is
 * part of the expected output.
 */
#include "protocol/types/field.hpp"

namespace app_lib::protocol::types {

std::vector<base::MetaPair> ts_enum_meta(ScriptPort port) {
  // Without a default branch a compiler can warn when a new port has no label. A value outside the
  // three enumerators, such as 3, falls through to the empty list.
  switch (port) {
    case ScriptPort::RS485: return {{"label", "RS485"}};
    case ScriptPort::RS232: return {{"label", "RS232"}};
    case ScriptPort::LORA: return {{"label", "LORA"}};
  }
  return {};
}

// This order differs from the declaration order in field.hpp, so new types go where the test's
// list expects them.
OVTOOLS_TS_REGISTER(Sensor)
OVTOOLS_TS_REGISTER(DtuRoundField)
OVTOOLS_TS_REGISTER(TimeoutConfig)
OVTOOLS_TS_REGISTER(ScriptLinkTest)
OVTOOLS_TS_REGISTER(Script)
OVTOOLS_TS_REGISTER(DtuRoundConfig)
OVTOOLS_TS_REGISTER(Extend)
OVTOOLS_TS_REGISTER(BaseInfo)
OVTOOLS_TS_REGISTER(MulticastTxSchedule)
OVTOOLS_TS_REGISTER(Multiast)
OVTOOLS_TS_REGISTER(DebugParam)
OVTOOLS_TS_REGISTER(DtuRoundStatus)
OVTOOLS_TS_REGISTER(Lorawan)
OVTOOLS_TS_REGISTER(SensorData)
OVTOOLS_TS_REGISTER(DtuRoundTask)
OVTOOLS_TS_REGISTER(Rx2)
OVTOOLS_TS_REGISTER(Channel)
OVTOOLS_TS_REGISTER(ProtocolParam)
OVTOOLS_TS_REGISTER(ScriptPort)
OVTOOLS_TS_REGISTER(Window)
OVTOOLS_TS_REGISTER(Version)
OVTOOLS_TS_REGISTER(DtuRoundCapabilities)
OVTOOLS_TS_REGISTER(Bluetooth)
OVTOOLS_TS_REGISTER(DtuCollectionMode)
OVTOOLS_TS_REGISTER(EventConfig)
OVTOOLS_TS_REGISTER(DtuRoundResult)
OVTOOLS_TS_REGISTER(LorawanLinkTest)
OVTOOLS_TS_REGISTER(DtuHeartbeat)
OVTOOLS_TS_REGISTER(UartConfig)
OVTOOLS_TS_REGISTER(DeviceConfig)
OVTOOLS_TS_REGISTER(LinkTest)
OVTOOLS_TS_REGISTER(ScriptLinkTestItem)
OVTOOLS_TS_REGISTER(UartCfg)

}  // namespace app_lib::protocol::types
