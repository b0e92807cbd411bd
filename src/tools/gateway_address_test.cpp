// The console query against a scripted gateway on a pseudo-terminal: the login dialogue, the
// upload and report, the log-out, the time limits and the one-query rule.
#include "tools/gateway_address.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/error.hpp"
#include "base/testing/run.hpp"
#include "tools/gateway_keychain.hpp"

namespace app_lib::tools {
namespace {

using base::testing::run_to_completion;
using namespace std::chrono_literals;

using base::Error;
using base::ErrorCode;

// The tool's failure of that key, as the page reads it, with no log detail.
Error err(ErrorCode code, std::string_view key) { return {code, "desktop.gatewayAddress.errors." + std::string(key), ""}; }

// The gateway's side of the console: everything the tool sent, and an answer hook called after
// each chunk with all input so far.
class FakeConsole {
 public:
  using Answer = std::function<std::string(const std::string& input)>;
  // The tool opens the slave side by its path like a serial port, while this class reads and
  // writes the master side from a thread of its own.
  explicit FakeConsole(Answer answer) : answer_(std::move(answer)) {
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path_ = name;
    // Kept open for the whole test: on Linux, reads from the master fail once the last descriptor
    // of the slave side is closed, which would happen when the tool lets go of the port.
    slave_ = slave;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Started in the body, when all members exist, because run() uses several that are declared
    // after worker_.
    worker_ = std::thread([this] { run(); });
  }
  ~FakeConsole() {
    // The flag ends the loop within one poll of 20 ms, and the descriptors are closed only after
    // the join, so the thread never touches a closed one.
    stop_ = true;
    worker_.join();
    ::close(master_);
    ::close(slave_);
  }
  const std::string& path() const { return path_; }
  std::string input() {
    std::lock_guard lock(mutex_);
    return input_;
  }
  // Waits until the input so far satisfies `done`; false once the limit has passed.
  bool wait_for_input(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held, so it must use the string it is given; calling
    // input() from it would lock the mutex twice.
    return arrived_.wait_for(lock, limit, [&] { return done(input_); });
  }
  // Everything the tool has written up to now: a mark written from the port's side reaches the
  // console after all of it.
  std::string input_so_far() {
    // Static, so that the lambda below can use it without a capture.
    static constexpr std::string_view mark = "<mark>";
    if (::write(slave_, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) return "(mark not written)";
    // A failure comes back as readable text, so the comparison in the test fails and shows what
    // had arrived.
    if (!wait_for_input([](const std::string& in) { return in.ends_with(mark); })) return "(mark not seen) " + input();
    const std::string in = input();
    return in.substr(0, in.size() - mark.size());
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The short limit lets the loop look at stop_ even when the tool sends nothing.
      if (::poll(&p, 1, 20) != 1) continue;
      char buf[4096];
      const auto n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      // A copy, so the answer hook runs without the lock and the test can read the input
      // meanwhile.
      std::string all;
      {
        std::lock_guard lock(mutex_);
        input_.append(buf, static_cast<std::size_t>(n));
        all = input_;
      }
      arrived_.notify_all();
      // The hook sees all input from the start and is called again for each chunk, so a hook that
      // must answer once has to match the exact input or remember its progress.
      const std::string out = answer_(all);
      // Written as the tool takes it, but given up when the test ends.
      for (std::size_t done = 0; done < out.size() && !stop_;) {
        // A tool that has stopped reading leaves the terminal full. Polling instead of blocking in
        // the write keeps the thread able to notice the end of the test.
        pollfd w{master_, POLLOUT, 0};
        if (::poll(&w, 1, 20) != 1) continue;
        const auto k = ::write(master_, out.data() + done, std::min<std::size_t>(out.size() - done, 1024));
        // A short write goes on from where it stopped, and a failed one is tried again.
        if (k > 0) done += static_cast<std::size_t>(k);
      }
    }
  }
  Answer answer_;
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::thread worker_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string input_;
};

// A gateway that asks for a login and a password, then answers the script once its last line is in.
FakeConsole::Answer gateway(std::string user, std::string password, std::string report_body) {
  // Shared, because the lambda captures by value and std::function may copy it; all copies then
  // follow the same progress.
  auto stage = std::make_shared<int>(0);
  return [=](const std::string& in) -> std::string {
    // Each stage waits for the end of one line of input and is answered once. With "root" and
    // "pw", the input "\r" brings the login prompt, "\rroot\r" the password prompt and
    // "\rroot\rpw\r" the shell prompt.
    switch (*stage) {
      case 0:
        if (in.ends_with("\r")) return ++*stage, "\r\ngw login: ";
        return "";
      case 1:
        if (in.ends_with(user + "\r")) return ++*stage, "\r\nPassword: ";
        return "";
      case 2:
        if (in.ends_with(password + "\r")) return ++*stage, "\r\nroot@gw:~# ";
        return "";
      case 3: {
        // Matches only the closing line of the script, where a carriage return comes right before
        // the word. In the opening "sh <<'OV_SCRIPT_" a quote comes before it, so the report is
        // not sent too early.
        static const std::regex done("\rOV_SCRIPT_([0-9a-f]{32})\r$");
        std::smatch m;
        if (!std::regex_search(in, m, done)) return "";
        ++*stage;
        // Taken from the script itself, as the tool accepts only markers with the id of its own
        // query.
        const std::string id = m[1];
        // The end marker must begin a line, so a report body has to end with a line break.
        return "\r\nOV_BEGIN_" + id + "\r\n" + report_body + "OV_END_" + id + "\r\nroot@gw:~# ";
      }
      default:
        return "";
    }
  };
}

// Short waits, so that the silent cases take a moment, not seconds.
ConsoleTimings quick() {
  // whole_query keeps its 35 seconds, so in these tests a shorter wait expires first. A
  // pseudo-terminal needs no pacing, hence no pauses.
  ConsoleTimings t;
  t.silent_login_wait = 150ms;
  t.answer_login_wait = 300ms;
  t.after_script_wait = 300ms;
  t.piece_pause = 0ms;
  t.line_pause = 0ms;
  return t;
}

// Grants the lease at once, with a default-made permit, so the tests need no other user of the
// port.
SerialLeaseAcquirer free_lease() {
  return []() -> boost::asio::awaitable<base::Result<vantorel::async::Unlocker>> {
    co_return vantorel::async::Unlocker{};
  };
}

class GatewayQuery : public ::testing::Test {
 protected:
  // Goes through run_gateway_query, so validation, the query lock and the time limits take part in
  // each test that uses it.
  base::Result<GatewaySystemReport> query(const FakeConsole& console, std::string user = "root",
                                                         std::string password = "pw", ConsoleTimings t = quick()) {
    return run_to_completion(run_gateway_query(queries, {console.path(), user, password}, "req-1", free_lease(), t));
  }
  void TearDown() override { runtime.stop(); }
  // Declared before the queries, which keep a reference to it and so must be destroyed first.
  base::Runtime runtime;
  GatewayQueries queries{runtime};
};

TEST_F(GatewayQuery, LogsInQueriesAndLogsOut) {
  // The space before the user name and the bar in the password show that credentials are sent
  // unchanged, neither trimmed nor split.
  FakeConsole console(gateway(" admin", "p|w", "eth0|wired|up|10.0.0.2/24\r\nOV_UPTIME|60\r\n"));
  const auto report = query(console, " admin", "p|w");
  ASSERT_TRUE(report) << report.error().text;
  ASSERT_EQ(report->interfaces.size(), 1u);
  EXPECT_EQ(report->interfaces[0].addresses, std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(report->uptime_seconds, 60u);
  const std::string in = console.input();
  EXPECT_TRUE(in.starts_with("\r admin\rp|w\rsh <<'OV_SCRIPT_")) << "credentials go out as given: " << in.substr(0, 40);
  // The log-out follows the report.
  EXPECT_TRUE(console.wait_for_input([](const std::string& so_far) { return so_far.ends_with("\rexit\r"); })) << console.input();
}

TEST_F(GatewayQuery, ShellAtOnceSendsNoCredentials) {
  // Offers a shell in reply to the first carriage return, so log_in returns false and no log-out
  // may follow. The report uses bare line feeds here, where the other test has CR and LF.
  FakeConsole console([sent = false](const std::string& in) mutable -> std::string {
    static const std::regex done("\rOV_SCRIPT_([0-9a-f]{32})\r$");
    std::smatch m;
    if (!sent && in == "\r") return sent = true, "# ";
    if (std::regex_search(in, m, done)) return "OV_BEGIN_" + std::string(m[1]) + "\nwlan0|wireless|up|\nOV_END_" + std::string(m[1]) + "\n";
    return "";
  });
  const auto report = query(console);
  ASSERT_TRUE(report) << report.error().text;
  // Text can be shown to be absent only once everything written has arrived. The mark guarantees
  // that, while input() alone might be read too early.
  const std::string in = console.input_so_far();
  EXPECT_TRUE(in.starts_with("\rsh <<'OV_SCRIPT_"));
  // "root" is the default user name of query(), so it would be in the input had a credential gone
  // out.
  EXPECT_EQ(in.find("root"), std::string::npos);
  EXPECT_EQ(in.find("exit"), std::string::npos) << "a shell the tool did not open stays as it was";
}

TEST_F(GatewayQuery, LoginFailures) {
  struct Case {
    std::string_view name;
    std::function<std::string(const std::string&)> answer;
    Error want;
    std::string_view never_sent;
  };
  // Four carriage returns in a row must not occur, as the tool sends one and then two more. The
  // flood of 140000 bytes exceeds the 131072 a response may hold and must end the query before the
  // script goes out.
  const Case cases[] = {
      {"silent console: three carriage returns, then loginTimeout",
       [](const std::string&) { return std::string(); }, err(ErrorCode::Timeout, "loginTimeout"), "\r\r\r\r"},
      {"login incorrect after the password",
       [](const std::string& in) -> std::string {
         // The comparisons are with the whole input, so each answer fits exactly one point of the
         // dialogue. The last one brings a second login prompt, which the tool takes as a refusal.
         if (in == "\r") return "login: ";
         if (in == "\rroot\r") return "Password: ";
         if (in == "\rroot\rpw\r") return "\r\nLogin incorrect\r\nlogin: ";
         return "";
       },
       err(ErrorCode::Permission, "loginFailed"), "sh <<"},
      {"a second password prompt",
       [](const std::string& in) -> std::string { return in.ends_with("\r") ? "Password: " : ""; },
       err(ErrorCode::Permission, "loginFailed"), "sh <<"},
      {"silence after the user name: no more carriage returns",
       [](const std::string& in) -> std::string { return in == "\r" ? "login: " : ""; }, err(ErrorCode::Timeout, "loginTimeout"),
       "root\r\r"},
      {"a flood of console output", [](const std::string&) { return std::string(140000, 'x'); },
       err(ErrorCode::Protocol, "invalidResponse"), "sh <<"},
  };
  for (const auto& c : cases) {
    // A new console for each case, so that no input or prompt of the case before is left over.
    FakeConsole console(c.answer);
    const auto r = query(console);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    // Read after the query has returned, when the tool sends nothing more.
    EXPECT_EQ(console.input().find(c.never_sent), std::string::npos) << c.name;
  }
}

TEST_F(GatewayQuery, ReportErrors) {
  struct Case {
    std::string_view name, body;
    bool end_marker;
    Error want;
  };
  // In the first case the begin marker and a row arrive but no end marker, so the query waits out
  // the 300 ms of after_script_wait. In the other two the report is complete and the parser
  // refuses its content.
  const Case cases[] = {
      {"output stops before the end marker", "eth0|wired|up|\r\n", false, err(ErrorCode::Timeout, "queryTimeout")},
      {"neither ip nor ifconfig", "OV_ERROR_NO_COMMAND\r\n", true, err(ErrorCode::Unsupported, "noCommand")},
      {"no interface row", "OV_MEM|1|1\r\n", true, err(ErrorCode::Protocol, "invalidResponse")},
  };
  for (const auto& c : cases) {
    // Answers the wake-up with a shell prompt, so the login is skipped and only the report decides
    // the outcome.
    FakeConsole console([&c](const std::string& in) -> std::string {
      static const std::regex done("\rOV_SCRIPT_([0-9a-f]{32})\r$");
      std::smatch m;
      if (in == "\r") return "# ";
      if (!std::regex_search(in, m, done)) return "";
      return "OV_BEGIN_" + std::string(m[1]) + "\r\n" + std::string(c.body) +
             (c.end_marker ? "OV_END_" + std::string(m[1]) + "\r\n" : "");
    });
    const auto r = query(console);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

TEST_F(GatewayQuery, RefusalsBeforeThePort) {
  // Answers whatever it receives, but is never meant to receive anything: its empty input at the
  // end shows that the port was left alone.
  FakeConsole console([](const std::string&) { return std::string("# "); });
  auto busy_lease = []() -> boost::asio::awaitable<base::Result<vantorel::async::Unlocker>> {
    co_return base::fail(ErrorCode::Busy, "portBusy", "a serial link is open");
  };
  auto r = run_to_completion(run_gateway_query(queries, {console.path(), "root", ""}, "a", busy_lease, quick()));
  // The bare key from the lease comes back with the tool's prefix, and its detail is unchanged.
  EXPECT_EQ(r.error(), (Error{ErrorCode::Busy, err(ErrorCode::Busy, "portBusy").text, "a serial link is open"}));
  r = run_to_completion(run_gateway_query(queries, {"/dev/ovtools-no-such-port", "root", ""}, "a", free_lease(), quick()));
  ASSERT_FALSE(r);
  const std::string open_port = err(ErrorCode::NotFound, "openPort").text;
  EXPECT_EQ(r.error().code, ErrorCode::NotFound) << "the code of the open's failure";
  EXPECT_TRUE(r.error().text.starts_with(open_port + "|")) << r.error().text;
  EXPECT_GT(r.error().text.size(), open_port.size() + 1) << "the system's text follows";
  // The added 1 skips the bar after the key, so what is left is the system's text, which the
  // detail repeats after the port.
  EXPECT_EQ(r.error().detail, "/dev/ovtools-no-such-port: " + r.error().text.substr(open_port.size() + 1))
      << "the log names the port";
  // A user name of blanks alone is refused by the validation, before the lease or the port is
  // asked for.
  r = run_to_completion(run_gateway_query(queries, {console.path(), "  ", ""}, "a", free_lease(), quick()));
  EXPECT_EQ(r.error(), err(ErrorCode::InvalidArgument, "invalidInput"));
  EXPECT_EQ(console.input(), "") << "nothing was opened or sent";
}

TEST_F(GatewayQuery, OneAtATimeAndCancelledByItsId) {
  FakeConsole console([](const std::string&) { return std::string(); });
  ConsoleTimings slow = quick();
  // Much longer than the test needs, so the first query is still waiting for a prompt during all
  // the checks below.
  slow.silent_login_wait = 10s;
  // Needs a thread of its own, as the call returns only with the result. The captured locals stay
  // valid even if an assertion leaves early, since the destructor of a future from std::async
  // waits for the thread.
  auto first = std::async(std::launch::async, [&] {
    return run_to_completion(run_gateway_query(queries, {console.path(), "root", ""}, "first", free_lease(), slow));
  });
  // The first carriage return proves that the query holds the lock and has the port open; without
  // this wait the second query might come first.
  ASSERT_TRUE(console.wait_for_input([](const std::string& in) { return !in.empty(); }));
  // Refused before it reaches the slot, so the entry of the first query stays in place, which the
  // check below relies on.
  EXPECT_EQ(query(console).error(), err(ErrorCode::Busy, "busy"));
  cancel_gateway_query(queries, "other");
  {
    // The query ends early only by its own cancellation, which is still unset.
    auto& slot = queries.PENDING_QUERY;
    std::lock_guard lock(slot.mutex);
    ASSERT_TRUE(slot.query);
    EXPECT_EQ(slot.query->request_id, "first");
    EXPECT_FALSE(slot.query->cancel->is_set()) << "another id leaves the query alone";
  }
  EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
  cancel_gateway_query(queries, "first");
  // Two seconds are well under the 10 seconds of silence allowed, so only the cancellation can
  // have ended the query in time.
  ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(first.get().error(), err(ErrorCode::Cancelled, "cancelled"));
  // The port and the query lock are free again.
  FakeConsole next(gateway("root", "pw", "eth0|wired|up|\r\n"));
  EXPECT_TRUE(query(next));
}

TEST_F(GatewayQuery, WholeQueryLimit) {
  FakeConsole console([](const std::string&) { return std::string(); });
  // The login would wait 10 seconds, so the limit of 200 ms on the whole query strikes first. The
  // key is then "timeout" and not "loginTimeout".
  ConsoleTimings t = quick();
  t.silent_login_wait = 10s;
  t.whole_query = 200ms;
  EXPECT_EQ(query(console, "root", "", t).error(), err(ErrorCode::Timeout, "timeout"));
}

// With no Secret Service to talk to, nothing is kept anywhere else: every command says so.
TEST(GatewayKeychain, WithoutSecretServiceSaysItIsUnavailable) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ovtools-test-bus", 1);
  // Its detail is empty while the real one is not, so the code and the text are compared one by
  // one and the detail by its beginning.
  const Error unavailable = err(ErrorCode::Unsupported, "keychainUnavailable");
  using base::testing::error_of;
  struct Case {
    const char* step;
    std::optional<Error> got;
  } cases[] = {
      {"save", error_of(save_gateway_credentials({"/dev/ttyUSB0", "root", "pw"}))},
      {"read", error_of(load_gateway_credentials())},
      {"clear", error_of(clear_gateway_credentials())},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got) << c.step;
    EXPECT_EQ(c.got->code, unavailable.code) << c.step;
    EXPECT_EQ(c.got->text, unavailable.text) << c.step;
    // The bus's own words go to the log.
    EXPECT_TRUE(c.got->detail.starts_with(std::string("credentials ") + c.step + ": ")) << c.got->detail;
  }
}

// Covers both ends of the range: 1.0 is allowed and changes nothing, while 0.0 and 2.0 lie outside
// and leave the defaults. Only 0.5 shows the scaling, such as 3 seconds becoming 1500 ms.
TEST(ConsoleTimingsAtScale, WaitsScaleAndTheUploadPacingStays) {
  struct Case {
    double scale;
    std::chrono::milliseconds whole, silent, answer, after;
  } cases[] = {
      {1.0, 35s, 3s, 10s, 8s},
      {0.5, 17500ms, 1500ms, 5s, 4s},
      {0.0, 35s, 3s, 10s, 8s},  // out of range: the real waits
      {2.0, 35s, 3s, 10s, 8s},
  };
  for (const auto& c : cases) {
    const ConsoleTimings t = console_timings(c.scale);
    EXPECT_EQ(t.whole_query, c.whole) << c.scale;
    EXPECT_EQ(t.silent_login_wait, c.silent) << c.scale;
    EXPECT_EQ(t.answer_login_wait, c.answer) << c.scale;
    EXPECT_EQ(t.after_script_wait, c.after) << c.scale;
    // The pauses must not shrink with the scale, because the console's pace does not depend on how
    // the tool is run.
    EXPECT_EQ(t.piece_pause, 5ms) << c.scale;
    EXPECT_EQ(t.line_pause, 20ms) << c.scale;
  }
}

}  // namespace
}  // namespace app_lib::tools
