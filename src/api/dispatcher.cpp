#include "api/dispatcher.hpp"

#include <atomic>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>

#include "api/log_target.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/spawn.hpp"

namespace app_lib::api {

std::string json_error_detail(const char* what) {
  std::string_view w(what);
  if (w.starts_with("[json.exception.")) {
    const auto end = w.find("] ");
    if (end != std::string_view::npos) w.remove_prefix(end + 2);
  }
  return std::string(w);
}

const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string page_text(std::string_view command, base::Error error) {
  base::log::warn(kLogTarget, "command {} failed [{}]: {}", command, base::code_name(error.code),
                  error.detail.empty() ? error.text : error.detail);
  return std::move(error.text);
}

namespace {

// The shell's reply channel, guarded so that it is called exactly once.
class OnceReply {
 public:
  explicit OnceReply(base::CommandReply reply) : state_(std::make_shared<State>(std::move(reply))) {}
  void operator()(CommandResult r) const {
    if (!state_->done.exchange(true)) state_->reply(std::move(r));
  }

 private:
  struct State {
    explicit State(base::CommandReply r) : reply(std::move(r)) {}
    base::CommandReply reply;
    std::atomic<bool> done = false;
  };
  std::shared_ptr<State> state_;
};

// A body that throws has a fault; the page still gets an answer instead of waiting forever.
CommandResult failed(std::string_view command, std::string_view what) {
  base::log::error(kLogTarget, "command {} failed: {}", command, what);
  return std::unexpected(fmt::format("command {} failed: {}", command, what));
}

}  // namespace

InvokeDispatcher::InvokeDispatcher(ManagedState state, std::span<const CommandRow> table) : state_(std::move(state)) {
  for (const CommandRow& row : table) {
    // Two rows with one name would make the second unreachable: a build fault, found at start.
    if (!rows_.emplace(row.name, &row).second) std::abort();
  }
}

std::span<const base::JsonPathPattern> InvokeDispatcher::text_args(std::string_view command) const {
  const auto it = rows_.find(command);
  if (it == rows_.end()) return {};
  return it->second->text_args;
}

bool InvokeDispatcher::dispatch(base::CommandCall call, base::CommandReply reply) {
  const auto it = rows_.find(std::string_view(call.name));
  if (it == rows_.end()) return false;
  const CommandRow& row = *it->second;
  OnceReply once(std::move(reply));

  if (row.mode == RunMode::InPlace) {
    CommandResult result;
    try {
      result = row.run_now(CallScope{call.name, call.args, state_});
    } catch (const std::exception& e) {
      result = failed(call.name, e.what());
    }
    once(std::move(result));
    return true;
  }

  auto work = row.run_task(call.name, std::move(call.args), state_);
  // Not detached: the completion is the reply, and a body that throws still answers. Each task
  // runs on a strand of its own.
  boost::asio::co_spawn(state_.services->runtime.strand(), std::move(work),
                        [once, name = std::move(call.name)](std::exception_ptr error, CommandResult result) {
                          if (error) result = failed(name, base::describe_exception(error));
                          once(std::move(result));
                        });
  return true;
}

}  // namespace app_lib::api
