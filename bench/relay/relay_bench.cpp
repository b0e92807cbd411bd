// Throughput of the browser call relay: "state" calls per second on one keep-alive connection and
// on 16, beside a reference server built on cpp-httplib that makes the same token check and JSON
// parse and answers at once. Both are measured with the same client, alternately, in one run.
//
//   relay_bench [seconds per figure, default 2]
//       the in-process service with a stand-in desktop: one event loop that answers every
//       `browser-request` it finds queued at once
//   relay_bench --url http://127.0.0.1:<port>/#<token> [--cpu <pid>,<pid>...] [seconds]
//       a running program's service (bench/desktop/relay.run.ts starts one whose page answers);
//       with --cpu, also the processor time those processes (all their threads, and their main
//       threads alone) spent per relayed call, which this machine's wake-up latency moves less
//       than the rate
//   relay_bench --url ... --load <connections> [seconds]
//       only loads that service on that many connections and prints its rate, for a profiler
//       watching the program meanwhile (bench/desktop/relay.profile.ts)
#include <httplib.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/runtime.hpp"
#include "base/testing/run.hpp"
#include "browser_service/authorization.hpp"
#include "browser_service/browser_service.hpp"
#include "browser_service/call.hpp"
#include "browser_service/test_support.hpp"
#include "context/asset_table.hpp"
#include "process_cpu.hpp"

namespace {

using namespace app_lib;
using namespace app_lib::browser_service;
namespace http = boost::beast::http;

const char* const kAnswer = R"({"ok":true,"value":{"stores":{},"events":[],"eventCursor":0,"revision":1}})";

// The desktop as the program has it: one thread, the window's event loop, that takes every
// request queued since it last looked and answers each at once. Requests are queued the way the
// shell's event hub queues events, waking the loop only when it has nothing queued yet.
class LoopDesktop : public browser_service::testing::FakeDesktop {
 public:
  LoopDesktop() : thread_([this] { loop_.run(); }) {}
  ~LoopDesktop() override {
    work_.reset();
    thread_.join();
  }

  void emit_to(std::string_view, std::string_view event, const base::Json& payload) override {
    if (event != "browser-request") return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(payload.at("id").get<std::string>());
      wake = !scheduled_;
      scheduled_ = true;
    }
    if (wake) boost::asio::post(loop_, [this] { drain(); });
  }
  BrowserService* service = nullptr;

 private:
  void drain() {
    std::vector<std::string> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queued_);
      scheduled_ = false;
    }
    for (const auto& id : batch) service->complete(id, answer_);
  }

  // As the program's page answers reach the relay: the text the page wrote, kept as it came.
  const Json answer_ = base::json_text(kAnswer);
  boost::asio::io_context loop_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{loop_.get_executor()};
  std::mutex mutex_;
  std::vector<std::string> queued_;
  bool scheduled_ = false;
  std::thread thread_;
};

