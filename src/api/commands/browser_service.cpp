/*
 * Thin entry points to the browser service, plus the batch form that hands it several answers at
 * once. Start, status and a single answer go straight through, while stop also waits for the ended
 * server. The batch runs in two passes: the first checks the whole list and changes nothing, the
 * second splices shared stores into the results that ask for them and completes the calls in list
 * order. A refusal therefore comes before any call is answered.
 */
#include "api/commands/browser_service.hpp"

#include <vector>

#include <fmt/format.h>

namespace app_lib::api {

base::Result<BrowserServiceStatus> start_browser_service(base::AppHandle& app, BrowserService& service) {
  return service.start(app);
}

boost::asio::awaitable<BrowserServiceStatus> stop_browser_service(std::shared_ptr<base::AppHandle>,
                                                                  std::shared_ptr<BrowserService> service) {
  // An empty task means there is nothing to wait for. The status is read after the wait, so it
  // describes the service once the server has ended.
  if (auto task = service->stop()) co_await task->wait();
  co_return service->status();
}

BrowserServiceStatus browser_service_status(BrowserService& service) { return service.status(); }

void complete_browser_request(BrowserService& service, const std::string& id, base::Json result) {
  service.complete(id, std::move(result));
}

namespace {
// Matched byte for byte, because the splice works on text: a space after a comma or another key
// order is refused.
constexpr std::string_view kSharedResultHead = R"({"ok":true,"value":{)";

std::unexpected<base::Error> malformed(std::string text) {
  return base::fail(base::ErrorCode::InvalidArgument, std::move(text));
}
}  // namespace

base::Result<void> complete_browser_requests(BrowserService& service, base::Json answers,
                                             std::optional<base::Json> stores) {
  if (!answers.is_array()) return malformed("Invalid answers: expected a list of {id, result}");
  if (stores && !stores->is_array()) return malformed("Invalid stores: expected a list");
  // Without `stores` the count is 0, so every index is out of range and refused below.
  const std::size_t shared = stores ? stores->size() : 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    // The order matters: the type and presence tests guard the lookups after them.
    if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || !a.contains("result"))
      return malformed(fmt::format("Invalid answer {}: expected {{id, result}}", i));
    if (!a.contains("stores")) continue;
    const auto head = base::as_json_text(a["result"]);
    if (!a["stores"].is_number_unsigned() || a["stores"].get<std::size_t>() >= shared || !head ||
        !head->starts_with(kSharedResultHead))
      return malformed(fmt::format("Invalid answer {}: shared stores need an index into stores and a result "
                                   "written as {}...}}}}",
                                   i, kSharedResultHead));
  }
  std::vector<std::string> shared_texts;
  // Each store is dumped once, however many answers share it.
  for (std::size_t k = 0; k < shared; ++k) shared_texts.push_back(base::dump_json((*stores)[k]));
  for (auto& a : answers) {
    if (a.contains("stores")) {
      const std::string_view result = *base::as_json_text(a["result"]);
      const std::string_view rest = result.substr(kSharedResultHead.size());
      const std::string& part = shared_texts[a["stores"].get<std::size_t>()];
      std::string text;
      // The 16 spare bytes cover the added key with its colon (9) and a possible comma.
      text.reserve(result.size() + part.size() + 16);
      text += kSharedResultHead;
      text += R"("stores":)";
      text += part;
      // The result is a checked object, so the value's closing brace is there to find.
      if (rest[rest.find_first_not_of(" \t\r\n")] != '}') text += ',';
      text += rest;
      // With the store {"a":1}, {"ok":true,"value":{"n":3}} becomes
      // {"ok":true,"value":{"stores":{"a":1},"n":3}}. An empty value gets no comma. The result is
      // replaced only after `rest` has been copied.
      a["result"] = base::json_text(text);
    }
    service.complete(a["id"].get_ref<const std::string&>(), std::move(a["result"]));
  }
  return {};
}

}  // namespace app_lib::api
