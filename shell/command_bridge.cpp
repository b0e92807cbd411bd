// The command bridge between the pages and the host: a page's call arrives as a script message
// and goes to the router, its answer goes back as the message's reply. Events go back the same
// way: the page keeps one message waiting for them, which the shell answers with every event
// queued for the page; the page then sends the next one at once. A reply costs the engine far
// less than a script run, and while the page is busy its events gather into one batch.
#include <fmt/format.h>

#include <utility>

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
// the context of the last value the engine handed over. The engine drops that context after 10 s
// without use and makes a new one when next asked, so it is certainly still current for a while
// after it was last seen; past that, a cheap script run in the page shows the current one first.
namespace {
constexpr gint64 kScriptContextFreshUs = 5 * G_USEC_PER_SEC;

struct ContextProbe {
  std::shared_ptr<Core> core;
  std::uint64_t id;
};

void on_context_probe(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ContextProbe> probe(static_cast<ContextProbe*>(data));
  GError* err = nullptr;
  GObjectPtr<JSCValue> v(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err));
  if (Shell* shell = probe->core->shell) shell->on_script_context(v.get(), probe->id);
  g_clear_error(&err);
}

// The page's message that waits for its next events; its reply is a JSON array of events.
constexpr std::string_view kNextEvents = "plugin:event|next";

}  // namespace

void Shell::note_script_context(JSCValue* value) {
  JSCContext* c = jsc_value_get_context(value);
  if (c != js_.get()) js_ = ref_object(c);
  js_seen_ = g_get_monotonic_time();
}

void Shell::on_script_context(JSCValue* value, std::uint64_t id) {
  if (probes_in_flight_ > 0) --probes_in_flight_;
  if (value) note_script_context(value);
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  if (!value) {
    // The page is gone or broken; an error text needs no script context.
    webkit_script_message_reply_return_error_message(it->second.reply.get(), "The reply could not be delivered");
    pending_.erase(it);
    return;
  }
  send_reply(id);
}

void Shell::on_page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  note_script_context(value);
  const std::uint64_t id = next_reply_++;
  PendingReply& entry = pending_[id];
  entry.reply.reset(webkit_script_message_reply_ref(reply));
  entry.window = w.label;
  auto post = [core = core_.get()](std::function<void()> fn) { return core->main.post(std::move(fn)); };
  auto deliver = [core = core_.get(), id](base::CommandResult r) {
    if (core->shell) core->shell->finish_reply(id, std::move(r));
  };
  auto refuse = [&](std::string text) { once_on_main(post, deliver, {})(std::unexpected(std::move(text))); };

  if (!jsc_value_is_string(value)) return refuse("Malformed call: expected a JSON text");
  GUniquePtr<char, g_free> text(jsc_value_to_string(value));
  auto parsed = parse_page_message(text.get());
  text.reset();
  if (!parsed) return refuse(parsed.error());
  auto& [name, args] = *parsed;
  const char* uri = webkit_web_view_get_uri(w.view);
  if (name == kNextEvents) {
    // Only a page that may listen receives events.
    if (!router_->admits("event", "listen", w.label, uri && is_app_uri(uri))) return refuse(not_allowed_text(name));
    return take_events(w.label, id);
  }
  trace_startup("call", name);

  PageCall call{name, std::move(args), w.label, uri && is_app_uri(uri)};
  router_->route(std::move(call), once_on_main(post, deliver, fmt::format("Command {} gave no reply", name)));
}

void Shell::finish_reply(std::uint64_t id, base::CommandResult result) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Json r = result ? Json{{"ok", true}, {"value", std::move(*result)}} : Json{{"ok", false}, {"error", result.error()}};
  it->second.text = r.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Events emitted before the command ended reach the page before its reply.
  if (auto pump = pumps_.find(it->second.window); pump != pumps_.end() && !pump->second.waiting.empty())
    return pump->second.replies_after.push_back(id);
  answer(id);
}

void Shell::answer(std::uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  // While a reply waits for a probe, later ones wait behind it (the probes end in order), so
  // that a context seen meanwhile cannot let a later reply overtake it.
  if (js_ && probes_in_flight_ == 0 && g_get_monotonic_time() - js_seen_ < kScriptContextFreshUs) return send_reply(id);

  Window* w = window(it->second.window);
  if (!w || !w->view) {
    pending_.erase(it);  // the page went with its window: nobody waits for the answer
    return;
  }
  base::log::debug(kLogTarget, "Reply {} waits for the current script context", id);
  ++probes_in_flight_;
  webkit_web_view_call_async_javascript_function(w->view, "return 0;", -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_context_probe, new ContextProbe{core_, id});
}

void Shell::send_reply(std::uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  PendingReply p = std::move(it->second);
  pending_.erase(it);
  GObjectPtr<JSCValue> v(jsc_value_new_string(js_.get(), p.text->c_str()));
  webkit_script_message_reply_return_value(p.reply.get(), v.get());
}

void Shell::reply_with(std::uint64_t id, std::string text) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  it->second.text = std::move(text);
  answer(id);
}

void Shell::take_events(const std::string& label, std::uint64_t id) {
  EventPump& pump = pumps_[label];
  if (pump.held) {
    // A page sends one message at a time; should a second come, the first goes back empty.
    reply_with(*std::exchange(pump.held, std::nullopt), "[]");
  }
  if (pump.waiting.empty()) {
    pump.held = id;
    return;
  }
  reply_with(id, std::exchange(pump.waiting, {}) + ']');
  for (const std::uint64_t reply : std::exchange(pump.replies_after, {})) answer(reply);
}

void Shell::deliver_events(const std::string& label, std::string batch) {
  Window* w = window(label);
  if (!w || !w->view) return;
  EventPump& pump = pumps_[label];
  if (pump.held && pump.waiting.empty()) return reply_with(*std::exchange(pump.held, std::nullopt), std::move(batch));
  // The batch is "[e1,e2,...]": append its events to those already waiting.
  if (pump.waiting.empty()) {
    batch.pop_back();
    pump.waiting = std::move(batch);
  } else {
    pump.waiting += ',';
    pump.waiting.append(batch, 1, batch.size() - 2);
  }
}

void Shell::drop_event_pump(const std::string& label) {
  auto it = pumps_.find(label);
  if (it == pumps_.end()) return;
  EventPump pump = std::move(it->second);
  pumps_.erase(it);
  if (pump.held) {
    if (auto p = pending_.find(*pump.held); p != pending_.end()) {
      // An error needs no script context; the page that waited is gone or going.
      webkit_script_message_reply_return_error_message(p->second.reply.get(), "The page was replaced");
      pending_.erase(p);
    }
  }
  for (const std::uint64_t reply : pump.replies_after) answer(reply);
}

}  // namespace app_lib::shell
