/*
 * Turns the device table into a constant array at compile time and serves the enum members and
 * per-device metadata to the TypeScript export from it. Static assertions stop the build when the
 * row count changes or a heartbeat command names no Command variant.
 */
#include "protocol/types/device.hpp"

#include <array>

#include "protocol/types/command.hpp"

namespace app_lib::protocol::types {

namespace {

constexpr std::array device_rows{
#define OVTOOLS_DEVICE_TYPE_ROW(variant, code, category, heartbeat, name, label) \
  DeviceTypeMetaRow{DeviceType::variant, #variant, category, heartbeat, name, label},
    OVTOOLS_DEVICE_TYPES(OVTOOLS_DEVICE_TYPE_ROW)
#undef OVTOOLS_DEVICE_TYPE_ROW
};

static_assert(device_rows.size() == 34);

// Every heartbeat command must name a Command variant.
constexpr bool heartbeat_commands_exist() {
  for (const auto& d : device_rows) {
    bool found = false;
// Compares against the variant's spelling, not its label, so "DevType" matches and "dev_type"
// would not.
#define OVTOOLS_COMMAND_NAME_MATCH(variant, code, length, name, label) found = found || d.heartbeat_cmd == #variant;
    OVTOOLS_COMMANDS(OVTOOLS_COMMAND_NAME_MATCH)
#undef OVTOOLS_COMMAND_NAME_MATCH
    if (!found) return false;
  }
  return true;
}
static_assert(heartbeat_commands_exist());

// Searches linearly because the rows are not sorted by code. A value without a row, such as 15,
// gets the first row, Idle, so callers receive its texts and no error.
const DeviceTypeMetaRow& row_of(DeviceType t) {
  for (const auto& r : device_rows) {
    if (r.code == t) return r;
  }
  return device_rows.front();
}

}  // namespace

std::span<const DeviceTypeMetaRow> device_type_meta_rows() { return device_rows; }

base::EnumInfo ts_enum_info(DeviceType) {
  base::EnumInfo info{"DeviceType", {}};
  for (const auto& r : device_rows) info.members.push_back({r.variant, static_cast<long long>(r.code)});
  return info;
}

// The code is absent here although the exported rows end with it.
std::vector<base::MetaPair> ts_enum_meta(DeviceType t) {
  const auto& r = row_of(t);
  return {
      {"category", std::string(r.category)},
      {"heartbeat_cmd", std::string(r.heartbeat_cmd)},
      {"name", std::string(r.name)},
      {"label", std::string(r.label)},
  };
}

OVTOOLS_TS_REGISTER(DeviceType)

}  // namespace app_lib::protocol::types
