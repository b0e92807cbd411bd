// Throughput of the browser call relay: "state" calls per second on one keep-alive connection and
// on 16, against the in-process service with a desktop that answers at once. The router's own
// refusal of GET /api/call (no relay, no desktop) is measured the same way as the reference.
//
//   relay_bench [seconds per figure, default 2]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "base/runtime.hpp"
#include "base/testing/run.hpp"
#include "browser_service/browser_service.hpp"
#include "browser_service/test_support.hpp"
#include "context/asset_table.hpp"

namespace {

using namespace app_lib;
using namespace app_lib::browser_service;
namespace http = boost::beast::http;

// Answers every `browser-request` as soon as it is emitted, the way the shell delivers events:
// asynchronously, on another thread.
class InstantDesktop : public browser_service::testing::FakeDesktop {
 public:
  void emit_to(std::string_view, std::string_view event, const base::Json& payload) override {
    if (event != "browser-request") return;
    boost::asio::post(base::shared_runtime(), [this, id = payload.at("id").get<std::string>()] {
      service->complete(id, answer);
    });
  }
  BrowserService* service = nullptr;
  const Json answer = Json::parse(R"({"ok":true,"value":{"stores":{},"events":[],"eventCursor":0,"revision":1}})");
};

struct Figure {
  double per_second;
  std::size_t failures;
};

Figure measure(const testing::ServiceUrl& url, std::size_t connections, const testing::HttpRequest& request,
               http::status expected, std::chrono::duration<double> length) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<std::size_t> done{0}, failures{0};
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < connections; ++i) {
    clients.emplace_back([&] {
      testing::HttpClient client(url.port);
      while (!go.load()) std::this_thread::yield();
      std::size_t mine = 0;
      while (!stop.load()) {
        try {
          if (client.send(request).result() != expected) failures.fetch_add(1);
        } catch (...) {
          failures.fetch_add(1);
          return;
        }
        ++mine;
      }
      done.fetch_add(mine);
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(length);
  stop = true;
  for (auto& c : clients) c.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {static_cast<double>(done.load()) / took.count(), failures.load()};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::chrono::duration<double> length(seconds > 0 ? seconds : 2.0);

  BrowserService service(context::app_assets());  // the front end embedded in this build
  InstantDesktop desktop;
  desktop.service = &service;
  const auto status = service.start(desktop);
  if (!status) {
    std::fprintf(stderr, "start failed: %s\n", status.error().c_str());
    return 1;
  }
  const auto url = *testing::parse_url(*status->url);

  testing::HttpRequest state(http::verb::post, "/api/call", 11);
  state.set(http::field::host, url.address);
  state.set(http::field::content_type, "application/json");
  state.set(http::field::authorization, "Bearer " + url.token);
  state.body() = R"({"method":"state","args":{"cursor":0}})";
  state.prepare_payload();

  testing::HttpRequest refused(http::verb::get, "/api/call", 11);
  refused.set(http::field::host, url.address);

  std::printf("browser call relay, %u runtime threads, %.1f s per figure\n", std::max(4u, std::thread::hardware_concurrency()),
              length.count());
  std::printf("%-34s %12s %10s %9s\n", "case", "requests/s", "reference", "ratio");
  for (const std::size_t connections : {1u, 16u}) {
    const Figure reference = measure(url, connections, refused, http::status::method_not_allowed, length);
    const Figure relayed = measure(url, connections, state, http::status::ok, length);
    char name[64];
    std::snprintf(name, sizeof name, "\"state\", %zu keep-alive connection%s", connections, connections == 1 ? "" : "s");
    std::printf("%-34s %12.0f %10.0f %9.2f\n", name, relayed.per_second, reference.per_second,
                relayed.per_second / reference.per_second);
    if (relayed.failures + reference.failures)
      std::printf("  failures: relayed %zu, reference %zu\n", relayed.failures, reference.failures);
  }
  if (auto task = service.stop()) base::testing::run_to_completion(task->wait());
  return 0;
}
