/*
 * Takes a page's message from its JSON text to a single answer. parse_page_message applies the
 * limits and the expected shape and yields the name and arguments; Router::route then passes a
 * plain name to the application's handler and a "plugin:" name to a service, if the permission set
 * admits it. Refusals and standard exceptions become error replies. Some paths in route can answer
 * a second time, so it relies on a reply from once_on_main, which lets the first answer through
 * and posts it to the main thread.
 */
#include "shell/router.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "base/bounded_json.hpp"

namespace app_lib::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The first call of finish moves deliver out, so nothing may use it afterwards; the done flag
// ensures that.
struct OnceState {
  PostToMain post;
  base::CommandReply deliver;
  std::string dropped_text;
  std::atomic<bool> done{false};

  void finish(base::CommandResult result) {
    // The exchange sets the flag and reads its old value in one step, so when two threads answer
    // at the same time, one of them gets past this line.
    if (done.exchange(true)) return;
    // The loop may be gone already; then there is nobody left to answer.
    post([deliver = std::move(deliver), result = std::move(result)]() mutable { deliver(std::move(result)); });
  }
};

// Shared by every copy of one reply; when the last copy goes away unanswered, the page still
// gets its one answer.
struct OnceToken {
  explicit OnceToken(std::shared_ptr<OnceState> s) : state(std::move(s)) {}
  // A copied token would run the destructor while other copies of the reply could still answer,
  // and so send the dropped text too early. Sharing goes through the shared_ptr in once_on_main
  // instead.
  OnceToken(const OnceToken&) = delete;
  OnceToken& operator=(const OnceToken&) = delete;
  std::shared_ptr<OnceState> state;
  // Runs on whichever thread lets go of the last copy; finish posts the error, so it still arrives
  // on the main thread.
  ~OnceToken() {
    if (state && !state->done) state->finish(std::unexpected(state->dropped_text));
  }
};

// The command's name when the text begins with it, as the bridge writes every message.
std::optional<std::string_view> leading_name(std::string_view text) {
  constexpr std::string_view head = R"({"name":")";
  if (!text.starts_with(head)) return std::nullopt;
  text.remove_prefix(head.size());
  // The search stops at a quote or a backslash. A backslash means an escaped name, whose raw text
  // differs from the parsed one, so it counts as no leading name.
  const auto end = text.find_first_of("\\\"");
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
  return text.substr(0, end);
}

}  // namespace

std::expected<std::pair<std::string, Json>, std::string> parse_page_message(std::string_view text, std::size_t max_bytes,
                                                                            const TextArgs& text_args) {
  std::vector<base::JsonPathPattern> keep;
  if (const auto name = text_args ? leading_name(text) : std::nullopt) {
    for (const auto& path : text_args(*name)) {
      // The handler's paths start inside the arguments, while the parser sees the whole message:
      // answers, *, result becomes args, answers, *, result.
      base::JsonPathPattern& at = keep.emplace_back();
      at.reserve(path.size() + 1);
      at.push_back("args");
      at.insert(at.end(), path.begin(), path.end());
    }
  }
  auto parsed = base::parse_bounded_json(text, {max_bytes, kMaxMessageDepth}, keep);
  if (!parsed) {
    switch (parsed.error().kind) {
      case base::JsonRefusal::Kind::TooLarge: return std::unexpected("Call refused: " + parsed.error().detail);
      case base::JsonRefusal::Kind::TooDeep:
        return std::unexpected(fmt::format("Call refused: nested deeper than {} levels", kMaxMessageDepth));
      case base::JsonRefusal::Kind::Malformed: break;
    }
    return std::unexpected(std::string("Malformed call: not a JSON text"));
  }
  Json message = std::move(parsed->value);
  auto name = message.is_object() ? message.find("name") : message.end();
  if (!message.is_object() || name == message.end() || !name->is_string())
    return std::unexpected(std::string("Malformed call: expected {name, args}"));
  // A second "name" would hand text arguments kept for the first command to another.
  if (!keep.empty() && name->get_ref<const std::string&>() != *leading_name(text))
    return std::unexpected(std::string("Malformed call: expected {name, args}"));
  auto args = message.find("args");
  // Absent and null arguments both become an empty object. A value of another type, such as an
  // array, passes here and is refused by route.
  return std::pair{name->get<std::string>(), args == message.end() || args->is_null() ? Json::object() : std::move(*args)};
}

base::CommandReply once_on_main(PostToMain post, base::CommandReply deliver, std::string dropped_text) {
  auto state = std::make_shared<OnceState>();
  state->post = std::move(post);
  state->deliver = std::move(deliver);
  state->dropped_text = std::move(dropped_text);
  // Copies of the returned function share this one token, so its destructor runs when the last of
  // them is gone.
  auto token = std::make_shared<OnceToken>(std::move(state));
  return [token](base::CommandResult result) { token->state->finish(std::move(result)); };
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }
std::string not_allowed_text(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

void Router::route(PageCall call, base::CommandReply reply) const {
  if (!call.args.is_object()) {
    reply(std::unexpected(fmt::format("invalid args for command `{}`: expected a JSON object", call.name)));
    return;
  }

  if (!call.name.starts_with(kPluginPrefix)) {
    // Open to every page of the application, and to no other page.
    if (!call.local) {
      reply(std::unexpected(not_allowed_text(call.name)));
      return;
    }
    if (!handler_) {
      reply(std::unexpected(not_found_text(call.name)));
      return;
    }
    std::string name = call.name;
    try {
      // The handler gets its own copy of reply. If it answers and then returns false or throws,
      // the error sent here is a second answer, which the once-only reply ignores.
      if (!handler_->dispatch(base::CommandCall{call.name, std::move(call.args), call.window}, reply))
        reply(std::unexpected(not_found_text(name)));
    } catch (const std::exception& e) {
      reply(std::unexpected(fmt::format("Command {} failed: {}", name, e.what())));
    }
    return;
  }

  std::string_view rest = std::string_view(call.name).substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  // Both halves must have text: "plugin:fs", "plugin:|x" and "plugin:fs|" are all answered as not
  // found.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    reply(std::unexpected(not_found_text(call.name)));
    return;
  }
  // Service and operation are copied out because rest points into call.name, which is moved away
  // below.
  std::string service(rest.substr(0, bar));
  std::string op(rest.substr(bar + 1));
  const ServiceFn* fn = services_.find(service, op);
  auto admission = permissions_.admit(service, op, call.window, call.local);
  if (!fn) {
    // Granted or not, an operation no registered service offers does not exist.
    reply(std::unexpected(not_found_text(call.name)));
    return;
  }
  if (!admission) {
    reply(std::unexpected(not_allowed_text(call.name)));
    return;
  }
  // The error text needs its own copy of the name, since call.name is moved into the service call
  // before the service can throw.
  std::string name = call.name;
  try {
    (*fn)(ServiceCall{std::move(call.name), std::move(service), std::move(op), std::move(call.args),
                      std::move(call.window), std::move(*admission)},
          reply);
  } catch (const std::exception& e) {
    reply(std::unexpected(fmt::format("Command {} failed: {}", name, e.what())));
  }
}

}  // namespace app_lib::shell
