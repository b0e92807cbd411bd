// ovtools-device-sim: a simulated field device on a pseudo-terminal, for end-to-end tests and
// benchmarks.
//
//   ovtools-device-sim [--link PATH] [--profile config|echo|silent] [--baud N] [--eui HEX16]
//                      [--type N] [--model TEXT] [--no-model] [--wake] [--pace]
//
// Prints "port <path>" once the device is ready, then reads commands from standard input, one
// a line, and answers each with one line:
//   send HEX        queue bytes for the program          -> "ok"
//   lines N         queue N bytes of CR LF text lines    -> "ok"
//   wait-sent N     wait until N bytes have gone out     -> "sent <count>"
//   line            the line settings the program set    -> "line baud=... data=... ..."
//   stats           byte counts                          -> "stats sent=<n> received=<n>"
//   hangup          close the master (the port hangs up) -> "ok"
//   quit            end                                  -> (exit)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "sim/native/profile.hpp"
#include "sim/native/simulator.hpp"

using namespace sim::native;

namespace {

int usage() {
  std::cerr << "usage: ovtools-device-sim [--link PATH] [--profile config|echo|silent] [--baud N] "
               "[--eui HEX16] [--type N] [--model TEXT] [--no-model] [--wake] [--pace]\n";
  return 2;
}

std::vector<std::uint8_t> hex_bytes(const std::string& text, bool& ok) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  ok = digits.size() % 2 == 0;
  for (std::size_t i = 0; ok && i < digits.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = digits.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    ok = end && *end == '\0';
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  DeviceSimulator::Options options;
  std::string profile_name = "config";
  ConfigReadResponder::Options config;
  config.identity.dev_eui = {0x00, 0x95, 0x69, 0x06, 0x00, 0x01, 0x23, 0x45};
  config.identity.device_type = 1;
  config.identity.model = "SIM-1";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + a);
      return argv[++i];
    };
    try {
      if (a == "--link") options.link = value();
      else if (a == "--profile") profile_name = value();
      else if (a == "--baud") config.listen.baud = static_cast<std::uint32_t>(std::stoul(value()));
      else if (a == "--eui") {
        if (!parse_eui(value(), config.identity.dev_eui)) return usage();
      } else if (a == "--type") config.identity.device_type = static_cast<std::uint8_t>(std::stoul(value()));
      else if (a == "--model") config.identity.model = value();
      else if (a == "--no-model") config.answer_model = false;
      else if (a == "--wake") config.answer_wake = true;
      else if (a == "--pace") options.pace = true;
      else return usage();
    } catch (const std::exception&) {
      return usage();
    }
  }
  std::unique_ptr<Profile> profile;
  if (profile_name == "config") profile = std::make_unique<ConfigReadResponder>(config);
  else if (profile_name == "echo") profile = std::make_unique<EchoProfile>();
  else if (profile_name == "silent") profile = std::make_unique<SilentProfile>();
  else return usage();

  DeviceSimulator sim(std::move(profile), options);
  std::cout << "port " << sim.port() << std::endl;
  std::string cmd;
  while (std::getline(std::cin, cmd)) {
    const auto space = cmd.find(' ');
    const std::string verb = cmd.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : cmd.substr(space + 1);
    if (verb == "send") {
      bool ok;
      auto bytes = hex_bytes(arg, ok);
      if (!ok) {
        std::cout << "error bad hex" << std::endl;
        continue;
      }
      sim.send(std::move(bytes));
      std::cout << "ok" << std::endl;
    } else if (verb == "lines") {
      sim.send_lines(std::stoul(arg));
      std::cout << "ok" << std::endl;
    } else if (verb == "wait-sent") {
      const auto want = std::stoull(arg);
      DeviceSimulator::wait_until([&] { return sim.bytes_sent() >= want; }, std::chrono::hours(24));
      std::cout << "sent " << sim.bytes_sent() << std::endl;
    } else if (verb == "line") {
      std::cout << "line " << sim.line().text() << std::endl;
    } else if (verb == "stats") {
      std::cout << "stats sent=" << sim.bytes_sent() << " received=" << sim.bytes_received() << std::endl;
    } else if (verb == "hangup") {
      sim.hang_up();
      std::cout << "ok" << std::endl;
    } else if (verb == "quit") {
      break;
    } else {
      std::cout << "error unknown command" << std::endl;
    }
  }
  return 0;
}
