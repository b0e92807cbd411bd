// The gateway report: the script the console runs, the clean-up of console bytes into text, the
// marked body and its parser. Pure functions of their inputs.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "tools/gateway_address.hpp"

namespace app_lib::tools {

namespace utf8 = base::utf8;

// The result is a message key, not display text: "noCommand" becomes
// "desktop.gatewayAddress.errors.noCommand".
std::string gateway_error(std::string_view key) { return fmt::format("{}{}", kGatewayErrorPrefix, key); }

// The key becomes the error's text and the detail travels beside it, so callers can compare errors
// by text whatever the detail says.
std::unexpected<base::Error> gateway_fail(base::ErrorCode code, std::string_view key, std::string detail) {
  return base::fail(code, gateway_error(key), std::move(detail));
}

namespace {

// The body of the here-document. The delimiter is quoted, so the console's shell expands nothing
// while the lines arrive; the new sh runs it all once the delimiter line is in.
constexpr std::string_view kScriptBody[] = {
    "if command -v ip >/dev/null 2>&1 || command -v ifconfig >/dev/null 2>&1; then",
    "for n in /sys/class/net/*; do",
    "[ -e \"$n\" ] || continue",
    "i=${n##*/}",
    "case \"$i\" in lo|docker*|veth*|tun*|tap*|wg*|virbr*) continue;; esac",
    "k=wired",
    "if [ -d \"$n/wireless\" ]; then k=wireless; else case \"$i\" in wl*|wlan*|wifi*|ra[0-9]*|apcli*|ath*) "
    "k=wireless;; esac; fi",
    "s=$(cat \"$n/operstate\" 2>/dev/null)",
    "a=$(ip -o -4 addr show dev \"$i\" 2>/dev/null | awk '{print $4}')",
    "if [ -z \"$a\" ]; then a=$(ifconfig \"$i\" 2>/dev/null | sed -n 's/.*inet addr:\\([0-9][0-9.]*\\).*/\\1/p; "
    "t; s/.*inet \\([0-9][0-9.]*\\).*/\\1/p'); fi",
    "if [ -z \"$a\" ]; then printf '%s|%s|%s|\\n' \"$i\" \"$k\" \"$s\"; else for v in $a; do printf "
    "'%s|%s|%s|%s\\n' \"$i\" \"$k\" \"$s\" \"$v\"; done; fi",
    "done",
    "else",
    "printf '%s\\n' 'OV_ERROR_NO_COMMAND'",
    "fi",
    "awk '/^MemTotal:/{t=$2} /^MemAvailable:/{a=$2;h=1} /^MemFree:/{f=$2} /^Buffers:/{b=$2} /^Cached:/{c=$2} "
    "/^SReclaimable:/{r=$2} /^Shmem:/{m=$2} END{if(!h)a=f+b+c+r-m; if(a<0)a=0; if(a>t)a=t; "
    "if(t>0)printf \"OV_MEM|%.0f|%.0f\\n\",t,t-a}' /proc/meminfo 2>/dev/null",
    "awk '{printf \"OV_UPTIME|%.0f\\n\",$1}' /proc/uptime 2>/dev/null",
    "awk '{print \"OV_LOAD|\" $1 \"|\" $2 \"|\" $3}' /proc/loadavg 2>/dev/null",
    "df -Pk 2>/dev/null | awk 'NF>=6 && $2~/^[0-9]+$/ && $3~/^[0-9]+$/ {m=$NF; if(m==\"/\"||m==\"/overlay\"||"
    "m==\"/data\"||m~/^\\/mnt\\//||m~/^\\/media\\//) print \"OV_DISK|\" m \"|\" $2 \"|\" $3}' 2>/dev/null",
};

// The characters of a UTF-8 text; invalid input does not occur (it went through utf8::lossy).
template <typename F>
void for_each_char(std::string_view text, F&& f) {
  // Each call gets the code point for decisions and the original bytes for copying, so a callback
  // never has to encode a character again.
  for (std::size_t i = 0; i < text.size();) {
    const auto st = utf8::decode_at(text, i);
    f(st.code_point, text.substr(i, st.length));
    i += st.length;
  }
}

// One forward pass: begin is the first character that is not white space, end lies just past the
// latest one. A begin still at s.size() means there was none, and the result is empty.
std::string_view trim(std::string_view s) {
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto st = utf8::decode_at(s, i);
    if (!utf8::is_white_space(st.code_point)) {
      if (begin == s.size()) begin = i;
      end = i + st.length;
    }
    i += st.length;
  }
  return begin == s.size() ? std::string_view() : s.substr(begin, end - begin);
}

// Lines end at LF; a CR before it goes with it, and a final LF opens no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. "a\r\n\nb" gives "a", "" and "b"; "a\n"
  // gives just "a", and an empty text gives no lines.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

// Empty fields are kept, because the parser counts fields: "eth0|wired|down|" gives four, the last
// one empty. An empty input gives one empty field, not none.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Decimal digits with an optional leading "+", nothing else.
template <typename T>
std::optional<T> parse_unsigned(std::string_view s) {
  // std::from_chars takes no leading plus, so it is removed here. A second one fails the digit
  // check below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Overflow ends here too: 18446744073709551616 is one more than 64 bits hold and gives nullopt,
  // not a wrapped value.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// std::from_chars also reads a minus sign, exponents, "inf" and "nan", so the caller has to check
// the range and that the value is finite.
std::optional<double> parse_double(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Names such as "br-lan", "eth0.2" and "eth0:1" pass; "eth@0" does not, and its whole row is then
// skipped.
bool is_interface_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == ':' || c == '-';
         });
}

