#pragma once
// The protocol engine's working records, as the front-end engine uses them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ts_export.hpp"
#include "protocol/types/command.hpp"

namespace app_lib::protocol::types {

// One command with its data: a read request, a write (`is_set`) or a received reply.
struct CommandData {
  Command instr = Command::AnyOrder;
  bool is_set = false;
  std::vector<std::uint8_t> data;
  std::optional<std::string> description;
};
OVTOOLS_TS_CLASS(CommandData, (instr, is_set, data, description))

// One queued exchange awaiting its reply.
struct PendingCommand {
  std::vector<std::uint8_t> buff;
  std::vector<Command> sent_command;
  std::vector<std::string> description;
  std::uint32_t timeout_ms = 0;
  std::uint32_t max_retries = 0;
  std::uint32_t current_retry = 0;
};
OVTOOLS_TS_INTERFACE(PendingCommand, (buff, sent_command, description, timeout_ms, max_retries, current_retry))

struct ErrorInfo {
  std::uint8_t command = 0;
  std::uint8_t error_code = 0;
};
OVTOOLS_TS_CLASS(ErrorInfo, (command, error_code))

struct DeviceState {
  bool is_run = false;
  bool is_busy = false;
  std::uint8_t progress = 0;
  std::vector<ErrorInfo> error;
};
OVTOOLS_TS_CLASS(DeviceState, (is_run, is_busy, progress, error))

}  // namespace app_lib::protocol::types
