/*
 * Looks for a device on one serial port by trying a list of bauds: open, write a query, then read
 * until a frame with a matching check byte yields something or the limit for that baud passes. A
 * reply that carries a device EUI settles the baud, and a second query on the same stream asks for
 * the model. Received bytes gather in a buffer that the parser searches after each read and that
 * is trimmed while nothing is found. The session id is compared between steps, so a probe whose
 * session has been overtaken ends with no candidate instead of an error.
 */
#include "vantorel/serial/auto_detect.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "vantorel/vantorel.hpp"

namespace vantorel::serial {

namespace asio = boost::asio;
namespace log = app_lib::base::log;
using namespace std::chrono_literals;


namespace {

constexpr std::uint8_t kHeader[] = {0xCE, 0xDE};
constexpr std::uint8_t kFooter[] = {0xEC, 0xED};
constexpr std::uint8_t kBatch = 0xFF;
constexpr std::uint8_t kDevEui = 0x11;
constexpr std::uint8_t kModel = 0x09;
constexpr std::uint8_t kDevType = 0x03;

constexpr std::size_t kKeptBetweenReads = 15;
constexpr std::size_t kMaxBuffer = 4096;
constexpr std::size_t kReadStep = 128;
constexpr auto kReadWait = 20ms;

// The bound is written as i + 1 < size because size - 1 would wrap around for an empty span. A
// start past the end finds nothing.
std::size_t find_pair(std::span<const std::uint8_t> b, std::size_t from, const std::uint8_t (&pair)[2]) {
  for (std::size_t i = from; i + 1 < b.size(); ++i)
    if (b[i] == pair[0] && b[i + 1] == pair[1]) return i;
  return std::string::npos;
}

bool allowed_baud(std::uint32_t b) {
  return std::find(std::begin(kAutoDetectBauds), std::end(kAutoDetectBauds), b) != std::end(kAutoDetectBauds);
}

std::string optional_text(const std::optional<std::string>& v) { return v ? *v : "none"; }
std::string optional_text(const std::optional<std::uint8_t>& v) { return v ? std::to_string(*v) : "none"; }

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

std::string trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}  // namespace

// Rates outside kAutoDetectBauds and repeats are dropped without notice, and the preferred rate
// comes first if it is allowed. A list that is present but empty does not fall back to the default
// order, so the result can be empty.
std::vector<std::uint32_t> build_auto_detect_bauds(std::uint32_t preferred,
                                                   const std::optional<std::vector<std::uint32_t>>& list) {
  std::vector<std::uint32_t> out;
  auto add = [&](std::uint32_t b) {
    if (allowed_baud(b) && std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  };
  add(preferred);
  if (list) {
    for (auto b : *list) add(b);
  } else {
    for (auto b : kAutoDetectDefaultOrder) add(b);
  }
  return out;
}

// The check byte is the XOR of the command and the payload, leaving out header and footer. Command
// 0x02 with payload 09 00 gives 0x02 ^ 0x09 ^ 0x00 = 0x0B.
std::vector<std::uint8_t> build_auto_detect_frame(std::uint8_t command, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> f{kHeader[0], kHeader[1], command};
  std::uint8_t check = command;
  for (auto b : payload) {
    f.push_back(b);
    check ^= b;
  }
  f.push_back(check);
  f.push_back(kFooter[0]);
  f.push_back(kFooter[1]);
  return f;
}

std::vector<std::uint8_t> auto_detect_query_frame() {
  static constexpr std::uint8_t kPayload[] = {0x06, 0x02, kDevEui, 0x00, 0x02, kDevType, 0x00};
  return build_auto_detect_frame(kBatch, kPayload);
}

std::vector<std::uint8_t> auto_detect_model_frame() {
  static constexpr std::uint8_t kPayload[] = {kModel, 0x00};
  return build_auto_detect_frame(0x02, kPayload);
}

// Serves both a frame holding a single command and the items inside a batch. Data that is too
// short or blank leaves the field as it was, so an unusable item can't wipe a value set earlier.
void merge_auto_detect_command(AutoDetectProbeInfo& info, std::uint8_t command,
                               std::span<const std::uint8_t> data) {
  switch (command) {
    case kDevType:
      if (!data.empty()) info.device_type = data[0];
      break;
    case kModel: {
      if (data.empty()) break;
      // The text ends at the first zero byte, or at the end of the data when there is none.
      const auto zero = std::find(data.begin(), data.end(), 0);
      auto text = trim(app_lib::base::utf8::lossy(std::span(data.begin(), zero)));
      if (!text.empty()) info.device_model = std::move(text);
      break;
    }
    case kDevEui:
      if (data.size() >= 8) info.dev_eui = vec_to_hex_case(data.first(8), true);
      break;
    default:
      break;
  }
}

std::optional<std::pair<std::size_t, AutoDetectProbeInfo>> find_auto_detect_probe_info(
    std::span<const std::uint8_t> b) {
  // The shortest frame has 6 bytes: two of header, a command, a check and two of footer.
  if (b.size() < 6) return std::nullopt;
  std::size_t i = 0;
  for (;;) {
    const std::size_t h = find_pair(b, i, kHeader);
    if (h == std::string::npos) return std::nullopt;
    // Frames have no overall length, so the first footer pair after the header is taken as the
    // end. If the payload itself holds that pair, the frame is cut there and normally fails its
    // check.
    const std::size_t f = find_pair(b, h + 2, kFooter);
    if (f == std::string::npos) return std::nullopt;
    const std::size_t end = f + 2;
    // This also protects the payload length below: a footer at h + 3 would make f - 1 - (h + 3)
    // wrap around, while one at h + 4 gives an empty payload.
    if (end - h >= 6) {
      const std::uint8_t command = b[h + 2];
      const auto payload = b.subspan(h + 3, f - 1 - (h + 3));
      const std::uint8_t check = b[f - 1];
      std::uint8_t x = command;
      for (auto v : payload) x ^= v;
      if (x == check) {
        AutoDetectProbeInfo info;
        if (command == kBatch) {
          // An empty batch has no length byte to read.
          if (!payload.empty() && payload[0] < payload.size()) {
            const std::size_t len = payload[0];
            // The length byte was found smaller than the payload size, so these len bytes lie
            // inside the payload.
            const auto items = payload.subspan(1, len);
            std::size_t off = 0;
            while (off < len) {
              const std::uint8_t item = items[off];
              // Items carry no size of their own; it follows from the item code. An unknown code
              // therefore ends the walk, since the start of the next item can't be known, but what
              // was merged before it stays.
              std::size_t n;
              if (item == kDevEui || item == kModel) n = 8;
              else if (item == kDevType) n = 1;
              else break;
              if (off + 1 + n > len) break;
              merge_auto_detect_command(info, item, items.subspan(off + 1, n));
              off += 1 + n;
            }
          }
        } else {
          merge_auto_detect_command(info, command, payload);
        }
        // A frame that passes its check but yields nothing usable does not end the search.
        if (!info.empty()) return std::make_pair(end, std::move(info));
      }
    }
    // With fewer than 7 bytes from this header on, a later start would leave less than the 6 a
    // frame needs.
    if (b.size() - h < 7) return std::nullopt;
    // Going on just past this header, not past the footer, keeps a real header that lies inside a
    // falsely framed stretch within reach.
    i = h + 1;
  }
}

// Drops what can't start a frame. Bytes before the first header go; without a header, or when more
// than kMaxBuffer would remain, the last 15 bytes are kept, so a header split between two reads
// can still be completed.
void trim_auto_detect_buffer(std::vector<std::uint8_t>& buffer) {
  if (buffer.size() <= kKeptBetweenReads) return;
  const std::size_t h = find_pair(buffer, 0, kHeader);
  if (h != std::string::npos) buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(h));
  if (h == std::string::npos || buffer.size() > kMaxBuffer)
    buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(kKeptBetweenReads));
}