// A dotted-decimal IPv4 address (no leading zeros) that a gateway can be reached at: not
// loopback, multicast or unspecified.
bool is_usable_ipv4(std::string_view text) {
  const auto parts = split(text, '.');
  if (parts.size() != 4) return false;
  int octets[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto p = parts[i];
    // A lone "0" is a valid octet, but "010" is refused. The limit of three digits keeps the value
    // at 999 or less, so the conversion below cannot overflow an int.
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p.front() == '0')) return false;
    if (!std::ranges::all_of(p, [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::from_chars(p.data(), p.data() + p.size(), octets[i]);
    if (octets[i] > 255) return false;
  }
  if (octets[0] == 127 || (octets[0] >= 224 && octets[0] <= 239)) return false;
  return !(octets[0] == 0 && octets[1] == 0 && octets[2] == 0 && octets[3] == 0);
}

// The address of an "a.b.c.d" or "a.b.c.d/prefix" field, when it is one worth showing.
std::optional<std::string_view> interface_address(std::string_view field) {
  const auto parts = split(field, '/');
  if (parts.size() > 2) return std::nullopt;
  if (parts.size() == 2) {
    const auto prefix = parse_unsigned<std::uint32_t>(parts[1]);
    if (!prefix || *prefix > 32) return std::nullopt;
  }
  if (!is_usable_ipv4(parts[0])) return std::nullopt;
  return parts[0];
}

}  // namespace

// The query id is part of the here-document delimiter and of both markers, which ties the output
// to one query. It is placed inside single quotes as it is, so it must contain no quote or line
// feed.
std::string report_script(std::string_view query_id) {
  std::string script = fmt::format("sh <<'OV_SCRIPT_{}'\n", query_id);
  // The printed line feed puts the marker on a line of its own even when the cursor stands after a
  // prompt. An echo of this command holds the marker inside a longer line, which response_body
  // does not accept.
  script += fmt::format("printf '\\n%s\\n' 'OV_BEGIN_{}'\n", query_id);
  for (auto line : kScriptBody) {
    script += line;
    script += '\n';
  }
  // Printed after the data commands, so seeing this marker means the whole body has been sent.
  script += fmt::format("printf '%s\\n' 'OV_END_{}'\n", query_id);
  // Must match the quoted delimiter of the first line exactly and stand alone on its line;
  // otherwise the console's shell keeps waiting for input.
  script += fmt::format("OV_SCRIPT_{}\n", query_id);
  return script;
}

