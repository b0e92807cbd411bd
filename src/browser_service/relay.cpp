#include "browser_service/relay.hpp"

#include <shared_mutex>

#include <boost/asio/this_coro.hpp>

#include "browser_service/authorization.hpp"
#include "browser_service/token.hpp"

namespace app_lib::browser_service {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

Response json_answer(const Json& answer) {
  Response res(http::status::ok, 11);
  res.set(http::field::content_type, "application/json");
  res.body() = base::dump_json(answer);  // an answer kept as the page's text goes out as it came
  return res;
}

// The payload of `browser-request`, keys in the order the desktop documents them.
Json bridge_request(const std::string& id, const Session& session, const Call& call) {
  Json request = Json::object();
  request["id"] = id;
  request["session"] = session.token;
  request["method"] = call.method;
  request["args"] = call.args;
  return request;
}

}  // namespace

asio::awaitable<Response> relay_call(std::shared_ptr<Session> session, const http::fields& headers, Call call,
                                     ClientWatch& client) {
  if (!session->running.load()) co_return status_only(http::status::forbidden);
  if (!authorized(session->address, session->token, headers)) co_return status_only(http::status::forbidden);

  std::optional<Permit> permit;
  if (!is_exempt(call)) {
    permit = session->permits.try_take();
    if (!permit) co_return plain_text(http::status::conflict, busy_text);
  }
  const auto limit = wait_limit(call, session->wait_limits);

  const std::string id = make_request_id();
  const auto executor = co_await asio::this_coro::executor;
  auto wait = std::make_shared<AnswerWait>(executor);

  std::optional<std::string> failure;
  auto& shard = session->pending_shard(id);
  {
    // Calls emit side by side under the shared gate; stop takes the gate whole before it drains
    // the map, so no event can reach the desktop after the drain.
    std::shared_lock gate(session->emit_gate);
    {
      std::lock_guard lock(shard.mutex);
      // Stop clears the flag before it drains each shard under its lock: checking it here means
      // no entry can be added after the drain.
      if (!session->running.load()) co_return status_only(http::status::service_unavailable);
      shard.calls.emplace(id, Pending{std::move(permit), ReplySender(wait)});
    }
    // The entry exists before the event goes out, so its answer always finds it.
    if (!session->app.has_window("main")) {
      failure = std::string(main_window_unavailable_text);
    } else {
      session->app.emit_to("main", "browser-request", base::Json(bridge_request(id, *session, call)));
    }
  }
  if (failure) {
    std::lock_guard lock(shard.mutex);
    shard.calls.erase(id);  // returns its permit
    co_return plain_text(http::status::service_unavailable, *failure);
  }

  client.watch(limit, [wait] { wait->client_gone(); }, [wait] { wait->time_out(); });
  const AnswerWait::End end = co_await wait->wait();
  client.unwatch();
  switch (end) {
    case AnswerWait::End::Answered: co_return json_answer(wait->answer());
    case AnswerWait::End::NoAnswer: co_return status_only(http::status::service_unavailable);
    case AnswerWait::End::ClientGone:
    case AnswerWait::End::TimedOut: break;
  }
  // The exchange ends but the entry stays, and with it a non-exempt call's permit: the desktop
  // may still be running the operation (a browser that reloads mid-write has not stopped it), so
  // no second one may start until its late answer arrives, finding nobody waiting, or stop runs.
  co_return status_only(end == AnswerWait::End::TimedOut ? http::status::gateway_timeout : http::status::service_unavailable);
}

void deliver_answer(Session& session, const std::string& id, Json answer) {
  std::optional<Pending> entry;
  {
    auto& shard = session.pending_shard(id);
    std::lock_guard lock(shard.mutex);
    const auto it = shard.calls.find(id);
    if (it == shard.calls.end()) return;
    entry.emplace(std::move(it->second));
    shard.calls.erase(it);
  }
  // Out of the map the entry is this caller's alone; sending outside the lock keeps the hand-over
  // to the waiting call's thread out of the time the connections queue for the lock.
  entry->reply.send(std::move(answer));
  // The permit returns only after the answer is on its way.
  entry.reset();
}

void answer_all_stopped(Session& session) {
  std::array<std::unordered_map<std::string, Pending>, Session::pending_shards> drained;
  for (std::size_t i = 0; i < Session::pending_shards; ++i) {
    std::lock_guard lock(session.pending[i].mutex);
    drained[i].swap(session.pending[i].calls);
    for (auto& [id, entry] : drained[i]) entry.reply.send(stop_answer());
  }
}

}  // namespace app_lib::browser_service
