// The browser service's HTTP exchange: raw bytes sent on one connection to a running service
// (with a fake desktop answering relayed calls), which must answer with HTTP responses only and
// close within its time limits. "@TOKEN@" and "@HOST@" in the input stand for the session's
// token and address, so that inputs reach past the authorization check.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browser_service/test_support.hpp"
#include "fuzz_input.hpp"

using namespace app_lib::browser_service;
using namespace std::chrono_literals;

namespace {

struct Running {
  testing::AssetFixture assets{{{"/browser.html", "<!doctype html><title>browser</title>"},
                                {"/index.html", "<!doctype html><title>desktop</title>"},
                                {"/assets/app.js", "console.log(1)"}}};
  testing::FakeDesktop desktop;
  BrowserService service;
  testing::ServiceUrl url;

  Running()
      : service(assets.table(), BrowserServiceOptions{.wait_limits = {.standard = 500ms, .write_config = 500ms,
                                                                       .dtu_round_test = 500ms},
                                                      .server_limits = {.idle_timeout = 300ms,
                                                                        .untrusted_idle_timeout = 300ms,
                                                                        .transfer_timeout = 500ms,
                                                                        .linger_timeout = 100ms}}) {
    desktop.attach(service);
    const auto status = service.start(desktop);
    if (!status || !status->url) std::abort();
    url = *testing::parse_url(*status->url);
  }
};

// Lives as long as the process: its threads serve every input.
Running& running() {
  static Running* r = new Running;
  return *r;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// libFuzzer's once-a-second alarm can interrupt a blocking connect, which then goes on by itself:
// its outcome is waited for rather than taken as the service's refusal.
bool connect_within(int fd, const sockaddr_in& addr) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINTR) return false;
  pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
  int ready;
  do ready = ::poll(&p, 1, 3000);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  errno = error;
  return error == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Running& r = running();
  std::string request(reinterpret_cast<const char*>(data), size);
  replace_all(request, "@TOKEN@", r.url.token);
  replace_all(request, "@HOST@", r.url.address);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  OVTOOLS_FUZZ_CHECK(fd >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(r.url.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!connect_within(fd, addr)) ovtools_fuzz::fail(std::string("the service takes no connection: ") + std::strerror(errno));
  // The longest the service may take: a body's transfer limit, a relayed call's wait, a linger.
  const timeval limit{.tv_sec = 3, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the service may close early on a bad request
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);

  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      // Reset by the service is a close too; only a connection left open past the limit fails.
      OVTOOLS_FUZZ_CHECK(errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // An answer is an HTTP response, in the request's version.
  if (!answer.empty()) OVTOOLS_FUZZ_CHECK(answer.starts_with("HTTP/1.1 ") || answer.starts_with("HTTP/1.0 "));
  r.desktop.clear_events();
  return 0;
}
