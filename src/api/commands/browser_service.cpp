#include "api/commands/browser_service.hpp"

#include <fmt/format.h>

namespace app_lib::api {

std::expected<BrowserServiceStatus, std::string> start_browser_service(base::AppHandle& app,
                                                                       BrowserService& service) {
  return service.start(app);
}

boost::asio::awaitable<BrowserServiceStatus> stop_browser_service(std::shared_ptr<base::AppHandle>,
                                                                  std::shared_ptr<BrowserService> service) {
  if (auto task = service->stop()) co_await task->wait();
  co_return service->status();
}

BrowserServiceStatus browser_service_status(BrowserService& service) { return service.status(); }

void complete_browser_request(BrowserService& service, const std::string& id, base::Json result) {
  service.complete(id, std::move(result));
}

std::expected<void, std::string> complete_browser_requests(BrowserService& service, base::Json answers) {
  if (!answers.is_array()) return std::unexpected("Invalid answers: expected a list of {id, result}");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || !a.contains("result"))
      return std::unexpected(fmt::format("Invalid answer {}: expected {{id, result}}", i));
  }
  for (auto& a : answers) service.complete(a["id"].get_ref<const std::string&>(), std::move(a["result"]));
  return {};
}

}  // namespace app_lib::api
