// Requests per second for reading 10 holding registers from 1 and from 8 loopback clients, our
// Modbus TCP server beside a libmodbus reference server (a process of its own) in the same run, both answering from the
// same 100 holding registers (address i holds i). Each client is a blocking socket sending one
// request after the other and checks the first answer's values. The servers are measured
// alternately, in rounds, and the medians are reported.
//
//   modbus_tcp_bench [--rounds n] [seconds per figure and round, default 2]
//       our server in this process (its update events counted, not delivered)
//   modbus_tcp_bench --port <port> [--cpu <pid>,<pid>...] [--rounds n] [seconds]
//       also the running program's server on 127.0.0.1:<port>, whose store holds the same
//       mapping (bench/desktop/modbus.run.ts starts one with its page open); with --cpu, also the
//       processor time those processes spent per request, in all threads and in each main thread

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "process_cpu.hpp"
#include "tools/modbus_tcp.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The mapping every server answers from: holding registers 0 to 99, address i holding i.
constexpr int kRegisters = 100;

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
        if (n == 0)
          for (int i = 0; i < 10; ++i)
            if (res[9 + 2 * i] != 0 || res[10 + 2 * i] != i) {
              std::fprintf(stderr, "server on %u: register %d reads %u, not %d\n", port, i, res[9 + 2 * i] << 8 | res[10 + 2 * i], i);
              std::exit(1);
            }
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

// The usual libmodbus multi-client server: one thread, select over every connection. It runs in a
// process of its own, as the program's server does: a server in the clients' own process is
// switched to and from without changing address spaces, which one client's ping-pong favours.
// Made before any other thread of this process exists.
class ReferenceServer {
 public:
  explicit ReferenceServer(std::uint16_t port) : port_(port), pid_(::fork()) {
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    run();
  }
  ~ReferenceServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  // Until the process is ended, which frees what it holds.
  [[noreturn]] void run() {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port_);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, kRegisters, 0);
    for (int i = 0; i < kRegisters; ++i) map->tab_registers[i] = static_cast<std::uint16_t>(i);
    const int server = modbus_tcp_listen(ctx, 16);
    fd_set all;
    FD_ZERO(&all);
    FD_SET(server, &all);
    int top = server;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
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
  }

  std::uint16_t port_;
  pid_t pid_;
};

struct Server {
  const char* name;
  const char* ratio;  // the heading of its ratio column
  std::uint16_t port;
  bool watched;  // its processor time is the --cpu processes'
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  int rounds = 5;
  std::uint16_t program_port = 0;
  std::vector<int> watched;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) program_port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) watched = bench::parse_pids(argv[++i]);
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else seconds = std::atof(argv[i]);
  }
  if (seconds <= 0) seconds = 2.0;

  const std::uint16_t reference_port = free_port();
  ReferenceServer reference(reference_port);

  auto app = std::make_shared<QuietApp>();
  app_lib::base::Runtime runtime;
  app_lib::tools::ModbusServers modbus{runtime};
  const auto store = modbus.SERVER_STORAGE;
  for (int i = 0; i < kRegisters; ++i)
    store->set(app_lib::tools::ModbusRegType::HoldingRegister, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i));
  const std::uint16_t ours = free_port();
  auto started = boost::asio::co_spawn(runtime.executor(),
                                       app_lib::tools::start_modbus_tcp_server(modbus, app, ours), boost::asio::use_future)
                     .get();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().text.c_str());
    return 1;
  }
  std::vector<Server> servers;
  if (program_port) servers.push_back({"program", "program x", program_port, true});
  servers.push_back({"in process", "in-proc x", ours, false});
  servers.push_back({"libmodbus", "", reference_port, false});

  std::printf("Modbus TCP, read 10 of %d holding registers, %d rounds of %.1f s per server, %u cores\n", kRegisters,
              rounds, seconds, std::thread::hardware_concurrency());
  std::printf("%-8s", "clients");
  for (const auto& s : servers) std::printf(" %14s", s.name);
  for (std::size_t i = 0; i + 1 < servers.size(); ++i) std::printf(" %12s", servers[i].ratio);
  std::printf("   (req/s; ratios to libmodbus; medians of the rounds)\n");
  double program_requests = 0;
  for (int clients : {1, 8}) {
    std::vector<std::vector<double>> rates(servers.size()), ratios(servers.size());
    bench::CpuSpent spent(watched.size());
    double requests = 0;
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> round(servers.size());
      for (std::size_t i = 0; i < servers.size(); ++i) {
        const auto before = bench::cpu_time(watched);
        round[i] = measure(servers[i].port, clients, seconds);
        if (servers[i].watched) {
          spent.add(before, bench::cpu_time(watched));
          requests += round[i] * seconds;
        }
        rates[i].push_back(round[i]);
      }
      for (std::size_t i = 0; i + 1 < servers.size(); ++i) ratios[i].push_back(round[i] / round.back());
    }
    std::printf("%-8d", clients);
    for (const auto& v : rates) std::printf(" %14.0f", median(v));
    for (std::size_t i = 0; i + 1 < servers.size(); ++i) std::printf(" %11.2fx", median(ratios[i]));
    std::printf("\n");
    program_requests += requests;
    if (!watched.empty() && requests > 0) {
      std::printf("  program's processor time per request: %.1f us in all threads; main threads:", spent.all_ns / 1e3 / requests);
      for (std::size_t i = 0; i < watched.size(); ++i) std::printf(" %d %.1f us", watched[i], spent.main_ns[i] / 1e3 / requests);
      std::printf("\n");
    }
  }
  if (program_port) std::printf("requests the program answered: about %.0f\n", program_requests);
  std::printf("update events emitted by the in-process server: %llu\n", static_cast<unsigned long long>(app->emitted.load()));
  (void)boost::asio::co_spawn(runtime.executor(), app_lib::tools::stop_modbus_tcp_server(modbus),
                              boost::asio::use_future)
      .get();
  return 0;
}