std::string terminal_text(std::span<const std::uint8_t> bytes) {
  // The state carries over from character to character. An escape sequence that is still open at
  // the end of the bytes is dropped without a trace.
  enum class Escape { None, AfterEsc, Sequence } state = Escape::None;
  // Invalid bytes become U+FFFD first, since for_each_char relies on valid UTF-8.
  const std::string text = utf8::lossy(bytes);
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c, std::string_view encoded) {
    switch (state) {
      case Escape::None:
        if (c == 0x1B) {
          // The escape character itself is not copied; the next character decides whether a longer
          // sequence follows.
          state = Escape::AfterEsc;
        } else if (c == 0x08) {
          // A whole character goes, however many bytes it took.
          while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
          // The loop above has removed the continuation bytes, so this takes the lead byte or a
          // single-byte character. A line feed can go this way too: "a\n\bb" becomes "ab".
          if (!out.empty()) out.pop_back();
        } else if (c == 0x0D) {
          // A CR LF pair therefore yields two line feeds, and readers of this text must expect
          // empty lines between the real ones.
          out += '\n';
        } else {
          out += encoded;
        }
        break;
      case Escape::AfterEsc:
        // Without a "[" the escape is two characters long and ends here, so ESC 7 vanishes as a
        // whole.
        state = c == '[' ? Escape::Sequence : Escape::None;
        break;
      case Escape::Sequence:
        // Parameters lie below 0x40 and the final character within this range: in ESC [1;32m the
        // digits and the semicolon are skipped and "m" (0x6D) ends the sequence.
        if (c >= 0x40 && c <= 0x7E) state = Escape::None;
        break;
    }
  });
  return out;
}

std::optional<std::string> response_body(std::span<const std::uint8_t> bytes, std::string_view query_id) {
  const std::string text = terminal_text(bytes);
  const std::string begin = fmt::format("OV_BEGIN_{}", query_id);
  const std::string end = fmt::format("OV_END_{}", query_id);
  // The optional separates "no begin marker yet" from "begin marker seen, no lines so far". Its
  // views point into text, so the body is copied out before returning.
  std::optional<std::vector<std::string_view>> collected;
  for (auto raw : lines_of(text)) {
    const auto line = trim(raw);
    // The whole trimmed line has to equal the marker; an echoed printf command that merely
    // contains it does not count.
    if (line == begin) {
      // A repeated begin marker starts over and discards what was collected since the previous
      // one.
      collected.emplace();
    } else if (collected) {
      // Checked only after a begin marker, so an end marker on its own is ignored. The first
      // complete pair decides the result, and a pair with nothing between gives an empty body, not
      // nullopt.
      if (line == end) {
        std::string body;
        for (std::size_t i = 0; i < collected->size(); ++i) {
          if (i) body += '\n';
          body += (*collected)[i];
        }
        return body;
      }
      collected->push_back(line);
    }
  }
  return std::nullopt;
}

