// The command bridge between the pages and the host: a page's call arrives as a script message
// and goes to the router, its answer goes back as the message's reply, and event batches reach
// the page as the argument of a function call.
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

struct HandedBatch {
  std::shared_ptr<Core> core;
  std::string window;
  std::size_t bytes;
};

void on_batch_run(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HandedBatch> batch(static_cast<HandedBatch*>(data));
  GError* err = nullptr;
  GObjectPtr<JSCValue> v(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err));
  g_clear_error(&err);  // a page that cannot take the event simply misses it
  Shell* shell = batch->core->shell;
  if (Window* w = shell ? shell->window(batch->window) : nullptr) w->events_held.done(batch->bytes);
}

}  // namespace

void Shell::note_script_context(JSCValue* value) {
  JSCContext* c = jsc_value_get_context(value);
  if (c != js_.get()) js_ = ref_object(c);
  js_seen_ = g_get_monotonic_time();
}

void Shell::on_script_context(JSCValue* value, std::uint64_t id) {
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
  const TextArgs text_args = [handler = options_.handler](std::string_view command) {
    return handler ? handler->text_args(command) : std::span<const base::JsonPathPattern>();
  };
  auto parsed = parse_page_message(text.get(), kMaxMessageBytes, text_args);
  text.reset();
  if (!parsed) return refuse(parsed.error());
  auto& [name, args] = *parsed;
  trace_startup("call", name);

  const char* uri = webkit_web_view_get_uri(w.view);
  PageCall call{name, std::move(args), w.label, uri && is_app_uri(uri)};
  router_->route(std::move(call), once_on_main(post, deliver, fmt::format("Command {} gave no reply", name)));
}

void Shell::finish_reply(std::uint64_t id, base::CommandResult result) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Json r = result ? Json{{"ok", true}, {"value", std::move(*result)}} : Json{{"ok", false}, {"error", result.error()}};
  it->second.text = r.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (js_ && g_get_monotonic_time() - js_seen_ < kScriptContextFreshUs) return send_reply(id);

  Window* w = window(it->second.window);
  if (!w || !w->view) {
    pending_.erase(it);  // the page went with its window: nobody waits for the answer
    return;
  }
  base::log::debug(kLogTarget, "Reply {} waits for the current script context", id);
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

void Shell::deliver_events(const std::string& label, std::string batch) {
  Window* w = window(label);
  if (!w || !w->view) return;
  const std::size_t refused = w->events_held.refused_in_a_row();
  if (!w->events_held.admit(batch.size())) {
    if (refused == 0)
      base::log::warn(kLogTarget, "The page of window {} runs no events; further events for it are dropped", label);
    return;
  }
  if (refused > 0) base::log::warn(kLogTarget, "The page of window {} takes events again; {} batches were dropped", label, refused);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  // The web view only reads the arguments and never sinks them: a floating reference would leak
  // every batch, so the arguments are ours to own and release.
  GUniquePtr<GVariant, g_variant_unref> args(g_variant_ref_sink(g_variant_builder_end(&b)));
  static constexpr char kBody[] = "window.__OVTOOLS_INTERNALS__.__deliver(batch);";
  webkit_web_view_call_async_javascript_function(w->view, kBody, -1, args.get(), nullptr, nullptr, nullptr, on_batch_run,
                                                 new HandedBatch{core_, label, batch.size()});
}

}  // namespace app_lib::shell
