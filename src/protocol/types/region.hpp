#pragma once
// The LoRaWAN region byte: low four bits the base plan, high four bits the variant.

#include <cstdint>

#include "base/ts_export.hpp"

namespace app_lib::protocol::types {

enum class LorawanRegion : std::uint8_t {
  As923 = 0,
  Au915 = 1,
  Cn470 = 2,
  Cn779 = 3,
  Eu433 = 4,
  Eu868 = 5,
  Kr920 = 6,
  In865 = 7,
  Us915 = 8,
  Ru864 = 9,
  As923V1 = 16,
  Cn470A = 18,
  As923V2 = 32,
  Cn470B = 34,
  As923V3 = 48,
};
OVTOOLS_TS_ENUM(LorawanRegion, As923, Au915, Cn470, Cn779, Eu433, Eu868, Kr920, In865, Us915, Ru864, As923V1, Cn470A,
                As923V2, Cn470B, As923V3)
std::vector<base::MetaPair> ts_enum_meta(LorawanRegion);

}  // namespace app_lib::protocol::types
