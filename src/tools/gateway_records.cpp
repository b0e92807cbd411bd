/*
 * Registers the four gateway record types so their declarations are exported.
 */
#include "tools/gateway_records.hpp"

namespace app_lib::tools {

OVTOOLS_TS_REGISTER(GatewayConsoleCredentials)
OVTOOLS_TS_REGISTER(GatewaySystemReport)
OVTOOLS_TS_REGISTER(GatewayNetworkInterface)
OVTOOLS_TS_REGISTER(GatewayStorageUsage)

}  // namespace app_lib::tools
