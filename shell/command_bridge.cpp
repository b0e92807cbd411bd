// The command bridge between the pages and the host: a page's call arrives as a script message
// and goes to the router, and its answer goes back as the message's reply. Events reach the page
// as the reply to a poll: a message that is an array of call texts, which the page's bridge keeps
// waiting at the shell and sends again once it has run what the last one brought. So a call
// whose result the page does not wait for, carried by the next poll, crosses once each way with
// the events it answers.
#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/shell_impl.hpp"
#include "shell/startup_trace.hpp"
#include "shell/url_scheme.hpp"

namespace app_lib::shell {

// The engine serialises a reply value with its own shared script context, whichever context made
// the value. A value of another context belongs to another JavaScript heap: serialising it there
// enters its string into the shared heap's string table while the other heap still owns and later
// frees it, so the table keeps a dangling entry that a later equal reply frees a second time (the
// allocator's integrity trap after some thousands of replies). So every reply value is made in
// the context of the last value the engine handed over; when that may be stale, the replies wait
// for a probe (reply_order.hpp).
namespace {

struct ContextProbe {
  std::shared_ptr<Core> core;
  std::string window;
  std::uint64_t probe;
};

void on_context_probe(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ContextProbe> probe(static_cast<ContextProbe*>(data));
  GError* err = nullptr;
  GObjectPtr<JSCValue> v(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err));
  if (Shell* shell = probe->core->shell) shell->on_script_context(v.get(), probe->window, probe->probe);
  g_clear_error(&err);
}

}  // namespace

ReplyOrder::Hooks Shell::reply_hooks() {
  return {
      // At the automation time scale, so that a driven page's context stops counting as fresh as
      // much sooner (a probe too many costs a round trip; one too few, a lost reply).
      .now = [this] { return static_cast<std::int64_t>(static_cast<double>(g_get_monotonic_time()) / time_scale_); },
      .send = [this](std::uint64_t id) { send_reply(id); },
      .probe =
          [this](const std::string& label, std::uint64_t probe) {
            Window* w = window(label);
            if (!w || !w->view) return false;
            webkit_web_view_call_async_javascript_function(w->view, "return 0;", -1, nullptr, nullptr, nullptr, nullptr,
                                                           on_context_probe, new ContextProbe{core_, label, probe});
            return true;
          },
      .drop = [this](std::uint64_t id) { pending_.erase(id); },  // the page went with its window
      .undeliverable =
          [this](std::uint64_t id) {
            auto it = pending_.find(id);
            if (it == pending_.end()) return;
            // The page is gone or broken; an error text needs no script context.
            webkit_script_message_reply_return_error_message(it->second.reply.get(), "The reply could not be delivered");
            pending_.erase(it);
          },
  };
}

void Shell::note_script_context(JSCValue* value) {
  JSCContext* c = jsc_value_get_context(value);
  if (c != js_.get()) js_ = ref_object(c);
  replies_.seen();
}

void Shell::on_script_context(JSCValue* value, const std::string& window, std::uint64_t probe) {
  if (value) note_script_context(value);
  replies_.probed(window, probe, value != nullptr);
}

namespace {

PostToMain post_to(Core* core) {
  return [core](std::function<void()> fn) { return core->main.post(std::move(fn)); };
}

// The call a page message's text names, or why it names none.
std::expected<PageCall, std::string> read_call(JSCValue* value, const Window& w, base::CommandHandler* handler) {
  if (!jsc_value_is_string(value)) return std::unexpected("Malformed call: expected a JSON text");
  GUniquePtr<char, g_free> text(jsc_value_to_string(value));
  const TextArgs text_args = [handler](std::string_view command) {
    return handler ? handler->text_args(command) : std::span<const base::JsonPathPattern>();
  };
  auto parsed = parse_page_message(text.get(), kMaxMessageBytes, text_args);
  text.reset();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto& [name, args] = *parsed;
  trace_startup("call", name);
  const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
  return PageCall{std::move(name), std::move(args), w.label, uri && is_app_uri(uri)};
}

}  // namespace

void Shell::on_page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  note_script_context(value);
  const std::uint64_t id = next_reply_++;
  PendingReply& entry = pending_[id];
  entry.reply.reset(webkit_script_message_reply_ref(reply));
  entry.window = w.label;
  if (jsc_value_is_array(value)) return on_page_poll(w, value, id);

  auto deliver = [core = core_.get(), id](base::CommandResult r) {
    if (core->shell) core->shell->finish_reply(id, std::move(r));
  };
  auto call = read_call(value, w, options_.handler);
  if (!call) return once_on_main(post_to(core_.get()), deliver, {})(std::unexpected(std::move(call.error())));
  const std::string dropped = fmt::format("Command {} gave no reply", call->name);
  router_->route(std::move(*call), once_on_main(post_to(core_.get()), deliver, dropped));
}

