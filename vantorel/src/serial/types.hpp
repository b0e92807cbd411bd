#pragma once

// Settings and state of a managed serial port, and the serial terminal's saved command records
// (carried for the front end's declarations only).

#include <cstdint>
#include <string>
#include <vector>

#include "base/ts_export.hpp"

namespace vantorel::serial {

inline constexpr char kLogTarget[] = "vantorel::serial";

struct SerialPortState {
  std::string port;  // as requested; the trimmed path after a successful open
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 0;    // 5, 6, 7; anything else opens with 8
  std::uint8_t stop_bits = 0;    // 2 means two; anything else one
  std::uint8_t parity_bits = 0;  // 1 odd, 2 even; anything else none
  bool open = false;
};

struct SerialSend {
  std::string label;
  bool send_hex = false;
  bool add_crlf = false;
  std::string name;
};

struct SerialCfg {
  bool show_datatime = false;
  bool show_hex = false;
  bool send_hex = false;
  bool add_crlf = false;
  std::vector<SerialSend> data_list;
};

enum class SerialAction : std::uint8_t { None = 0, Opened = 1, Closed = 2, OpenFail = 3 };

// Exported to the front end (defaults from the records' own default values).
OVTOOLS_TS_CLASS(SerialPortState, (port, baud, data_bits, stop_bits, parity_bits, open))
OVTOOLS_TS_CLASS(SerialSend, (label, send_hex, add_crlf, name))
OVTOOLS_TS_CLASS(SerialCfg, (show_datatime, show_hex, send_hex, add_crlf, data_list))
OVTOOLS_TS_ENUM(SerialAction, None, Opened, Closed, OpenFail)
std::vector<app_lib::base::MetaPair> ts_enum_meta(SerialAction action);

}  // namespace vantorel::serial
