#include <array>
#include <fstream>
#include <iterator>
#include <limits>

#include "base/utf8.hpp"
#include "safe_startup/rovaline_safe_startup.hpp"

namespace app_lib::safe_startup {
namespace {

namespace utf8 = base::utf8;

enum ValueOption { Path, Baud, DataBits, StopBits, Parity, FlowControl, kValueOptionCount };

constexpr std::array<std::string_view, kValueOptionCount> kValueOptions = {
    option::kPath, option::kBaud, option::kDataBits, option::kStopBits, option::kParity, option::kFlowControl,
};

std::optional<ValueOption> value_option(std::string_view arg) {
  for (int i = 0; i < kValueOptionCount; ++i)
    if (arg == kValueOptions[i]) return static_cast<ValueOption>(i);
  return std::nullopt;
}

// Decimal with one optional leading "+", leading zeros allowed, nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Not empty after trimming Unicode white space at both ends, i.e. some code point is not white
// space. The path must be valid UTF-8: it travels in JSON answers and is compared with request
// texts, which are always valid.
bool acceptable_path(std::string_view p) {
  if (p.find('\0') != std::string_view::npos || !utf8::is_valid(p)) return false;
  for (std::size_t i = 0; i < p.size();) {
    const auto st = utf8::decode_at(p, i);
    if (!utf8::is_white_space(st.code_point)) return true;
    i += st.length;
  }
  return false;
}

std::optional<RovalineSafeSerialBinding> check_values(const std::array<std::optional<std::string>, kValueOptionCount>& v) {
  RovalineSafeSerialBinding b;
  if (!acceptable_path(*v[Path])) return std::nullopt;
  b.path = *v[Path];

  const auto baud = parse_unsigned(*v[Baud], std::numeric_limits<std::uint32_t>::max());
  if (!baud || *baud == 0) return std::nullopt;
  b.baud = static_cast<std::uint32_t>(*baud);

  const auto data_bits = parse_unsigned(*v[DataBits], std::numeric_limits<std::uint8_t>::max());
  if (!data_bits || *data_bits < 5 || *data_bits > 8) return std::nullopt;
  b.data_bits = static_cast<std::uint8_t>(*data_bits);

  const auto stop_bits = parse_unsigned(*v[StopBits], std::numeric_limits<std::uint8_t>::max());
  if (!stop_bits || (*stop_bits != 1 && *stop_bits != 2)) return std::nullopt;
  b.stop_bits = static_cast<std::uint8_t>(*stop_bits);

  b.parity = ascii_lower(*v[Parity]);
  if (b.parity != "none" && b.parity != "odd" && b.parity != "even") return std::nullopt;

  b.flow_control = ascii_lower(*v[FlowControl]);
  if (b.flow_control != "none") return std::nullopt;
  return b;
}

}  // namespace

RovalineStartupMode parse_startup_options(std::span<const std::string> args) {
  bool any = false;
  for (const auto& a : args)
    if (a.starts_with(option::kPrefix)) any = true;
  if (!any) return RovalineStartupMode::production();

  int flag_count = 0;
  std::array<std::optional<std::string>, kValueOptionCount> values;
  for (std::size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    if (a == option::kFlag) {
      ++flag_count;
      ++i;
    } else if (const auto opt = value_option(a)) {
      // The value is the next argument and is never looked at as an option itself.
      if (i + 1 >= args.size() || args[i + 1].starts_with("--")) return RovalineStartupMode::invalid();
      if (values[*opt]) return RovalineStartupMode::invalid();
      values[*opt] = args[i + 1];
      i += 2;
    } else if (a.starts_with(option::kPrefix)) {
      return RovalineStartupMode::invalid();
    } else {
      ++i;
    }
  }
  if (flag_count != 1) return RovalineStartupMode::invalid();
  for (const auto& v : values)
    if (!v) return RovalineStartupMode::invalid();
  auto binding = check_values(values);
  if (!binding) return RovalineStartupMode::invalid();
  return RovalineStartupMode::safe_bound(std::move(*binding));
}

std::vector<std::string> process_arguments() {
  // The kernel's copy of argv: NUL-terminated arguments, untouched by what the toolkit later
  // removes from the argv array.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program name
  return args;
}

}  // namespace app_lib::safe_startup
