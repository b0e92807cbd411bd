// The TCP server's start/stop rules and its answers on the wire, and the TCP master against it.
#include "tools/modbus_tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "base/testing/bytes.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/log_capture.hpp"
#include "base/testing/run.hpp"
#include "tools/modbus_client.hpp"

namespace app_lib::tools {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using base::ErrorCode;
using base::testing::bytes_of;
using base::testing::FakeAppHandle;
using base::testing::run_to_completion;
using base::log::testing::LogCapture;
using namespace std::chrono_literals;

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// A master speaking raw frames, blocking, with a bounded wait for each answer.
class RawPeer {
 public:
  explicit RawPeer(std::uint16_t port, const char* from = nullptr) : socket_(io_) {
    if (from) {
      socket_.open(tcp::v4());
      socket_.bind(tcp::endpoint(asio::ip::make_address_v4(from), 0));
    }
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  void send(const std::vector<std::uint8_t>& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // What arrives within the limit; empty when nothing does, nullopt when the server closed.
  std::optional<std::vector<std::uint8_t>> receive(std::size_t n, int limit_ms = 3000) {
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, limit_ms) != 1) return out;
      std::uint8_t buf[512];
      const auto got = ::recv(socket_.native_handle(), buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return std::nullopt;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

class ModbusTcpServer : public ::testing::Test {
 protected:
  void SetUp() override { port = free_port(); }
  void TearDown() override {
    (void)run_to_completion(stop_modbus_tcp_server(servers));
    runtime.stop();
  }
  Unit start() { return run_to_completion(start_modbus_tcp_server(servers, app, port)); }
  Unit stop() { return run_to_completion(stop_modbus_tcp_server(servers)); }
  ModbusResponse request(std::uint8_t fc, std::uint16_t address, std::uint16_t quantity,
                         std::optional<std::vector<std::uint16_t>> values = std::nullopt) {
    auto r = run_to_completion(modbus_tcp_request({"127.0.0.1", port, 1, fc, address, quantity, std::move(values)}));
    EXPECT_TRUE(r) << r.error().text;
    return r.value_or(ModbusResponse{});
  }

  base::Runtime runtime;
  ModbusServers servers{runtime};
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
  std::uint16_t port = 0;
};

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A master that was connected before the process ran out of descriptors: a plain socket, no
// descriptor needed after its creation.
struct PlainMaster {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ~PlainMaster() { ::close(fd); }
  bool connect(std::uint16_t port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  // Sends the request and reads an answer of n bytes within the limit (empty when none came).
  std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t>& request, std::size_t n, int limit_ms = 5000) const {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, limit_ms) != 1) return {};
      std::uint8_t buf[256];
      const auto got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return {};
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(ModbusTcpServer, StartAndStopRules) {
  ASSERT_TRUE(start());
  EXPECT_EQ(start(), base::fail(ErrorCode::AlreadyRunning, "Server is already running"));
  EXPECT_TRUE(stop());
  EXPECT_EQ(stop(), base::fail(ErrorCode::NotRunning, "Server is not running"));

  // A port another program listens on: refused with the system's text, and nothing runs.
  asio::io_context io;
  tcp::acceptor holder(io, tcp::endpoint(tcp::v4(), port));
  EXPECT_EQ(start(), base::fail(ErrorCode::Io, fmt::format("Failed to bind to 0.0.0.0:{}: Address already in use", port)));
  EXPECT_EQ(stop(), base::fail(ErrorCode::NotRunning, "Server is not running"));
}

TEST_F(ModbusTcpServer, StopClosesOpenConnectionsAndTheSamePortStartsAgainAtOnce) {
  ASSERT_TRUE(start());
  RawPeer kept(port);
  kept.send(bytes_of("00 01 00 00 00 06 01 06 00 20 00 2A"));
  ASSERT_EQ(kept.receive(12), bytes_of("00 01 00 00 00 06 01 06 00 20 00 2A"));
  ASSERT_TRUE(stop());
  EXPECT_EQ(kept.receive(1), std::nullopt) << "a connection kept serving after the stop";

  ASSERT_TRUE(start());
  EXPECT_EQ(request(3, 0x20, 1), (ModbusResponse{true, std::vector<std::uint16_t>{42}, std::nullopt}));
}

// The sockets of this process that a child it starts would inherit.
std::vector<std::string> inheritable_sockets() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || !target.string().starts_with("socket:")) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.push_back(target.string());
  }
  return out;
}

// The web engine starts a page process again while servers run: the listener, its connections
// and the master's socket must stay out of it, or the port outlives the server's stop.
TEST_F(ModbusTcpServer, KeepsItsSocketsFromChildProcesses) {
  const auto before = inheritable_sockets();
  ASSERT_TRUE(start());
  RawPeer peer(port);  // the test's own socket, not the server's
  peer.send(bytes_of("00 01 00 00 00 06 01 06 00 21 00 07"));
  ASSERT_EQ(peer.receive(12), bytes_of("00 01 00 00 00 06 01 06 00 21 00 07"));
  const auto own = inheritable_sockets();
  EXPECT_EQ(own.size(), before.size() + 1) << "only the test's peer may be inheritable";
}

// Raw requests and the exact frames the server sends back.
TEST_F(ModbusTcpServer, AnswersWithTheRequestsHeader) {
  servers.SERVER_STORAGE->set(ModbusRegType::HoldingRegister, 65535, 9);
  ASSERT_TRUE(start());
  RawPeer peer(port);
  struct Case {
    const char* name;
    const char* request;
    const char* response;
    bool update;
  } cases[] = {
      {"unit 0", "12 34 00 00 00 06 00 03 FF FF 00 01", "12 34 00 00 00 05 00 03 02 00 09", true},
      {"unit 1", "00 02 00 00 00 06 01 03 FF FF 00 01", "00 02 00 00 00 05 01 03 02 00 09", true},
      {"unit 247", "00 03 00 00 00 06 F7 03 FF FF 00 01", "00 03 00 00 00 05 F7 03 02 00 09", true},
      {"read wraps", "00 04 00 00 00 06 01 03 FF FF 00 02", "00 04 00 00 00 07 01 03 04 00 09 00 00", true},
      {"report server id", "00 05 00 00 00 02 01 11", "00 05 00 00 00 03 01 91 01", false},
      {"mask write", "00 06 00 00 00 08 01 16 00 00 FF FF 00 00", "00 06 00 00 00 03 01 96 01", false},
  };
  for (const auto& c : cases) {
    app->clear_events();
    peer.send(bytes_of(c.request));
    EXPECT_EQ(peer.receive(bytes_of(c.response).size()), bytes_of(c.response)) << c.name;
    EXPECT_EQ(app->events_named(MODBUS_SERVER_UPDATE_EVENT).size(), c.update ? 1u : 0u) << c.name;
  }
  for (const auto& e : app->events()) EXPECT_TRUE(e.payload.is_null());
}

TEST_F(ModbusTcpServer, StalledOrBrokenConnectionsHoldUpNoOther) {
  ASSERT_TRUE(start());
  RawPeer stalled(port);
  stalled.send(bytes_of("00 01 00 00"));  // half a header, then nothing
  RawPeer oversized(port);
  oversized.send(bytes_of("00 01 00 00 FF FF 01"));
  EXPECT_EQ(oversized.receive(1), std::nullopt);

  servers.SERVER_STORAGE->set(ModbusRegType::Coil, 1, 1);
  EXPECT_EQ(request(1, 0, 3), (ModbusResponse{true, std::vector<std::uint16_t>{0, 1, 0}, std::nullopt}));
}

// A bad header closes the connection, but the requests that came before it in the same segment
// were applied and are answered first, as they are when the bad header comes in a later one.
TEST_F(ModbusTcpServer, AnswersTheFramesBeforeABadHeaderThenCloses) {
  ASSERT_TRUE(start());
  struct Case {
    const char* name;
    const char* bad_header;
  } cases[] = {
      {"protocol not 0", "00 02 00 01 00 06 01"},
      {"length past a PDU", "00 02 00 00 01 00 01"},
      {"length below unit and function", "00 02 00 00 00 01 01"},
  };
  for (const auto& c : cases) {
    RawPeer peer(port);
    const auto write = bytes_of("00 01 00 00 00 06 01 06 00 30 00 2A");
    auto sent = write;
    const auto bad = bytes_of(c.bad_header);
    sent.insert(sent.end(), bad.begin(), bad.end());
    peer.send(sent);
    EXPECT_EQ(peer.receive(write.size()), write) << c.name;
    EXPECT_EQ(peer.receive(1), std::nullopt) << c.name;
  }
}

// With no descriptor left the pending peers cannot be accepted: the server waits between tries
// instead of spinning, keeps answering the connection it has, and takes the waiting peers once
// descriptors are free again.
TEST_F(ModbusTcpServer, OutOfDescriptorsItBacksOffAndKeepsServing) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens a pipe to check each type it meets first and each address it
  // prints; with no descriptor left it reports sound objects as bad. The plain build runs this.
  GTEST_SKIP() << "needs descriptors the sanitizer runtime would take";
#endif
  LogCapture logs;
  ASSERT_TRUE(start());
  PlainMaster kept, waiting[3];
  ASSERT_TRUE(kept.connect(port));
  const auto write = bytes_of("00 01 00 00 00 06 01 06 00 40 00 05");
  ASSERT_EQ(kept.exchange(write, write.size()), write);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);  // no new descriptor anywhere in the process
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  for (auto& m : waiting) EXPECT_TRUE(m.connect(port));  // into the listener's backlog
  ASSERT_TRUE(wait_until([&] { return logs.contains("Modbus server cannot accept a connection"); }));
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(1s);  // the window the CPU time is measured over
  const double spent = cpu_seconds() - cpu_before;
  const auto answer = kept.exchange(write, write.size());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(spent, 0.25) << "the accept loop spun";
  EXPECT_EQ(answer, write) << "the open connection went unserved";
  EXPECT_EQ(logs.count("Modbus server cannot accept a connection"), 1u);

  for (auto& m : waiting) EXPECT_EQ(m.exchange(write, write.size()), write) << "a waiting peer was never accepted";
}

