#include "api/commands/browser_service.hpp"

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

}  // namespace app_lib::api