// A plain HTTP server doing what the relay does before and after the desktop: the content type,
// the Host and bearer token check, the body read as a `Call`, and a JSON answer.
class ReferenceServer {
 public:
  ReferenceServer() {
    server_.Post("/api/call", [this](const httplib::Request& req, httplib::Response& res) {
      if (!is_json_content_type(req.get_header_value("Content-Type"))) {
        res.status = 415;
        return;
      }
      if (req.get_header_value("Host") != address_ ||
          !same_secret(req.get_header_value("Authorization"), "Bearer " + token_)) {
        res.status = 403;
        return;
      }
      auto call = read_call(req.body);
      if (!call) {
        res.status = 422;
        return;
      }
      res.set_content(kAnswer, "application/json");
    });
    // Keep-alive as long as the relay's: by default the library closes after five requests.
    server_.set_keep_alive_max_count(std::numeric_limits<int>::max());
    server_.set_keep_alive_timeout(15);
    // Like the relay's connections: the library writes header and body apart, and Nagle would
    // hold the body back for the client's delayed acknowledgement.
    server_.set_socket_options([](socket_t sock) {
      const int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    address_ = "127.0.0.1:" + std::to_string(port_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReferenceServer() {
    server_.stop();
    thread_.join();
  }
  testing::ServiceUrl url() const { return {address_, static_cast<std::uint16_t>(port_), token_}; }

 private:
  httplib::Server server_;
  const std::string token_ = "0123456789abcdef0123456789abcdef";
  int port_ = 0;
  std::string address_;
  std::thread thread_;
};

struct Figure {
  double per_second;
  std::size_t failures;
  std::size_t calls = 0;
};

std::vector<int> watched;  // --cpu

testing::HttpRequest state_call(const testing::ServiceUrl& url) {
  testing::HttpRequest state(http::verb::post, "/api/call", 11);
  state.set(http::field::host, url.address);
  state.set(http::field::content_type, "application/json");
  state.set(http::field::authorization, "Bearer " + url.token);
  state.body() = R"({"method":"state","args":{"cursor":0}})";
  state.prepare_payload();
  return state;
}

Figure measure(const testing::ServiceUrl& url, std::size_t connections, std::chrono::duration<double> length) {
  const auto request = state_call(url);
  std::atomic<bool> go{false}, stop{false};
  std::atomic<std::size_t> done{0}, failures{0};
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < connections; ++i) {
    clients.emplace_back([&] {
      std::size_t mine = 0;
      try {
        testing::HttpClient client(url.port);
        while (!go.load()) std::this_thread::yield();
        while (!stop.load()) {
          if (client.send(request).result() != http::status::ok) failures.fetch_add(1);
          ++mine;
        }
      } catch (...) {
        failures.fetch_add(1);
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
  return {static_cast<double>(done.load()) / took.count(), failures.load(), done.load()};
}

// Figures taken in rounds, the two servers alternately, so that a burst of load elsewhere on
// the machine weighs on both; the median of the rounds is reported.
void compare(const char* what, const testing::ServiceUrl& relay, const testing::ServiceUrl& reference,
             std::chrono::duration<double> length) {
  constexpr int rounds = 3;
  for (const std::size_t connections : {1u, 16u}) {
    std::vector<double> relayed, plain, ratios;
    std::size_t failures = 0, calls = 0;
    bench::CpuSpent spent(watched.size());
    for (int r = 0; r < rounds; ++r) {
      const auto before = bench::cpu_time(watched);
      const Figure a = measure(relay, connections, length / rounds);
      spent.add(before, bench::cpu_time(watched));
      calls += a.calls;
      const Figure b = measure(reference, connections, length / rounds);
      relayed.push_back(a.per_second);
      plain.push_back(b.per_second);
      ratios.push_back(b.per_second > 0 ? a.per_second / b.per_second : 0);
      failures += a.failures + b.failures;
    }
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    char name[80];
    std::snprintf(name, sizeof name, "%s, %zu connection%s", what, connections, connections == 1 ? "" : "s");
    std::printf("%-40s %12.0f %10.0f %9.2f\n", name, median(relayed), median(plain), median(ratios));
    if (!watched.empty() && calls > 0) {
      std::printf("  processor time per call: %.1f us in all threads; main threads:", spent.all_ns / 1e3 / calls);
      for (std::size_t i = 0; i < watched.size(); ++i) std::printf(" %d %.1f us", watched[i], spent.main_ns[i] / 1e3 / calls);
      std::printf("\n");
    }
    if (failures) std::printf("  failures: %zu\n", failures);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* url_text = nullptr;
  double seconds = 2.0;
  std::size_t load = 0;  // --load
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--url") == 0 && i + 1 < argc) {
      url_text = argv[++i];
    } else if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
      watched = bench::parse_pids(argv[++i]);
    } else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) {
      load = static_cast<std::size_t>(std::atoi(argv[++i]));
    } else
      seconds = std::atof(argv[i]);
  }
  const std::chrono::duration<double> length(seconds > 0 ? seconds : 2.0);

  if (url_text && load > 0) {
    const auto url = testing::parse_url(url_text);
    if (!url) {
      std::fprintf(stderr, "not a service address: %s\n", url_text);
      return 2;
    }
    const Figure f = measure(*url, load, length);
    std::printf("%zu connection%s: %.0f requests/s, %zu calls, %zu failures\n", load, load == 1 ? "" : "s", f.per_second,
                f.calls, f.failures);
    return f.failures ? 1 : 0;
  }

  ReferenceServer reference;
  std::printf("browser call relay: \"state\" calls on keep-alive connections, %.1f s per figure, %u cores\n",
              length.count(), std::thread::hardware_concurrency());
  std::printf("%-40s %12s %10s %9s\n", "case", "requests/s", "reference", "ratio");

  if (url_text) {
    const auto url = testing::parse_url(url_text);
    if (!url) {
      std::fprintf(stderr, "not a service address: %s\n", url_text);
      return 2;
    }
    compare("program, page answers", *url, reference.url(), length);
    return 0;
  }

  BrowserService service(context::app_assets());  // the front end embedded in this build
  LoopDesktop desktop;
  desktop.service = &service;
  const auto status = service.start(desktop);
  if (!status) {
    std::fprintf(stderr, "start failed: %s\n", status.error().text.c_str());
    return 1;
  }
  compare("in process, desktop loop answers", *testing::parse_url(*status->url), reference.url(), length);
  if (auto task = service.stop()) base::testing::run_to_completion(task->wait());
  return 0;
}
