/*
 * Supplies the display label of each LoRaWAN region and registers the enumeration for the front
 * end.
 */
#include "protocol/types/region.hpp"

namespace app_lib::protocol::types {

// Variant labels run one ahead of the high four bits: As923V1 is 16, high bits 1, and reads
// "AS923-2". A byte cast to the enumeration without being a member, such as 17, matches no case
// and keeps the initial label.
std::vector<base::MetaPair> ts_enum_meta(LorawanRegion region) {
  const char* label = "";
  switch (region) {
    case LorawanRegion::As923: label = "AS923-1"; break;
    case LorawanRegion::Au915: label = "AU915"; break;
    case LorawanRegion::Cn470: label = "CN470"; break;
    case LorawanRegion::Cn779: label = "CN779"; break;
    case LorawanRegion::Eu433: label = "EU433"; break;
    case LorawanRegion::Eu868: label = "EU868"; break;
    case LorawanRegion::Kr920: label = "KR920"; break;
    case LorawanRegion::In865: label = "IN865"; break;
    case LorawanRegion::Us915: label = "US915"; break;
    case LorawanRegion::Ru864: label = "RU864"; break;
    case LorawanRegion::As923V1: label = "AS923-2"; break;
    case LorawanRegion::Cn470A: label = "CN470A"; break;
    case LorawanRegion::As923V2: label = "AS923-3"; break;
    case LorawanRegion::Cn470B: label = "CN470B"; break;
    case LorawanRegion::As923V3: label = "AS923-4"; break;
  }
  return {{"label", label}};
}

OVTOOLS_TS_REGISTER(LorawanRegion)

}  // namespace app_lib::protocol::types
