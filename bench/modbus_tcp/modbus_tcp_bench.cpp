// Requests per second for reading 10 holding registers from 1 and from 8 loopback clients, our
// Modbus TCP server side by side with a libmodbus reference server in the same run. Each client
// is a blocking socket sending one request after the other.
//
//   modbus_tcp_bench [seconds per run, default 2]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "tools/modbus_tcp.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The shell posts each event to the main thread; here an emit costs what that post would not.
class QuietApp : public app_lib::base::AppHandle {
 public:
  void emit(std::string_view, const app_lib::base::Json&) override { emitted.fetch_add(1, std::memory_order_relaxed); }
  void emit_to(std::string_view, std::string_view, const app_lib::base::Json&) override {}
  bool has_window(std::string_view) override { return false; }
  std::expected<void, std::string> show_window(std::string_view) override { return {}; }
  std::expected<void, std::string> close_window(std::string_view) override { return {}; }
  const app_lib::base::AppPaths& paths() const override { return paths_; }
  std::expected<void, std::string> open_directory(const std::filesystem::path&) override { return {}; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  std::atomic<std::uint64_t> emitted{0};

 private:
  app_lib::base::AppPaths paths_;
};

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int connect_to(std::uint16_t port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "cannot connect to %u\n", port);
  std::exit(1);
}

bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const auto got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Requests answered per second by `clients` connections within `seconds`.
double measure(std::uint16_t port, int clients, double seconds) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<std::uint64_t> done{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const int fd = connect_to(port);
      std::uint8_t req[12] = {0, 0, 0, 0, 0, 6, 1, 3, 0, 0, 0, 10};
      std::uint8_t res[29];
      std::uint64_t n = 0;
      while (!go) std::this_thread::yield();
      for (std::uint16_t tid = static_cast<std::uint16_t>(c << 12); !stop; ++tid) {
        req[0] = static_cast<std::uint8_t>(tid >> 8);
        req[1] = static_cast<std::uint8_t>(tid);
        if (::send(fd, req, sizeof req, MSG_NOSIGNAL) != sizeof req || !read_exact(fd, res, sizeof res)) break;
        ++n;
      }
      done += n;
      ::close(fd);
    });
  }
  go = true;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The usual libmodbus multi-client server: one thread, select over every connection.
class ReferenceServer {
 public:
  explicit ReferenceServer(std::uint16_t port) : port_(port), thread_([this] { run(); }) {}
  ~ReferenceServer() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port_);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 100, 0);
    const int server = modbus_tcp_listen(ctx, 16);
    fd_set all;
    FD_ZERO(&all);
    FD_SET(server, &all);
    int top = server;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop_) {
      fd_set ready = all;
      timeval tv{0, 100'000};
      if (::select(top + 1, &ready, nullptr, nullptr, &tv) <= 0) continue;
      for (int fd = 0; fd <= top; ++fd) {
        if (!FD_ISSET(fd, &ready)) continue;
        if (fd == server) {
          const int c = ::accept(server, nullptr, nullptr);
          if (c < 0) continue;
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          FD_SET(c, &all);
          if (c > top) top = c;
          continue;
        }
        modbus_set_socket(ctx, fd);
        const int rc = modbus_receive(ctx, query);
        if (rc > 0) {
          modbus_reply(ctx, query, rc, map);
        } else if (rc == -1) {
          ::close(fd);
          FD_CLR(fd, &all);
        }
      }
    }
    for (int fd = 0; fd <= top; ++fd)
      if (FD_ISSET(fd, &all)) ::close(fd);
    modbus_mapping_free(map);
    modbus_free(ctx);
  }

  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  auto app = std::make_shared<QuietApp>();
  app_lib::tools::ModbusServers servers;
  const std::uint16_t ours = free_port();
  auto started = boost::asio::co_spawn(app_lib::base::runtime_executor(),
                                       app_lib::tools::start_modbus_tcp_server(servers, app, ours), boost::asio::use_future)
                     .get();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().text.c_str());
    return 1;
  }
  const std::uint16_t reference_port = free_port();
  ReferenceServer reference(reference_port);

  std::printf("Modbus TCP, read 10 holding registers, %.1f s per run, %u runtime threads\n", seconds,
              std::thread::hardware_concurrency());
  std::printf("%-8s %14s %16s %8s\n", "clients", "ours req/s", "libmodbus req/s", "ratio");
  for (int clients : {1, 8}) {
    const double a = measure(ours, clients, seconds);
    const double b = measure(reference_port, clients, seconds);
    std::printf("%-8d %14.0f %16.0f %7.2fx\n", clients, a, b, a / b);
  }
  std::printf("update events emitted by our server: %llu\n", static_cast<unsigned long long>(app->emitted.load()));
  (void)boost::asio::co_spawn(app_lib::base::runtime_executor(), app_lib::tools::stop_modbus_tcp_server(servers),
                              boost::asio::use_future)
      .get();
  return 0;
}
