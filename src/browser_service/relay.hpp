#pragma once
// The relay of one browser call to the desktop window and back, once the body has become a
// `Call`: running and authorization checks, the one-operation gate, the pending entry, the
// `browser-request` event and the timed wait for the answer.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>

#include "browser_service/call.hpp"
#include "browser_service/response.hpp"
#include "browser_service/session.hpp"

namespace app_lib::browser_service {

// Refusal texts of the relay, each the whole plain-text body of its response.
inline constexpr std::string_view busy_text = "Another browser operation is still running";
inline constexpr std::string_view main_window_unavailable_text = "Main window unavailable";

// How the relay learns, while its call waits, that the client hung up or that the call's wait
// limit has passed; the connection keeps the limit with its own.
class ClientWatch {
 public:
  virtual ~ClientWatch() = default;
  // Until `unwatch`, on the connection's strand: calls `gone` once the client hangs up, or `late`
  // once `limit` has passed, whichever comes first.
  virtual void watch(std::chrono::milliseconds limit, std::function<void()> gone, std::function<void()> late) = 0;
  virtual void unwatch() = 0;
};

// Runs on the connection's strand, where the answer also wakes it; holds no lock while it
// waits. A client that hangs up ends the wait, and the call's entry goes with its permit, as
// nobody is left to read the answer.
boost::asio::awaitable<Response> relay_call(std::shared_ptr<Session> session, const boost::beast::http::fields& headers,
                                            Call call, ClientWatch& client);

// Delivers the desktop's answer to the call with this id; unknown ids are ignored. The caller
// holds the service mutex, so this never races a stop.
void deliver_answer(Session& session, const std::string& id, Json answer);

// Empties the pending map, giving every waiting call the stop answer.
void answer_all_stopped(Session& session);

}  // namespace app_lib::browser_service
