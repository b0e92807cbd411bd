// Serial throughput: the device simulator (a process of its own) streams text lines at the line
// rate of 921600 baud; the back end receives them through a serial link and its read loop, as
// the program does. Prints the bytes sent and received and the back end's CPU use.
//
//   OVTOOLS_BENCH_SECONDS   length of the stream (default 30)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "api/commands/link.hpp"
#include "api/services.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/run.hpp"

// Measures whether a serial link keeps up at full rate and what that costs in CPU. A child process
// started with posix_spawn prints the name of its port, the benchmark connects the back end to
// that port, and commands sent over a pipe make the child stream a set number of bytes. Records
// come back through the app handle, which only adds to counters. The benchmark thread polls the
// byte counter until it reaches the child's own figure or a deadline passes, then disconnects and
// reports.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using app_lib::base::testing::run_to_completion;

// Counts what the read loop reports instead of keeping it, so a long stream holds no memory.
class CountingApp final : public app_lib::base::testing::FakeAppHandle {
 public:
  // Atomic because the benchmark thread polls the byte count while records are still being
  // reported.
  std::atomic<std::uint64_t> bytes{0}, records{0}, lost{0};
  void emit(std::string_view event, const app_lib::base::Json& payload) override {
    if (event == "transport_data" && payload["direction"] == "rx") {
      // Two hex digits stand for one byte, so "4f4b" adds 2.
      bytes += payload["hex"].get_ref<const std::string&>().size() / 2;
      ++records;
    } else if (event == "transport_status" && payload["connected"] == false) {
      ++lost;
    }
  }
  void emit_to(std::string_view, std::string_view e, const app_lib::base::Json& p) override { emit(e, p); }
  // A received record's text ends with its hex, number, time difference and direction.
  void emit_streamed(std::string_view event, std::string json) override {
    // Searches from the end because the hex follows the record's text. The pattern is 7 characters
    // long, so a match at 20 puts the first digit at 27; a closing quote at 31 gives (31 - 27) / 2
    // = 2 bytes. Received data is thus counted without parsing the JSON.
    const auto hex = json.rfind(R"("hex":")");
    if (event != "transport_data" || hex == std::string::npos || json.find(R"("direction":"rx")", hex) == std::string::npos)
      return emit(event, app_lib::base::Json::parse(json));
    bytes += (json.find('"', hex + 7) - (hex + 7)) / 2;
    ++records;
  }
};

// The simulator as a child process, driven through its standard input and output.
class SimProcess {
 public:
  SimProcess() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // If the child kept this write end, its standard input would never reach end of file.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(OVTOOLS_DEVICE_SIM), const_cast<char*>("--profile"),
                    const_cast<char*>("silent"), const_cast<char*>("--pace"), nullptr};
    if (posix_spawn(&pid_, OVTOOLS_DEVICE_SIM, &fa, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start the simulator");
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // While the parent held this write end, reading from a child that has exited would block
    // instead of failing.
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~SimProcess() {
    // No answer is awaited: read_line throws at end of output, which must not happen in a
    // destructor. waitpid then blocks until the child exits and reaps it.
    command("quit", false);
    fclose(to_);
    fclose(from_);
    waitpid(pid_, nullptr, 0);
  }
  std::string command(const std::string& line, bool answer = true) {
    std::fprintf(to_, "%s\n", line.c_str());
    // A stream on a pipe is fully buffered; unflushed, the command would stay here while read_line
    // waits for its answer.
    std::fflush(to_);
    return answer ? read_line() : std::string();
  }
  std::string read_line() {
    char buf[512];
    if (!std::fgets(buf, sizeof buf, from_)) throw std::runtime_error("simulator ended");
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

 private:
  pid_t pid_{};
  FILE* to_{};
  FILE* from_{};
};

double cpu_seconds() {
  // User plus system time of all threads in this process; the simulator's own use is not included.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void serial_throughput(benchmark::State& state) {
  constexpr std::uint32_t kBaud = 921600;
  const char* env = std::getenv("OVTOOLS_BENCH_SECONDS");
  // The default of 30 s gives 921600 / 10 * 30 = 2764800 bytes.
  const double seconds = env ? std::atof(env) : 30.0;
  // 10 bits on the wire per byte at 8N1.
  const auto total = static_cast<std::uint64_t>(kBaud / 10.0 * seconds);

  for (auto _ : state) {
    auto app = std::make_shared<CountingApp>();
    app_lib::safe_startup::RovalineSerialStartup startup(
        app_lib::safe_startup::RovalineStartupMode::production());
    auto services = std::make_shared<app_lib::api::Services>();
    // Points at the links member but shares ownership of the whole Services object, keeping it
    // alive as long as the link state is held.
    std::shared_ptr<app_lib::api::LinkState> links{services, &services->links};
    SimProcess sim;
    // Must be read before any command, or the first command would take this line as its answer.
    const std::string port = sim.read_line().substr(5);  // "port <path>"
    vantorel::transport::TransportConfig config{vantorel::transport::DataSource::Serial,
                                                vantorel::transport::SerialConfig{port, kBaud, 8, 1, 0}, std::nullopt};
    auto connected = run_to_completion(app_lib::api::transport_connect(config, app, startup, links));
    if (!connected) {
      state.SkipWithError(connected.error().text.c_str());
      return;
    }
    std::this_thread::sleep_for(100ms);  // let the read loop start
    // Taken after connecting, so setup is not charged to the stream.
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    // The answer is read and dropped so that the next command gets its own.
    sim.command("lines " + std::to_string(total));
    const std::string sent_line = sim.command("wait-sent " + std::to_string(total));
    const std::uint64_t sent = std::stoull(sent_line.substr(5));
    // Allows for bytes still on their way; if some never arrive, the loop ends here and the counts
    // printed differ.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (app->bytes < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    run_to_completion(app_lib::api::transport_disconnect(std::nullopt, startup, *links));
    services->stop();

    state.counters["bytes_sent"] = static_cast<double>(sent);
    state.counters["bytes_received"] = static_cast<double>(app->bytes.load());
    state.counters["records"] = static_cast<double>(app->records.load());
    state.counters["cpu_s"] = cpu;
    // Relative to wall time: 1.5 s of CPU over 30 s is 5 %. Several busy threads can push it above
    // 100.
    state.counters["cpu_pct_of_one_core"] = 100.0 * cpu / wall;
    std::printf("serial_throughput: %.0f s at %u baud: sent %llu bytes, received %llu bytes (%s) in %llu records; "
                "back-end CPU %.2f s = %.1f %% of one core\n",
                seconds, kBaud, static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(app->bytes.load()), app->bytes == sent ? "equal" : "DIFFERENT",
                static_cast<unsigned long long>(app->records.load()), cpu, 100.0 * cpu / wall);
  }
}

// One iteration is already a whole stream, so the library must not repeat it to fill its minimum
// time. Real time is used because this thread mostly waits.
BENCHMARK(serial_throughput)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
