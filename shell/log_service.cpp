// The log service: page log records into the host log.
#include "shell/services.hpp"

#include "app/log.hpp"

namespace ovtools::shell {

void add_log_service(ServiceTable& t) {
  t.add_sync("log", "log", [](const ServiceCall& call) -> ServiceResult {
    auto level = call.args.find("level");
    if (level == call.args.end() || !level->is_number_integer() || level->get<int>() < 1 || level->get<int>() > 5)
      return std::unexpected(invalid_arg(call, "level", "expected a level from 1 (trace) to 5 (error)"));
    auto message = arg_string(call, "message");
    if (!message) return std::unexpected(message.error());
    // Page levels count up from trace; the host's count up from error.
    static constexpr log::Level kLevels[] = {log::Level::Trace, log::Level::Debug, log::Level::Info, log::Level::Warn,
                                             log::Level::Error};
    log::write(kLevels[level->get<int>() - 1], "webview:" + opt_string(call, "location").value_or(""), *message);
    return nullptr;
  });
}

}  // namespace ovtools::shell
