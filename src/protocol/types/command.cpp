/*
 * Expands the OVTOOLS_COMMANDS list into one constant table, from which the rows, the enum
 * description and the metadata of a single command are all read.
 */
#include "protocol/types/command.hpp"

#include <array>

namespace app_lib::protocol::types {

namespace {

constexpr std::array command_rows{
#define OVTOOLS_COMMAND_ROW(variant, code, length, name, label) \
  CommandMetaRow{Command::variant, #variant, length, name, label},
    OVTOOLS_COMMANDS(OVTOOLS_COMMAND_ROW)
#undef OVTOOLS_COMMAND_ROW
};

// Adding or removing a command in the list stops the build until this count is changed to match.
static_assert(command_rows.size() == 79);

// A value that is not in the table gets the first row, so callers always receive a valid reference
// but cannot tell the two cases apart.
const CommandMetaRow& row_of(Command c) {
  for (const auto& r : command_rows) {
    if (r.code == c) return r;
  }
  return command_rows.front();
}

}  // namespace

std::span<const CommandMetaRow> command_meta_rows() { return command_rows; }

base::EnumInfo ts_enum_info(Command) {
  base::EnumInfo info{"Command", {}};
  for (const auto& r : command_rows) info.members.push_back({r.variant, static_cast<long long>(r.code)});
  return info;
}

// The Bluetooth row spells its length key `len`; readers accept either.
std::vector<base::MetaPair> ts_enum_meta(Command c) {
  const auto& r = row_of(c);
  return {
      {c == Command::Bluetooth ? "len" : "length", std::string(r.length)},
      {"name", std::string(r.name)},
      {"label", std::string(r.label)},
  };
}

}  // namespace app_lib::protocol::types

namespace app_lib::protocol::types {
OVTOOLS_TS_REGISTER(Command)
}  // namespace app_lib::protocol::types
