// The declarations of the records that cross the command bridge or an event, registered for the
// printer of the front end's generated modules only: the program does not carry their renderers.

#include "api/commands/bluetooth.hpp"
#include "api/commands/gateway.hpp"
#include "api/commands/link.hpp"
#include "api/commands/modbus.hpp"
#include "base/ts_export.hpp"
#include "browser_service/browser_service.hpp"
#include "protocol/ota_v1_package/ota_v1_package.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"
#include "tools/modbus_client.hpp"
#include "tools/modbus_store.hpp"
#include "vantorel/serial/auto_detect.hpp"

namespace vantorel::serial {
OVTOOLS_TS_REGISTER(SerialProbeCandidate)
}  // namespace vantorel::serial

namespace app_lib::safe_startup {
OVTOOLS_TS_REGISTER(RovalineSafeSerialStatus)
OVTOOLS_TS_REGISTER(RovalineSafeSerialConnectConfig)
}  // namespace app_lib::safe_startup

namespace app_lib::browser_service {
OVTOOLS_TS_REGISTER(BrowserServiceStatus)
}  // namespace app_lib::browser_service

namespace app_lib::protocol::ota_v1_package {
OVTOOLS_TS_REGISTER(OtaV1ParsedImage)
OVTOOLS_TS_REGISTER(OtaV1FileParseResult)
}  // namespace app_lib::protocol::ota_v1_package

namespace app_lib::tools {
OVTOOLS_TS_REGISTER(ModbusRegType)
OVTOOLS_TS_REGISTER(ModbusEntry)
OVTOOLS_TS_REGISTER(ModbusRequest)
OVTOOLS_TS_REGISTER(ModbusRtuRequest)
OVTOOLS_TS_REGISTER(ModbusResponse)
}  // namespace app_lib::tools

namespace app_lib::api {
OVTOOLS_TS_REGISTER(SerialConnectionInfo)
OVTOOLS_TS_REGISTER(ModbusServerStatus)
OVTOOLS_TS_REGISTER(ModbusRtuServerStatus)
OVTOOLS_TS_REGISTER(BluetoothConfigDto)
OVTOOLS_TS_REGISTER(BluetoothDeviceDto)
OVTOOLS_TS_REGISTER(GatewayLoadInput)
OVTOOLS_TS_REGISTER(GatewayLoadOutput)
}  // namespace app_lib::api
