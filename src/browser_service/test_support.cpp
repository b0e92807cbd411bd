/*
 * Supplies tests with compressed assets, a desktop that echoes requests, and a client that blocks
 * until each socket operation ends. A request event reaches `emit_to`, which under `mutex_` either
 * queues it for `next_held` or posts an echo to a thread pool, where it completes the call on the
 * service. `attach` has to come before the first request, or the answer may be dropped. The client
 * drives its own io_context, so its connect, write and read failures surface in the calling test.
 */
#include "browser_service/test_support.hpp"

#include <brotli/encode.h>

#include <chrono>
#include <regex>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace app_lib::browser_service::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

namespace {

std::vector<std::uint8_t> pack(std::string_view raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()),
                             &size, out.data()))
    throw std::runtime_error("brotli");
  // `size` went in as the buffer's capacity and came back as the bytes written, so this cuts off
  // the unused tail.
  out.resize(size);
  return out;
}

}  // namespace

AssetFixture::AssetFixture(const std::map<std::string, std::string>& files) {
  for (const auto& [path, raw] : files) {
    paths_.push_back(path);
    streams_.push_back(pack(raw));
  }
  if (!paths_.empty()) {
    layout_ = *context::build_phf(paths_);
    entries_.resize(paths_.size());
    // Entries follow the hash's slots, not the sorted paths: with slot_of {2, 0, 1} the first path
    // lands in entries_[2]. They point into `streams_`, which must stay unchanged from here on.
    for (std::size_t i = 0; i < paths_.size(); ++i)
      entries_[layout_.slot_of[i]] = {paths_[i], streams_[i].data(), streams_[i].size()};
  }
  table_.emplace(context::AssetTableData{layout_.key, layout_.displacements, entries_, {}});
}

FakeDesktop::FakeDesktop() : hold_([](const base::Json&) { return false; }) {}

// Lets queued answers finish first, since they use this object and the attached service, which
// must therefore still be alive.
FakeDesktop::~FakeDesktop() { answers_.join(); }

void FakeDesktop::set_hold(std::function<bool(const base::Json&)> hold) {
  std::lock_guard lock(mutex_);
  hold_ = std::move(hold);
}

void FakeDesktop::emit(std::string_view event, const base::Json& payload) { emit_to("", event, payload); }

void FakeDesktop::emit_to(std::string_view window, std::string_view event, const base::Json& payload) {
  FakeAppHandle::emit_to(window, event, payload);
  if (event != "browser-request") return;
  std::lock_guard lock(mutex_);
  // The predicate runs under `mutex_`, so it must not call `set_hold` or `next_held`, which would
  // lock it again.
  if (hold_(payload)) {
    held_.push_back(payload);
    held_ready_.notify_all();
    return;
  }
  // A real shell delivers events asynchronously; answering from here would run inside the relay's
  // locked section.
  asio::post(answers_, [this, payload] {
    Json answer = Json::object();
    answer["ok"] = true;
    answer["value"] = Json{{"echo", Json(payload)}};
    if (BrowserService* service = service_.load()) service->complete(payload.at("id").get<std::string>(), std::move(answer));
  });
}

std::optional<base::Json> FakeDesktop::next_held() {
  std::unique_lock lock(mutex_);
  if (!held_ready_.wait_for(lock, 10s, [this] { return !held_.empty(); })) return std::nullopt;
  base::Json next = std::move(held_.front());
  held_.pop_front();
  return next;
}

HttpClient::HttpClient(std::uint16_t port) : stream_(ioc_) {
  stream_.expires_after(10s);
  // Stays would_block if the handler never runs, so that case also counts as a failure.
  beast::error_code result = asio::error::would_block;
  stream_.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                        [&](const beast::error_code& ec) { result = ec; });
  ioc_.run();
  if (result) throw std::runtime_error("connect: " + result.message());
}

HttpResponse HttpClient::send(HttpRequest request) {
  request.prepare_payload();
  stream_.expires_after(10s);
  beast::error_code result = asio::error::would_block;
  http::async_write(stream_, request, [&](const beast::error_code& ec, std::size_t) { result = ec; });
  // The previous run() left the context stopped; without restart() the next one would return at
  // once with the write unfinished.
  ioc_.restart();
  ioc_.run();
  if (result) throw std::runtime_error("write: " + result.message());
  auto response = read();
  if (!response) throw std::runtime_error("no response");
  return std::move(*response);
}

void HttpClient::write_raw(std::string_view bytes) {
  stream_.expires_after(10s);
  beast::error_code result = asio::error::would_block;
  asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                    [&](const beast::error_code& ec, std::size_t) { result = ec; });
  ioc_.restart();
  ioc_.run();
  if (result) throw std::runtime_error("write: " + result.message());
}

std::optional<HttpResponse> HttpClient::read() {
  HttpResponse response;
  http::response_parser<http::string_body> parser;
  parser.body_limit(8 * 1024 * 1024);
  stream_.expires_after(10s);
  beast::error_code result = asio::error::would_block;
  // `buffer_` outlives the call because a read may take in bytes of the next response, which the
  // next call then parses first.
  http::async_read(stream_, buffer_, parser, [&](const beast::error_code& ec, std::size_t) { result = ec; });
  ioc_.restart();
  ioc_.run();
  if (result) {
    // A close between messages or a reset gives nothing; a response cut short by a close, a
    // timeout or a body above 8 MiB throws.
    if (result == http::error::end_of_stream || result == asio::error::connection_reset ||
        result == asio::error::eof)
      return std::nullopt;
    throw std::runtime_error("read: " + result.message());
  }
  return parser.release();
}

// Reads straight from the socket, past `buffer_`, so responses must be read out first. An arriving
// byte is consumed and gives false, as does 10 s of silence.
bool HttpClient::closed_by_server() {
  char byte;
  stream_.expires_after(10s);
  beast::error_code result = asio::error::would_block;
  stream_.async_read_some(asio::buffer(&byte, 1), [&](const beast::error_code& ec, std::size_t) { result = ec; });
  ioc_.restart();
  ioc_.run();
  return result == asio::error::eof || result == asio::error::connection_reset;
}

std::optional<ServiceUrl> parse_url(const std::string& url) {
  static const std::regex shape(R"(^http://(127\.0\.0\.1:([0-9]{1,5}))/#([0-9a-f]{64})$)");
  std::smatch m;
  if (!std::regex_match(url, m, shape)) return std::nullopt;
  // For port 4321, group 1 holds host and port together, while group 2 holds "4321" alone.
  return ServiceUrl{m[1], static_cast<std::uint16_t>(std::stoi(m[2])), m[3]};
}

}  // namespace app_lib::browser_service::testing
