// The log service: page log records into the host log.
#include "shell/services.hpp"

#include "base/log.hpp"

namespace app_lib::shell {

void add_log_service(ServiceTable& t) {
  t.add_sync("log", "log", [](const ServiceCall& call) -> ServiceResult {
    auto level = call.args.find("level");
    if (level == call.args.end() || !level->is_number_integer() || level->get<int>() < 1 || level->get<int>() > 5)
      return std::unexpected(invalid_arg(call, "level", "expected a level from 1 (trace) to 5 (error)"));
    auto message = arg_string(call, "message");
    if (!message) return std::unexpected(message.error());
    // Page levels count up from trace; the host's count up from error.
    static constexpr base::log::Level kLevels[] = {base::log::Level::Trace, base::log::Level::Debug, base::log::Level::Info, base::log::Level::Warn,
                                             base::log::Level::Error};
    base::log::write(kLevels[level->get<int>() - 1], "webview:" + opt_string(call, "location").value_or(""), *message);
    return nullptr;
  });
}

}  // namespace app_lib::shell
