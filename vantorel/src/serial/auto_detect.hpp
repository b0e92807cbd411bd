#pragma once

// Finding a device on a serial port by probing baud rates: the probe frames, reply parsing and
// the probe of one port.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vantorel/serial/services.hpp"
#include "vantorel/serial/stream.hpp"
#include "vantorel/serial/types.hpp"
#include "vantorel/transport/types.hpp"

namespace vantorel::serial {

inline constexpr std::uint32_t kAutoDetectBauds[] = {1200,  2400,  4800,  9600,   14400,  19200,  38400,
                                                     43000, 57600, 76800, 115200, 230400, 460800, 921600};
inline constexpr std::uint32_t kAutoDetectDefaultOrder[] = {115200, 9600,  230400, 460800, 921600,
                                                            76800,  57600, 43000,  38400,  19200,
                                                            14400,  4800,  2400,   1200};

struct AutoDetectProbeInfo {
  std::optional<std::string> dev_eui;  // 16 upper-case hex digits
  std::optional<std::string> device_model;
  std::optional<std::uint8_t> device_type;
  bool empty() const { return !dev_eui && !device_model && !device_type; }
  bool operator==(const AutoDetectProbeInfo&) const = default;
};

struct SerialProbeCandidate {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 8;
  std::uint8_t stop_bits = 1;
  std::uint8_t parity_bits = 0;
  std::string dev_eui;
  std::optional<std::uint8_t> device_type;
  std::optional<std::string> device_model;
  bool operator==(const SerialProbeCandidate&) const = default;
};
// {port, baud, dataBits, stopBits, parityBits, devEui, deviceType?, deviceModel?}: the two
// optional keys are left out while unknown.
OVTOOLS_TS_RECORD(SerialProbeCandidate, ::app_lib::base::json_camel_case_omit_absent,
               (port, baud, data_bits, stop_bits, parity_bits, dev_eui, device_type, device_model))

struct ProbeFormat {
  std::uint8_t data_bits = 8;
  std::uint8_t stop_bits = 1;
  std::uint8_t parity_bits = 0;
};
inline constexpr ProbeFormat kProbeFormats[] = {{8, 1, 0}};

std::vector<std::uint32_t> build_auto_detect_bauds(std::uint32_t preferred,
                                                   const std::optional<std::vector<std::uint32_t>>& list);
std::vector<std::uint8_t> build_auto_detect_frame(std::uint8_t command, std::span<const std::uint8_t> payload);
// Device EUI and device type in one batch read; the model text read.
std::vector<std::uint8_t> auto_detect_query_frame();
std::vector<std::uint8_t> auto_detect_model_frame();

// The first frame in the bytes that yields anything: (index just past it, what it yields).
std::optional<std::pair<std::size_t, AutoDetectProbeInfo>> find_auto_detect_probe_info(
    std::span<const std::uint8_t> bytes);
void merge_auto_detect_command(AutoDetectProbeInfo& info, std::uint8_t command,
                               std::span<const std::uint8_t> data);
void trim_auto_detect_buffer(std::vector<std::uint8_t>& buffer);
std::chrono::milliseconds auto_detect_timeout_for_baud(std::uint32_t baud);

// One reply within the limit, none when the limit passes or the session ends; a read error
// other than would-block and timed-out ends with its text.
boost::asio::awaitable<std::expected<std::optional<AutoDetectProbeInfo>, std::string>>
read_auto_detect_probe_info(const SerialServices& serial, SerialStream& stream, std::chrono::milliseconds limit,
                            std::uint64_t session_id);

// How the probe flushes a query it wrote: the stream's drain unless a test wraps it to act at
// the moment the flush has returned.
using ProbeFlush = std::function<boost::asio::awaitable<IoResult<>>(SerialStream&)>;

// One port in one format over all bauds.
boost::asio::awaitable<std::expected<std::optional<SerialProbeCandidate>, std::string>>
probe_auto_detect_candidate(SerialServices& serial, SerialPortState settings, std::vector<std::uint32_t> bauds,
                            std::uint64_t session_id, ProbeFlush flush = {});

}  // namespace vantorel::serial