void Shell::on_page_poll(Window& w, JSCValue* calls, std::uint64_t id) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_app_uri(uri)) return finish_reply(id, std::unexpected("Events go to the application's pages only"));
  Window::Deliveries& d = w.deliveries;
  // The page sends a poll once it has run what an earlier one brought.
  if (!d.handed_bytes.empty()) {
    w.events_held.done(d.handed_bytes.front());
    d.handed_bytes.pop_front();
  }
  // The carried calls run in their order, as if each had come alone; only a failure is answered.
  GObjectPtr<JSCValue> length(jsc_value_object_get_property(calls, "length"));
  const std::int32_t count = length ? jsc_value_to_int32(length.get()) : 0;
  for (std::int32_t i = 0; i < count; ++i) {
    GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(calls, static_cast<guint>(i)));
    auto call = read_call(item.get(), w, options_.handler);
    if (!call) {
      carried_failure(w.label, "(unreadable call)", call.error());
      continue;
    }
    std::string name = call->name;
    auto failed = [core = core_.get(), label = w.label, name](base::CommandResult r) {
      if (!r && core->shell) core->shell->carried_failure(label, name, r.error());
    };
    router_->route(std::move(*call), once_on_main(post_to(core_.get()), failed, fmt::format("Command {} gave no reply", name)));
  }
  Window* still = window(w.label);
  if (!still || !still->view) return finish_reply(id, std::unexpected("The window closed"));
  // One more than the page keeps waiting is refused (a page that lost count then polls less,
  // where an answer would bring yet another poll).
  if (still->deliveries.polls.size() >= kWaitingPolls) return finish_reply(id, std::unexpected("Too many event polls"));
  still->deliveries.polls.push_back(id);
  answer_poll(*still);
}

void Shell::carried_failure(const std::string& label, const std::string& name, const std::string& error) {
  Window* w = window(label);
  if (!w || !w->view) return;
  std::string& failures = w->deliveries.failures;
  if (!failures.empty()) failures += ',';
  failures += Json{{"name", name}, {"error", error}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  answer_poll(*w);
}

void Shell::answer_poll(Window& w) {
  Window::Deliveries& d = w.deliveries;
  while (!d.polls.empty() && (!d.events.empty() || !d.failures.empty())) {
    PollAnswer answer = take_poll_answer(d.events, d.failures);
    d.failures.clear();
    d.handed_bytes.push_back(answer.bytes);
    const std::uint64_t id = d.polls.front();
    d.polls.pop_front();
    reply_text(id, std::move(answer.text));
  }
}

void Shell::forget_page(Window& w, const char* poll_error) {
  core_->events->forget(w.label);
  w.events_held.forget();
  Window::Deliveries& d = w.deliveries;
  for (std::uint64_t id : d.polls) {
    auto it = pending_.find(id);
    if (it == pending_.end()) continue;
    if (poll_error) webkit_script_message_reply_return_error_message(it->second.reply.get(), poll_error);
    pending_.erase(it);
  }
  d = {};
}

void Shell::finish_reply(std::uint64_t id, base::CommandResult result) {
  Json r = result ? Json{{"ok", true}, {"value", std::move(*result)}} : Json{{"ok", false}, {"error", result.error()}};
  reply_text(id, r.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Shell::reply_text(std::uint64_t id, std::string text) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  it->second.text = std::move(text);
  const std::string window = it->second.window;  // the entry may be gone once ready returns
  if (replies_.ready(id, window)) base::log::debug(kLogTarget, "Reply {} waits for the current script context", id);
}

void Shell::send_reply(std::uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  PendingReply p = std::move(it->second);
  pending_.erase(it);
  GObjectPtr<JSCValue> v(jsc_value_new_string(js_.get(), p.text->c_str()));
  webkit_script_message_reply_return_value(p.reply.get(), v.get());
}

void Shell::deliver_events(const std::string& label, std::string batch) {
  Window* w = window(label);
  if (!w || !w->view) return;
  const std::size_t refused = w->events_held.refused_in_a_row();
  // A page that falls behind keeps the newest events: the batches still waiting at the shell go,
  // oldest first, to make room. Only what was handed to a page that runs none is out of reach;
  // past that, new batches are refused.
  Window::Deliveries& d = w->deliveries;
  std::size_t dropped = 0;
  bool admitted = w->events_held.admit(batch.size());
  while (!admitted && !d.events.empty()) {
    w->events_held.done(d.events.front().size());
    d.events.pop_front();
    ++dropped;
    admitted = w->events_held.admit(batch.size());
  }
  if (dropped > 0)
    base::log::warn(kLogTarget, "The page of window {} falls behind; its {} oldest waiting batches were dropped", label, dropped);
  if (!admitted) {
    if (refused == 0)
      base::log::warn(kLogTarget, "The page of window {} runs no events; further events for it are dropped", label);
    return;
  }
  if (refused > 0 && dropped == 0)
    base::log::warn(kLogTarget, "The page of window {} takes events again; {} batches were dropped", label, refused);
  // The batch is a JSON array; it waits as it came with those already waiting.
  if (batch.size() > 2) d.events.push_back(std::move(batch));
  else w->events_held.done(batch.size());
  answer_poll(*w);
}

}  // namespace app_lib::shell
