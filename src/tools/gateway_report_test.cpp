// The gateway report: console clean-up, the marked body, the parser and its JSON, the prompt
// classification and the credentials rules.
#include "tools/gateway_address.hpp"

#include <gtest/gtest.h>

#include "base/testing/bytes.hpp"
#include "base/testing/error.hpp"

namespace app_lib::tools {
namespace {

// The characters of a text, as the console sends them.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return base::testing::bytes(text); }

using base::Error;
using base::ErrorCode;
// Spelled out in full rather than built with gateway_error, so a changed prefix or key makes the
// tests fail.
const Error kNoCommand{ErrorCode::Unsupported, "desktop.gatewayAddress.errors.noCommand", ""};
const Error kInvalid{ErrorCode::Protocol, "desktop.gatewayAddress.errors.invalidResponse", ""};

// Feeds a literal through the same byte interface the console output uses.
std::string text_of(std::string_view raw) { return terminal_text(bytes_of(raw)); }

TEST(GatewayTerminalText, CleansConsoleBytes) {
  struct Case {
    std::string_view name, raw, want;
  };
  // Some literals are split, as in "\x1b" "7b", because a hex escape takes in every hex digit that
  // follows: "\x1b7b" would be read as one character.
  const Case cases[] = {
      {"colour sequence", "\x1b[1;32mroot@gw\x1b[0m:~# ", "root@gw:~# "},
      {"CR LF gives two LFs", "a\r\nb", "a\n\nb"},
      {"backspace removes a character", "abc\bd", "abd"},
      {"backspace at the start does nothing", "\bx", "x"},
      {"backspace removes a whole multi-byte character", "x\xc3\xa9\b", "x"},
      {"backspace removes a line feed", "a\n\bb", "ab"},
      {"ESC at the very end", "ok\x1b", "ok"},
      {"two-character escape", "a\x1b" "7b", "ab"},
      {"invalid UTF-8 replaced", "a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"tab kept", "a\tb", "a\tb"},
  };
  // The case name goes into the failure message, since all cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(text_of(c.raw), c.want) << c.name;
}

// A sample query id of 32 hex digits; the console text below repeats it literally.
constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

TEST(GatewayResponseBody, TakesOnlyWholeMarkerLines) {
  // The text starts with the echoed commands, where both markers sit inside longer lines. Then
  // comes a begin marker with a stale line, and a second begin marker that has to discard it.
  const std::string console =
      "# printf '\\n%s\\n' 'OV_BEGIN_0123456789abcdef0123456789abcdef'\r\n"
      "> printf '%s\\n' 'OV_END_0123456789abcdef0123456789abcdef'\r\n"
      "\r\nOV_BEGIN_0123456789abcdef0123456789abcdef\r\nstale\r\n"
      "OV_BEGIN_0123456789abcdef0123456789abcdef\r\neth0|wired|up|10.0.0.2/24\r\n"
      "OV_END_0123456789abcdef0123456789abcdef\r\n# ";
  const auto body = response_body(bytes_of(console), kId);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "\neth0|wired|up|10.0.0.2/24\n");  // the CR LF ends leave empty lines
  // One marker alone is not enough: first the end is absent, then the begin. The last check has
  // both markers, but for another query id.
  EXPECT_FALSE(response_body(bytes_of("OV_BEGIN_" + std::string(kId) + "\r\neth0|wired|up|\r\n"), kId));
  EXPECT_FALSE(response_body(bytes_of("eth0|wired|up|\nOV_END_" + std::string(kId) + "\n"), kId));
  EXPECT_FALSE(response_body(bytes_of("OV_BEGIN_other\nOV_END_other\n"), kId));
}

TEST(GatewayReportScript, FramesTheBodyWithTheQueryMarkers) {
  // The start and the end are compared exactly, since the here-document and the marker lines
  // depend on them. The commands between are only searched for, which leaves their order open.
  const std::string script = report_script(kId);
  const std::string first = "sh <<'OV_SCRIPT_" + std::string(kId) + "'\n";
  const std::string second = "printf '\\n%s\\n' 'OV_BEGIN_" + std::string(kId) + "'\n";
  const std::string tail = "printf '%s\\n' 'OV_END_" + std::string(kId) + "'\nOV_SCRIPT_" + std::string(kId) + "\n";
  EXPECT_TRUE(script.starts_with(first + second));
  EXPECT_TRUE(script.ends_with(tail));
  for (std::string_view needle : {"/sys/class/net/*", "OV_ERROR_NO_COMMAND", "/proc/meminfo", "OV_UPTIME|",
                                  "/proc/loadavg", "df -Pk", "ip -o -4 addr show dev"})
    EXPECT_NE(script.find(needle), std::string::npos) << needle;
}

// The script really runs: a local sh prints a report that the parser takes.
TEST(GatewayReportScript, RunsUnderShAndParses) {
  // The script contains a here-document of its own, so it is wrapped in a second one with a
  // different delimiter. Quoting OUTER_END keeps the shell started by popen from expanding the
  // script's variables before the inner sh reads them.
  const std::string script = report_script(kId);
  FILE* sh = ::popen(("sh 2>/dev/null <<'OUTER_END'\n" + script + "OUTER_END\n").c_str(), "r");
  ASSERT_NE(sh, nullptr);
  std::string out;
  char buf[4096];
  // Reads until fread returns 0, as the output can arrive in several pieces or exceed the buffer.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sh)) > 0;) out.append(buf, n);
  ::pclose(sh);
  // A pipe echoes no commands and adds no CR, so this covers the script itself rather than the
  // console clean-up.
  const auto body = response_body(bytes_of(out), kId);
  ASSERT_TRUE(body) << out;
  // These three records come from /proc, so the test needs a system that provides it. They are
  // printed whether or not ip and ifconfig exist.
  EXPECT_NE(body->find("OV_MEM|"), std::string::npos) << *body;
  EXPECT_NE(body->find("OV_UPTIME|"), std::string::npos) << *body;
  EXPECT_NE(body->find("OV_LOAD|"), std::string::npos) << *body;
  EXPECT_EQ(body->find("lo|"), std::string::npos) << "loopback is skipped";
  // The raw body has been checked by now; what follows depends on the interfaces of the machine
  // running the test.
  const auto report = parse_report(*body);
  if (!report) {
    // A build box without ip and ifconfig, or without interfaces other than lo.
    EXPECT_TRUE(report.error() == kNoCommand || report.error() == kInvalid) << report.error().text;
    // A refused report carries no values, so the checks below would have nothing to read.
    return;
  }
  EXPECT_TRUE(report->memory_total_kib);
  // The parser stores three load values or none, so a size of 3 shows that the OV_LOAD record was
  // accepted.
  EXPECT_EQ(report->load_average.size(), 3u);
}

// Folds every outcome into one string for the table below: the error text, the addresses joined by
// commas, or a marker for an absent interface. An empty string means that the interface was found
// but has no addresses.
std::string addresses_of(std::string_view body, std::string_view name) {
  const auto report = parse_report(body);
  if (!report) return report.error().text;
  for (const auto& i : report->interfaces)
    if (i.name == name) {
      std::string out;
      for (const auto& a : i.addresses) out += (out.empty() ? "" : ",") + a;
      return out;
    }
  // Differs from the empty string on purpose, so that a lost interface cannot pass for one without
  // addresses.
  return "<no interface>";
}

TEST(GatewayParseReport, InterfaceAddresses) {
  struct Case {
    std::string_view name, body, want;
  };
  const Case cases[] = {
      {"address with prefix", "eth0|wired|up|192.168.1.10/24", "192.168.1.10"},
      {"address without prefix", "eth0|wired|up|192.168.1.10", "192.168.1.10"},
      {"prefix with plus", "eth0|wired|up|192.168.1.10/+24", "192.168.1.10"},
      {"empty address field", "eth0|wired|down|", ""},
      {"duplicates once", "eth0|wired|up|192.168.4.1/24\neth0|wired|up|192.168.4.1/24", "192.168.4.1"},
      {"order of the output", "eth0|wired|up|10.0.0.9\neth0|wired|up|10.0.0.1", "10.0.0.9,10.0.0.1"},
      {"prefix too long", "eth0|wired|up|10.0.0.5/33", ""},
      {"two slashes", "eth0|wired|up|10.0.0.5/24/1", ""},
      {"empty prefix", "eth0|wired|up|10.0.0.5/", ""},
      {"loopback", "eth0|wired|up|127.0.0.1/8", ""},
      {"unspecified", "eth0|wired|up|0.0.0.0", ""},
      {"multicast", "eth0|wired|up|239.1.1.1", ""},
      {"multicast low end", "eth0|wired|up|224.0.0.1", ""},
      {"above multicast", "eth0|wired|up|240.0.0.1", "240.0.0.1"},
      {"leading zero", "eth0|wired|up|010.0.0.1", ""},
      {"octet too large", "eth0|wired|up|10.0.0.256", ""},
      {"three octets", "eth0|wired|up|10.0.1", ""},
      {"later line keeps kind", "eth0|wired|up|\neth0|wireless|down|10.1.1.1", "10.1.1.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(addresses_of(c.body, "eth0"), c.want) << c.name;
}

TEST(GatewayParseReport, RefusedBodies) {
  struct Case {
    std::string_view name, body;
    Error want;
  };
  // The first case has a valid interface and a valid memory record, yet the missing-command line
  // decides. In the others no row survives as an interface, so the whole body is invalid even when
  // its system values are good.
  const Case cases[] = {
      {"no command wins over valid rows", "eth0|wired|up|10.0.0.1\nOV_ERROR_NO_COMMAND\nOV_MEM|1000|400", kNoCommand},
      {"no interface row", "OV_MEM|1000|400\nOV_UPTIME|5", kInvalid},
      {"name outside the set", "eth@0|wired|up|10.0.0.1", kInvalid},
      {"unknown kind", "eth0|ethernet|up|10.0.0.1", kInvalid},
      {"empty name", "|wired|up|10.0.0.1", kInvalid},
      {"five fields", "eth0|wired|up|10.0.0.1|x", kInvalid},
      {"empty body", "", kInvalid},
  };
  for (const auto& c : cases) {
    const auto r = parse_report(c.body);
    // Has to stop the test on failure, since reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

TEST(GatewayParseReport, RecordsAndTheirJson) {
  // Mixes good and bad records of each kind. Of the memory rows, 0|0 has no total, 1000|1001 uses
  // more than it has and +2000|x has an unreadable number, so 1000|400 remains. Of the disk rows,
  // the second "/" is a repeat, "data" lacks the leading slash, /mnt/sd is overfull and /data has
  // a zero total.
  const std::string body =
      "\nwlan0|wireless|up|192.168.4.1/24\n\nbr-lan|wired|up|192.168.1.1/24\neth0|wired|down|\n"
      "OV_MEM|0|0\nOV_MEM|1000|1001\nOV_MEM|1000|400\nOV_MEM|+2000|x\n"
      "OV_UPTIME|93780\n"
      "OV_LOAD|0.50|0.25|0.10\nOV_LOAD|-1|0|0\nOV_LOAD|inf|0|0\nOV_LOAD|1|2\nOV_LOAD|nan|1|1\n"
      "OV_DISK|/|1000|500\nOV_DISK|/|9|9\nOV_DISK|data|10|1\nOV_DISK|/overlay|1000|500\nOV_DISK|/mnt/sd|10|11\n"
      "OV_DISK|/data|0|0\n";
  const auto report = parse_report(body);
  ASSERT_TRUE(report) << report.error();
  // Comparing the dumped text checks key names and key order along with the values. The interfaces
  // come out as br-lan, eth0, wlan0, although the body lists wlan0 first.
  EXPECT_EQ(base::write_json(*report).dump(),
            R"({"interfaces":[{"name":"br-lan","kind":"wired","status":"up","addresses":["192.168.1.1"]},)"
            R"({"name":"eth0","kind":"wired","status":"down","addresses":[]},)"
            R"({"name":"wlan0","kind":"wireless","status":"up","addresses":["192.168.4.1"]}],)"
            R"("memory_total_kib":1000,"memory_used_kib":400,"uptime_seconds":93780,"load_average":[0.5,0.25,0.1],)"
            R"("storage":[{"mount":"/","total_kib":1000,"used_kib":500},{"mount":"/overlay","total_kib":1000,"used_kib":500}]})");
}

TEST(GatewayParseReport, AbsentAndReplacedValues) {
  // The last number is 2 to the power of 64, one more than the field can hold, so it counts as
  // unreadable just like "soon".
  const auto report = parse_report("eth0|wired|up|\nOV_UPTIME|10\nOV_UPTIME|soon\nOV_UPTIME|18446744073709551616");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->uptime_seconds, std::nullopt) << "a later bad uptime record clears the value";
  // Absent values are written as null and empty lists as [], so every key is present in the JSON.
  EXPECT_EQ(base::write_json(*report).dump(),
            R"({"interfaces":[{"name":"eth0","kind":"wired","status":"up","addresses":[]}],"memory_total_kib":null,)"
            R"("memory_used_kib":null,"uptime_seconds":null,"load_average":[],"storage":[]})");
  // The last record decides in both directions: here a readable one with a plus sign replaces the
  // earlier 10.
  const auto later = parse_report("eth0|wired|up|\nOV_UPTIME|10\nOV_UPTIME|+20");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->uptime_seconds, 20u);
}

TEST(GatewayPrompt, ClassifiesTheLastLine) {
  const Error failed{ErrorCode::Permission, "desktop.gatewayAddress.errors.loginFailed", ""};
  struct Case {
    std::string_view name, text;
    std::optional<ConsolePrompt> want;  // nullopt: loginFailed
  };
  // The failure cases place their phrase on different lines and in different cases, two of them
  // with a normal prompt after it, to show that the phrase outranks the prompt. "login:" followed
  // by a banner gives Other, because only the last line is classified.
  const Case cases[] = {
      {"login prompt", "\r\nOpenWrt login: ", ConsolePrompt::Login},
      {"username prompt, any case", "Welcome\r\nUserName:", ConsolePrompt::Login},
      {"password prompt with a space", "Password: ", ConsolePrompt::Password},
      {"root shell", "root@gw:~# ", ConsolePrompt::Shell},
      {"user shell", "\x1b[32muser@gw\x1b[0m:~$ ", ConsolePrompt::Shell},
      {"greater-than sign", "gw> ", ConsolePrompt::Other},
      {"empty console", "", ConsolePrompt::Other},
      {"prompt on an earlier line", "login:\r\nbanner", ConsolePrompt::Other},
      {"final line feed opens no line", "# \n", ConsolePrompt::Shell},
      {"login incorrect", "Login incorrect\r\n\r\ngw login: ", std::nullopt},
      {"access denied anywhere", "Access denied for now\r\n# ", std::nullopt},
      {"authentication failure", "su: Authentication failure", std::nullopt},
      {"login failed", "LOGIN FAILED", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = prompt(bytes_of(c.text));
    if (c.want) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      // Checked before error() is read, for a prompt that was wrongly accepted holds no error.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), failed) << c.name;
    }
  }
}

TEST(GatewayCredentials, Validation) {
  struct Case {
    std::string_view name;
    GatewayConsoleCredentials c;
    bool ok;
  };
  // Followed by 126 letters this makes 127 characters but 129 bytes, so the 128 limit can be seen
  // to count bytes.
  const std::string multi = "\xe4\xb8\xad";  // three bytes
  // Each length limit is tested at its last accepted and first refused size. The control
  // characters are spread over the three fields, so a check that skips one of them is noticed.
  const Case cases[] = {
      {"ordinary", {"/dev/ttyUSB0", "root", "secret"}, true},
      {"empty password", {"/dev/ttyUSB0", "root", ""}, true},
      {"leading spaces kept", {"/dev/ttyUSB0", "  admin", "x"}, true},
      {"blank user name", {"/dev/ttyUSB0", "   ", "x"}, false},
      {"blank port", {" ", "root", "x"}, false},
      {"password 1024 bytes", {"p", "root", std::string(1024, 'a')}, true},
      {"password 1025 bytes", {"p", "root", std::string(1025, 'a')}, false},
      {"user name 128 bytes", {"p", std::string(128, 'u'), ""}, true},
      {"user name 129 bytes", {"p", std::string(129, 'u'), ""}, false},
      {"user name of multi-byte characters past 128 bytes", {"p", multi + std::string(126, 'u'), ""}, false},
      {"port 512 bytes", {std::string(512, 'p'), "root", ""}, true},
      {"port 513 bytes", {std::string(513, 'p'), "root", ""}, false},
      {"tab", {"p", "root", "a\tb"}, false},
      {"line feed", {"p", "ro\not", ""}, false},
      {"DEL", {"p", "root", "a\x7f"}, false},
      {"C1 control", {"p\xc2\x85", "root", ""}, false},
      {"beyond C1", {"p", "root", "\xc2\xa0"}, true},
  };
  for (const auto& c : cases) {
    const auto r = validate(c.c);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      // The extra parentheses are needed: the preprocessor would otherwise split the macro's
      // arguments at the commas inside the braces.
      EXPECT_EQ(r.error(), (Error{ErrorCode::InvalidArgument, "desktop.gatewayAddress.errors.invalidInput", ""})) << c.name;
    }
  }
}

TEST(GatewayCredentials, JsonFormRequiresEveryKeyOnce) {
  // Fixes the key names and their order, which is also the text that save_gateway_credentials
  // stores as the secret.
  EXPECT_EQ(base::write_json(GatewayConsoleCredentials{"/dev/ttyUSB0", "root", "pw"}).dump(),
            R"({"port":"/dev/ttyUSB0","username":"root","password":"pw"})");
  // A record without its password key is refused, whereas an empty password is fine and an unknown
  // key is ignored.
  EXPECT_FALSE(base::read_json<GatewayConsoleCredentials>(base::Json::parse(R"({"port":"p","username":"u"})")));
  EXPECT_TRUE(base::read_json<GatewayConsoleCredentials>(
      base::Json::parse(R"({"port":"p","username":"u","password":"","extra":1})")));
}

}  // namespace
}  // namespace app_lib::tools
