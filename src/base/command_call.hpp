#pragma once

// One page call of an application command and its single reply, as the shell hands them to the
// command handler the start-up installs.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json.hpp"

namespace app_lib::base {

// JSON values crossing the bridge keep their key order: status records and relayed browser
// answers are compared as text by their readers.
using CommandJson = Json;

// One page call of an application command, as the shell hands it over.
struct CommandCall {
  std::string name;
  CommandJson args;    // always an object
  std::string window;  // label of the calling window
};

// Success carries the JSON value (null for none); failure carries one plain text.
using CommandResult = std::expected<CommandJson, std::string>;
using CommandReply = std::function<void(CommandResult)>;

// How a refused argument is worded, by the dispatcher and the shell's services alike.
inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}
inline std::string missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // False when the name is none of this handler's commands; the shell then answers
  // "Command <name> not found". When true, reply is called exactly once, from any thread;
  // the shell brings it back to the main thread.
  virtual bool dispatch(CommandCall call, CommandReply reply) = 0;
  // The arguments of this command (paths below its args) that may reach it as their JSON text
  // (base::json_text) instead of a tree. Only a saving: the command takes either form.
  virtual std::span<const JsonPathPattern> text_args(std::string_view) const { return {}; }
};

}  // namespace app_lib::base
