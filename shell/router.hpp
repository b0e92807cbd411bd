#pragma once
// The routing of a page's call to the host's command handler or to a shell service, and the
// once-only reply that carries its answer back to the main thread. The router borrows the
// permission set, the service table and the handler from the shell, which outlives it.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <utility>
#include <string>
#include <string_view>

#include "base/command_call.hpp"
#include "context/permissions.hpp"
#include "shell/service.hpp"

namespace app_lib::shell {

// One call from a page: an application command, or a service operation named
// "plugin:<service>|<op>".
struct PageCall {
  std::string name;
  Json args;  // an object
  std::string window;
  bool local = true;  // from a page of the application itself
};

// Runs fn on the main thread; false once the event loop has ended (fn then never runs).
using PostToMain = std::function<bool(std::function<void()>)>;

// A reply that may be called from any thread and reaches `deliver` exactly once, on the main
// thread: later calls are ignored, and a reply dropped without being called delivers
// `dropped_text` as its error.
base::CommandReply once_on_main(PostToMain post, base::CommandReply deliver, std::string dropped_text);

// Limits on one page message; file writes travel in them.
inline constexpr std::size_t kMaxMessageBytes = 256u << 20;
inline constexpr std::size_t kMaxMessageDepth = 128;

// The arguments of a command that it takes as their JSON text as well (see
// base::CommandHandler::text_args).
using TextArgs = std::function<std::span<const base::JsonPathPattern>(std::string_view command)>;

// Reads one page message, the JSON text {"name": text, "args": object or null}. When the message
// names its command first, as the page's bridge writes it, the command's text arguments are kept
// as their text.
std::expected<std::pair<std::string, Json>, std::string> parse_page_message(std::string_view text,
                                                                            std::size_t max_bytes = kMaxMessageBytes,
                                                                            const TextArgs& text_args = {});

std::string not_found_text(std::string_view name);
std::string not_allowed_text(std::string_view name);

// Sends each call to the application's command handler or to a service. Service operations
// are admitted by the permission set for the calling window; application commands are not
// looked up there at all and are open to every page of the application (never to others).
class Router {
 public:
  Router(const context::PermissionSet& permissions, const ServiceTable& services, base::CommandHandler* handler)
      : permissions_(permissions), services_(services), handler_(handler) {}

  // On the main thread. reply must be a once_on_main reply.
  void route(PageCall call, base::CommandReply reply) const;

 private:
  const context::PermissionSet& permissions_;
  const ServiceTable& services_;
  base::CommandHandler* handler_;
};

}  // namespace app_lib::shell