// Works in two passes over the lines: the first builds the interfaces, without which the report is
// refused, the second fills in the optional system values. Rows that do not fit are skipped rather
// than failing the report.
base::Result<GatewaySystemReport> parse_report(std::string_view body) {
  const auto lines = lines_of(body);
  if (std::ranges::any_of(lines, [](std::string_view l) { return l == "OV_ERROR_NO_COMMAND"; }))
    return gateway_fail(base::ErrorCode::Unsupported, "noCommand");

  // The map gives the byte-wise order by name that the report promises; std::less<> allows lookups
  // by string_view.
  std::map<std::string, GatewayNetworkInterface, std::less<>> interfaces;
  for (auto line : lines) {
    const auto f = split(line, '|');
    if (f.size() != 4) continue;
    // OV_LOAD and OV_DISK rows have four fields as well; the test for the kind keeps them out of
    // the interfaces.
    if (!is_interface_name(f[0]) || (f[1] != "wired" && f[1] != "wireless")) continue;
    // The first row of a name fixes its kind and status; later rows can only add addresses.
    auto it = interfaces.find(f[0]);
    if (it == interfaces.end())
      it = interfaces.emplace(std::string(f[0]), GatewayNetworkInterface{std::string(f[0]), std::string(f[1]),
                                                                         std::string(f[2]), {}})
               .first;
    // The interface is already recorded here, so one without a usable address still appears, with
    // an empty list.
    if (f[3].empty()) continue;
    const auto address = interface_address(f[3]);
    if (!address) continue;
    auto& list = it->second.addresses;
    if (std::ranges::find(list, *address) == list.end()) list.emplace_back(*address);
  }
  if (interfaces.empty()) return gateway_fail(base::ErrorCode::Protocol, "invalidResponse");

  GatewaySystemReport report;
  for (auto& [name, iface] : interfaces) report.interfaces.push_back(std::move(iface));
  for (auto line : lines) {
    const auto f = split(line, '|');
    if (f.size() == 3 && f[0] == "OV_MEM") {
      const auto total = parse_unsigned<std::uint64_t>(f[1]);
      const auto used = parse_unsigned<std::uint64_t>(f[2]);
      // Both values are taken together or not at all. A bad record leaves an earlier good pair in
      // place, and a later good one replaces it.
      if (total && used && *total > 0 && *used <= *total) {
        report.memory_total_kib = total;
        report.memory_used_kib = used;
      }
    } else if (f.size() == 2 && f[0] == "OV_UPTIME") {
      // Unlike memory, this is assigned without a check, so a later unreadable record clears the
      // value.
      report.uptime_seconds = parse_unsigned<std::uint64_t>(f[1]);
    } else if (f.size() == 4 && f[0] == "OV_LOAD") {
      std::vector<double> load;
      for (std::size_t i = 1; i < 4; ++i) {
        const auto v = parse_double(f[i]);
        // NaN is not less than zero, so only the isfinite test stops it. Leaving the loop early
        // yields fewer than three values, and the record is then ignored.
        if (!v || !std::isfinite(*v) || *v < 0) break;
        load.push_back(*v);
      }
      if (load.size() == 3) report.load_average = std::move(load);
    } else if (f.size() == 4 && f[0] == "OV_DISK") {
      const auto total = parse_unsigned<std::uint64_t>(f[2]);
      const auto used = parse_unsigned<std::uint64_t>(f[3]);
      // Only accepted mounts are in the list, so the first valid record of a mount wins and a
      // refused one does not block a later one.
      const bool listed = std::ranges::any_of(report.storage, [&](const auto& s) { return s.mount == f[1]; });
      if (f[1].starts_with('/') && total && used && *total > 0 && *used <= *total && !listed)
        report.storage.push_back({std::string(f[1]), *total, *used});
    }
  }
  return report;
}

base::Result<void> validate(const GatewayConsoleCredentials& c) {
  // Trimming serves only the blank test; the stored values keep their spaces. The limits count
  // bytes, not characters, and an empty password is allowed.
  bool ok = !trim(c.port).empty() && !trim(c.username).empty() && c.port.size() <= 512 && c.username.size() <= 128 &&
            c.password.size() <= 1024;
  for (const std::string* field : {&c.port, &c.username, &c.password})
    for_each_char(utf8::lossy(*field), [&](char32_t ch, std::string_view) {
      // Refuses the C0 controls, DEL and the C1 controls, so tab and U+0085 fail while U+00A0
      // passes.
      if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) ok = false;
    });
  if (!ok) return gateway_fail(base::ErrorCode::InvalidArgument, "invalidInput");
  return {};
}

// Failure phrases are searched in the whole buffer and before any prompt, because a console
// usually asks again after a refusal. One that stays in the buffer keeps giving loginFailed on
// each later call.
base::Result<ConsolePrompt> prompt(std::span<const std::uint8_t> buffer) {
  std::string lower = terminal_text(buffer);
  // Only ASCII letters change, so the bytes of longer characters stay intact.
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  for (std::string_view failure : {"login incorrect", "authentication failure", "login failed", "access denied"})
    if (lower.find(failure) != std::string::npos) return gateway_fail(base::ErrorCode::Permission, "loginFailed");
  const auto lines = lines_of(lower);
  // Trimming removes the space that usually follows "login:" or "#". Only the last line counts, so
  // a prompt with a banner after it gives Other.
  const auto last = trim(lines.empty() ? std::string_view() : lines.back());
  if (last.ends_with("login:") || last.ends_with("username:")) return ConsolePrompt::Login;
  if (last.ends_with("password:")) return ConsolePrompt::Password;
  // Lower-casing touched only letters, so the shell signs are as they came.
  if (last.ends_with('#') || last.ends_with('$')) return ConsolePrompt::Shell;
  return ConsolePrompt::Other;
}

}  // namespace app_lib::tools