// The limit is 120 ms plus 310000 / baud rounded up, with that second part capped at 580. For 1200
// baud it is 259 + 120 = 379 ms. Zero is treated as 1 to avoid dividing by it.
std::chrono::milliseconds auto_detect_timeout_for_baud(std::uint32_t baud) {
  const std::uint64_t b = baud == 0 ? 1 : baud;
  const std::uint64_t line = (310000 + b - 1) / b;
  return std::chrono::milliseconds(120 + std::min<std::uint64_t>(line, 580));
}

asio::awaitable<std::expected<std::optional<AutoDetectProbeInfo>, std::string>>
read_auto_detect_probe_info(const SerialServices& serial, SerialStream& stream, std::chrono::milliseconds limit,
                            std::uint64_t session_id) {
  using Result = std::expected<std::optional<AutoDetectProbeInfo>, std::string>;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> buffer;
  buffer.reserve(256);
  std::uint8_t chunk[kReadStep];
  for (;;) {
    if (!serial.session_current(session_id)) co_return Result{};
    // Parsing comes before the deadline check, so a reply completed by the last read counts even
    // if the limit has passed meanwhile.
    if (auto found = find_auto_detect_probe_info(buffer)) {
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(found->first));
      co_return Result{std::move(found->second)};
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= limit) co_return Result{};
    // Short waits bring the loop back to the session check at least every 20 ms or so, and the
    // last one is cut to the time left.
    const auto step = std::min<std::chrono::steady_clock::duration>(limit - elapsed, kReadWait);
    auto got = co_await stream.read_some_for(chunk, step);
    if (!got) {
      const auto kind = got.error().kind;
      if (kind == IoError::Kind::TimedOut || kind == IoError::Kind::WouldBlock) continue;
      co_return std::unexpected(got.error().text);
    }
    buffer.insert(buffer.end(), chunk, chunk + *got);
    // Trimming waits until nothing can be parsed, because cutting the buffer to its tail could
    // destroy a finished reply.
    if (!find_auto_detect_probe_info(buffer)) trim_auto_detect_buffer(buffer);
  }
}