TEST_F(ModbusTcpServer, ClosesIdleConnectionsAndKeepsBusyOnes) {
  ModbusTcpLimits limits;
  limits.idle = 300ms;
  ASSERT_TRUE(run_to_completion(start_modbus_tcp_server(servers, app, port, limits)));
  RawPeer silent(port), half(port), busy(port);
  half.send(bytes_of("00 01 00 00"));  // half a header, then nothing
  const auto write = bytes_of("00 01 00 00 00 06 01 06 00 41 00 01");
  const auto started = std::chrono::steady_clock::now();
  // Requests 100 ms apart, over more than twice the idle limit.
  while (std::chrono::steady_clock::now() - started < 700ms) {
    busy.send(write);
    ASSERT_EQ(busy.receive(write.size()), write);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(silent.receive(1), std::nullopt);
  EXPECT_EQ(half.receive(1), std::nullopt);
}

// A peer that keeps sending bad frames must not fill the log: its first bad connection is
// written, the rest are counted into one line per interval.
TEST_F(ModbusTcpServer, LogsTheFirstBadConnectionOfEachPeerThenACount) {
  LogCapture logs;
  ModbusTcpLimits limits;
  limits.bad_connection_summary = 200ms;
  ASSERT_TRUE(run_to_completion(start_modbus_tcp_server(servers, app, port, limits)));
  const auto bad = bytes_of("00 01 00 07 00 06 01 03 00 00 00 01");  // protocol 7
  auto bad_connection = [&](const char* from) {
    RawPeer peer(port, from);
    peer.send(bad);
    EXPECT_EQ(peer.receive(1), std::nullopt);
  };
  // The counts of the summary lines, which may split a burst across two intervals.
  auto counted = [&] {
    std::size_t sum = 0;
    for (const auto& r : logs.records()) {
      if (const auto at = r.message.find(" more bad connection(s)"); at != std::string::npos)
        sum += std::stoul(r.message.substr(r.message.rfind(' ', at - 1) + 1));
    }
    return sum;
  };
  for (int i = 0; i < 5; ++i) bad_connection("127.0.0.1");
  bad_connection("127.0.0.2");
  ASSERT_TRUE(wait_until([&] { return counted() == 4; }));
  EXPECT_EQ(logs.count("Modbus process error: invalid frame header (protocol 7, length 6)"), 2u) << "one per peer";
  const auto summaries = logs.count("more bad connection(s)");
  EXPECT_LE(summaries, 2u);

  bad_connection("127.0.0.2");
  ASSERT_TRUE(stop());  // a count not yet written is written at the stop
  EXPECT_EQ(counted(), 5u);
  EXPECT_EQ(logs.count("Modbus process error: invalid frame header"), 2u);
}

TEST_F(ModbusTcpServer, MasterShapesEveryOutcome) {
  ASSERT_TRUE(start());
  servers.SERVER_STORAGE->set(ModbusRegType::HoldingRegister, 1, 7);
  EXPECT_EQ(request(3, 0, 2), (ModbusResponse{true, std::vector<std::uint16_t>{0, 7}, std::nullopt}));
  EXPECT_EQ(request(6, 3, 0, std::vector<std::uint16_t>{1234}), (ModbusResponse{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(request(3, 3, 1), (ModbusResponse{true, std::vector<std::uint16_t>{1234}, std::nullopt}));
  servers.SERVER_STORAGE->set(ModbusRegType::Coil, 8, 1);
  EXPECT_EQ(request(5, 8, 0), (ModbusResponse{true, std::nullopt, std::nullopt}));  // values absent: off
  EXPECT_EQ(request(1, 8, 1), (ModbusResponse{true, std::vector<std::uint16_t>{0}, std::nullopt}));
  EXPECT_EQ(request(4, 40000, 3), (ModbusResponse{true, std::vector<std::uint16_t>{0, 0, 0}, std::nullopt}));
  EXPECT_EQ(request(3, 0, 200), (ModbusResponse{false, std::nullopt, "Modbus Exception: IllegalDataValue"}));
  EXPECT_EQ(request(7, 0, 1), (ModbusResponse{false, std::nullopt, "Unsupported function code"}));
}

// A master that sends ahead: every whole frame of one read is answered, in order and under its
// own header, into the one buffer the connection reuses; a frame cut short waits for its rest.
TEST(ModbusMbapFrames, AnswersEachWholeFrameUnderItsHeader) {
  auto store = std::make_shared<RegisterStore>();
  store->set(ModbusRegType::HoldingRegister, 1, 0x1234);
  store->set(ModbusRegType::Coil, 9, 1);
  const ModbusService service{nullptr, store, MODBUS_SERVER_UPDATE_EVENT};
  const auto frames = bytes_of(
      "00 01 00 00 00 06 01 03 00 00 00 02 "     // read two holding registers
      "00 02 00 00 00 06 02 01 00 08 00 0A "     // read ten coils: two bytes of bits
      "00 03 00 00 00 06 03 06 00 05 AB CD "     // write one register: its echo
      "00 04 00 00 00 02 04 2B "                 // an unknown function: its exception
      "00 05 00 00 00 06 05 03 00 05");          // a read cut short
  const auto answers = bytes_of(
      "00 01 00 00 00 07 01 03 04 00 00 12 34 "
      "00 02 00 00 00 05 02 01 02 02 00 "
      "00 03 00 00 00 06 03 06 00 05 AB CD "
      "00 04 00 00 00 03 04 AB 01");
  modbus::Bytes out = bytes_of("EE");  // what the buffer held before stays in front
  const auto got = answer_mbap_frames(frames, service, out);
  EXPECT_EQ(got.bad_header, std::nullopt);
  EXPECT_EQ(got.used, frames.size() - 10);
  modbus::Bytes want = bytes_of("EE");
  want.insert(want.end(), answers.begin(), answers.end());
  EXPECT_EQ(out, want);

  out.clear();
  EXPECT_EQ(answer_mbap_frames(bytes_of("00 05 00 00 00 06 05 03 00 05 00 01"), service, out).used, 12u);
  EXPECT_EQ(out, bytes_of("00 05 00 00 00 05 05 03 02 AB CD"));
}

TEST(ModbusTcpMaster, RefusalsAndBoundedWaits) {
  const auto port = free_port();
  struct Case {
    std::string host;
    std::uint16_t port;
    base::Error want;
  } cases[] = {
      {"localhost", 502, {ErrorCode::InvalidArgument, "Invalid address: invalid socket address syntax", {}}},
      {"::1", 502, {ErrorCode::InvalidArgument, "Invalid address: invalid socket address syntax", {}}},
      {"127.0.0.1", port, {ErrorCode::Io, "Connection failed: Connection refused", {}}},
  };
  for (const auto& c : cases) {
    const auto got = run_to_completion(modbus_tcp_request({c.host, c.port, 1, 3, 0, 1, std::nullopt}));
    EXPECT_EQ(got, std::unexpected(c.want)) << c.host;
  }

  // A slave that accepts and never answers.
  asio::io_context io;
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto got = run_to_completion(
      modbus_tcp_request({"127.0.0.1", silent.local_endpoint().port(), 1, 3, 0, 1, std::nullopt},
                         ClientLimits{std::chrono::seconds(5), std::chrono::milliseconds(200)}));
  EXPECT_EQ(got, (ModbusResponse{false, std::nullopt, "Response timed out"}));
}

TEST(ModbusSocketAddress, ParsesWithoutNameLookup) {
  EXPECT_EQ(parse_socket_address("0.0.0.0:502"), tcp::endpoint(asio::ip::address_v4::any(), 502));
  EXPECT_EQ(parse_socket_address("[::1]:1502"), tcp::endpoint(asio::ip::address_v6::loopback(), 1502));
  for (const char* bad : {"1.2.3:502", "1.2.3.4", "1.2.3.4:65536", "[::1]502", "1.2.3.4:-1", "host:1"})
    EXPECT_FALSE(parse_socket_address(bad)) << bad;
}

}  // namespace
}  // namespace app_lib::tools
