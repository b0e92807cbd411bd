/*
 * Registers the image inspection result and the transfer types for export to the front end.
 */
#include "protocol/types/ota_v1.hpp"

namespace app_lib::protocol::types {

OVTOOLS_TS_REGISTER(OtaV1PackageParseResult)
OVTOOLS_TS_REGISTER(OtaState)
OVTOOLS_TS_REGISTER(OtaStatus)
OVTOOLS_TS_REGISTER(OtaProgress)
OVTOOLS_TS_REGISTER(OtaParam)

}  // namespace app_lib::protocol::types