// Makes up to three attempts per baud. A failed open or a silent wait leads to the next attempt, a
// failed write or flush of the query skips to the next baud, and a read error on the first reply
// ends the whole probe. The settings and bauds are taken by value so that they live in the
// coroutine across its suspensions; the services are a reference and must outlive it.
asio::awaitable<std::expected<std::optional<SerialProbeCandidate>, std::string>>
probe_auto_detect_candidate(SerialServices& serial, SerialPortState settings, std::vector<std::uint32_t> bauds,
                            std::uint64_t session_id, ProbeFlush flush) {
  using Result = std::expected<std::optional<SerialProbeCandidate>, std::string>;
  if (!flush) flush = [](SerialStream& stream) { return stream.drain(); };
  const auto& port = settings.port;
  log::info(kLogTarget, "auto-detect probe start: port={} bauds=[{}] fmt={}-{}-{}", port,
            fmt::join(bauds, ", "), settings.data_bits, settings.stop_bits, settings.parity_bits);
  const auto query = auto_detect_query_frame();
  const auto model_query = auto_detect_model_frame();

  for (const std::uint32_t baud : bauds) {
    if (!serial.session_current(session_id)) co_return Result{};
    const auto limit = auto_detect_timeout_for_baud(baud);
    for (int attempt = 1; attempt <= 3; ++attempt) {
      if (!serial.session_current(session_id)) co_return Result{};
      auto opened = open_probe_stream(serial.runtime, settings, baud);
      if (!opened) {
        log::warn(kLogTarget, "auto-detect open failed: port={} baud={} attempt={} err={}", port, baud,
                  attempt, opened.error().text);
        if (attempt < 3) co_await pause(12ms);
        continue;
      }
      StreamPtr stream = std::move(*opened);
      co_await pause(50ms);  // let the line settle
      // The session may have been overtaken during the pause, so it is compared again before
      // anything is written.
      if (!serial.session_current(session_id)) co_return Result{};

      if (auto w = co_await stream->write(query); !w) {
        log::warn(kLogTarget, "auto-detect write failed: port={} baud={} attempt={} err={}", port, baud,
                  attempt, w.error().text);
        break;
      }
      if (auto d = co_await flush(*stream); !d) {
        log::warn(kLogTarget, "auto-detect flush failed: port={} baud={} attempt={} err={}", port, baud,
                  attempt, d.error().text);
        break;
      }
      auto reply = co_await read_auto_detect_probe_info(serial, *stream, limit, session_id);
      if (!reply) co_return std::unexpected(reply.error());
      if (!*reply) {
        // Lets go of the stream before the pause; otherwise it would be held until the loop body
        // ends.
        stream.reset();
        if (attempt < 3) co_await pause(12ms);
        continue;
      }
      // A reply without an EUI can't identify the device, so it counts as a failed attempt.
      if (!(*reply)->dev_eui) continue;
      if (!serial.session_current(session_id)) co_return Result{};

      // The model is optional: a failure from here on is logged and the candidate is still
      // returned without it.
      std::optional<std::string> model;
      if (auto w = co_await stream->write(model_query); !w) {
        log::warn(kLogTarget, "auto-detect model write failed: port={} baud={} err={}", port, baud, w.error().text);
      } else if (auto d = co_await flush(*stream); !d) {
        log::warn(kLogTarget, "auto-detect model flush failed: port={} baud={} err={}", port, baud, d.error().text);
      } else {
        auto second = co_await read_auto_detect_probe_info(serial, *stream, limit, session_id);
        if (!second)
          log::warn(kLogTarget, "auto-detect model read failed: port={} baud={} err={}", port, baud, second.error());
        else if (*second)
          model = (*second)->device_model;
      }
      const auto& first = **reply;
      log::info(kLogTarget,
                "auto-detect success: port={} baud={} attempt={} dev_eui={} device_type={} device_model={}",
                port, baud, attempt, *first.dev_eui, optional_text(first.device_type), optional_text(model));
      co_return Result{SerialProbeCandidate{port, baud, settings.data_bits, settings.stop_bits,
                                            settings.parity_bits, *first.dev_eui, first.device_type, model}};
    }
  }
  log::info(kLogTarget, "auto-detect probe complete without match: port={}", port);
  co_return Result{};
}

}  // namespace vantorel::serial
