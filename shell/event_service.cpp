// The event service: a page's listeners and the events it emits itself.
#include "shell/desktop_services.hpp"

#include <fmt/format.h>

#include "shell/shell_impl.hpp"

namespace app_lib::shell {

// Listeners are filed under the calling window and an id the page supplies, so a page can only
// remove its own, and listening again with the same id replaces the earlier listener.
void add_event_service(ServiceTable& t, Shell& shell) {
  auto event_name = [](const ServiceCall& call) -> std::expected<std::string, std::string> {
    auto e = arg_string(call, "event");
    if (!e) return e;
    if (!valid_event_name(*e))
      return std::unexpected(fmt::format("invalid event name \"{}\": use letters, digits, \"-\", \"/\", \":\" and \"_\"", *e));
    return e;
  };
  // Negative, fractional and string ids are refused here, before the conversion to an unsigned
  // number.
  auto listener_id = [](const ServiceCall& call, std::string_view key) -> std::expected<std::uint64_t, std::string> {
    auto it = call.args.find(key);
    if (it == call.args.end() || !it->is_number_unsigned()) return std::unexpected(invalid_arg(call, key, "expected a listener id"));
    return it->get<std::uint64_t>();
  };
  t.add_sync("event", "listen", [&shell, event_name, listener_id](const ServiceCall& call) -> ServiceResult {
    auto e = event_name(call);
    if (!e) return std::unexpected(e.error());
    auto id = listener_id(call, "handler");
    if (!id) return std::unexpected(id.error());
    shell.core().events->listen(call.window, *id, *e, opt_string(call, "target"));
    return *id;
  });
  // An id that isn't registered is ignored by the hub, so removing a listener twice still answers
  // null.
  t.add_sync("event", "unlisten", [&shell, listener_id](const ServiceCall& call) -> ServiceResult {
    auto id = listener_id(call, "eventId");
    if (!id) return std::unexpected(id.error());
    shell.core().events->unlisten(call.window, *id);
    return nullptr;
  });
  // A missing payload and an explicit null look the same to listeners.
  auto payload = [](const ServiceCall& call) {
    auto it = call.args.find("payload");
    return it == call.args.end() ? Json(nullptr) : *it;
  };
  t.add_sync("event", "emit", [&shell, event_name, payload](const ServiceCall& call) -> ServiceResult {
    auto e = event_name(call);
    if (!e) return std::unexpected(e.error());
    shell.core().events->emit(*e, payload(call));
    return nullptr;
  });
  // A listener with a target of its own hears this only if the two are equal; one without hears it
  // if its window's label is the target. Emitting to "main" reaches a plain listener in window
  // "main", but not one there that asked for "other".
  t.add_sync("event", "emit_to", [&shell, event_name, payload](const ServiceCall& call) -> ServiceResult {
    auto e = event_name(call);
    if (!e) return std::unexpected(e.error());
    auto target = arg_string(call, "target");
    if (!target) return std::unexpected(target.error());
    shell.core().events->emit(*e, payload(call), *target);
    return nullptr;
  });
}

}  // namespace app_lib::shell
