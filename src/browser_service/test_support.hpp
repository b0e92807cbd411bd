#pragma once
// Test fixtures of the browser service: a small asset table, a fake desktop behind AppHandle that
// answers `browser-request` events through the completion path, and a blocking HTTP client.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/app_handle.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "browser_service/browser_service.hpp"
#include "context/asset_table.hpp"
#include "context/phf_builder.hpp"

namespace app_lib::browser_service::testing {

// An asset table built the way the build step builds the real one.
class AssetFixture {
 public:
  explicit AssetFixture(const std::map<std::string, std::string>& files);
  const context::AssetTable& table() const { return *table_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<std::uint8_t>> streams_;
  std::vector<context::AssetEntry> entries_;
  context::PhfLayout layout_;
  std::optional<context::AssetTable> table_;
};

// The desktop window as the relay sees it: the tests' application handle, answering every
// `browser-request` at once, from another thread, with {"ok": true, "value": {"echo": <the
// request>}}; requests for which `hold` is true wait until the test answers them.
class FakeDesktop : public base::testing::FakeAppHandle {
 public:
  FakeDesktop();
  ~FakeDesktop() override;

  void attach(BrowserService& service) { service_ = &service; }
  void hold_all() { set_hold([](const base::Json&) { return true; }); }
  void set_hold(std::function<bool(const base::Json&)> hold);

  // The next held request, waiting up to a few seconds for it.
  std::optional<base::Json> next_held();

  std::atomic<bool> main_open{true};

  void emit(std::string_view event, const base::Json& payload) override;
  void emit_to(std::string_view window, std::string_view event, const base::Json& payload) override;
  bool has_window(std::string_view label) override { return label == "main" && main_open.load(); }

 private:
  std::atomic<BrowserService*> service_{nullptr};
  std::mutex mutex_;
  std::condition_variable held_ready_;
  std::function<bool(const base::Json&)> hold_;
  std::deque<base::Json> held_;
  boost::asio::thread_pool answers_{2};
};

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// One keep-alive connection to the loopback service. Every operation gives up after 10 s.
class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port);

  HttpResponse send(HttpRequest request);
  void write_raw(std::string_view bytes);
  // Nothing when the connection ended instead.
  std::optional<HttpResponse> read();
  // True when the server closed the connection (reading gives end of stream).
  bool closed_by_server();

 private:
  boost::asio::io_context ioc_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
};

// The parts of a service URL "http://127.0.0.1:<port>/#<token>".
struct ServiceUrl {
  std::string address;
  std::uint16_t port = 0;
  std::string token;
};
std::optional<ServiceUrl> parse_url(const std::string& url);

}  // namespace app_lib::browser_service::testing
