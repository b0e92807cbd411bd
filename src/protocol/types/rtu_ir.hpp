#pragma once
// RTU rule programs ("RTU IR"): chains of one trigger and a line of operations, the variables they
// share and the data blobs they reference by number. The front end's task-flow editor builds them and
// turns them into C for the device's plug-in runtime; here they only export their declarations.
// Enumerations start at 1 so that 0, in the plain number fields, means "not used by this kind".

#include <cstdint>
#include <string>
#include <vector>

#include "base/ts_export.hpp"

namespace app_lib::protocol::types::rtu_ir {

enum class RtuIrTriggerKind : std::uint8_t { timer = 1, analog = 2, state = 3, key = 4, uart_rx = 5, lorawan_rx = 6 };
enum class RtuIrTriggerSourceKind : std::uint8_t { ai = 1, av = 2, di = 3, relay_state = 4 };
enum class RtuIrTriggerEdge : std::uint8_t { rising = 1, falling = 2, change = 3, high = 4, low = 5 };
// The members are "short" and "long" in the declaration, which C++ keeps as keywords.
enum class RtuIrKeyKind : std::uint8_t { short_press = 1, long_press = 2 };
enum class RtuIrCompareOp : std::uint8_t {
  gt = 1, ge = 2, lt = 3, le = 4, eq = 5, ne = 6, between = 7, outside = 8, delta = 9, contains = 10, prefix = 11,
  suffix = 12
};
enum class RtuIrMatchMode : std::uint8_t { any = 1, exact = 2, contains = 3, prefix = 4, suffix = 5 };
enum class RtuIrDataFormat : std::uint8_t { ascii = 1, hex = 2 };
enum class RtuIrOpKind : std::uint8_t {
  if_condition = 1, relay_ctrl = 2, uart_tx = 3, lorawan_tx = 4, script_collect = 5, delay = 6, log = 7, set_var = 8
};
enum class RtuIrRelayAction : std::uint8_t { on = 1, off = 2, toggle = 3, pulse = 4 };
enum class RtuIrExecMode : std::uint8_t { Sync = 1, Async = 2 };
enum class RtuIrPayloadMode : std::uint8_t { fixed = 1, template_ = 2 };
enum class RtuIrScriptResultMode : std::uint8_t { raw = 1, segments = 2 };
enum class RtuIrDelayMode : std::uint8_t { sleep = 1, sleep_until = 2 };
enum class RtuIrLogLevel : std::uint8_t { info = 1, warn = 2, error = 3 };
enum class RtuIrSetVarOp : std::uint8_t { set = 1, add = 2, sub = 3 };
enum class RtuIrValueRefKind : std::uint8_t {
  trigger_value = 1, variable = 2, const_number = 3, const_boolean = 4, const_text = 5
};
enum class RtuIrValueType : std::uint8_t { number = 1, boolean = 2, text = 3 };

OVTOOLS_TS_ENUM(RtuIrTriggerKind, timer, analog, state, key, uart_rx, lorawan_rx)
OVTOOLS_TS_ENUM(RtuIrTriggerSourceKind, ai, av, di, relay_state)
OVTOOLS_TS_ENUM(RtuIrTriggerEdge, rising, falling, change, high, low)
OVTOOLS_TS_ENUM(RtuIrCompareOp, gt, ge, lt, le, eq, ne, between, outside, delta, contains, prefix, suffix)
OVTOOLS_TS_ENUM(RtuIrMatchMode, any, exact, contains, prefix, suffix)
OVTOOLS_TS_ENUM(RtuIrDataFormat, ascii, hex)
OVTOOLS_TS_ENUM(RtuIrOpKind, if_condition, relay_ctrl, uart_tx, lorawan_tx, script_collect, delay, log, set_var)
OVTOOLS_TS_ENUM(RtuIrRelayAction, on, off, toggle, pulse)
OVTOOLS_TS_ENUM(RtuIrExecMode, Sync, Async)
OVTOOLS_TS_ENUM(RtuIrScriptResultMode, raw, segments)
OVTOOLS_TS_ENUM(RtuIrDelayMode, sleep, sleep_until)
OVTOOLS_TS_ENUM(RtuIrLogLevel, info, warn, error)
OVTOOLS_TS_ENUM(RtuIrSetVarOp, set, add, sub)
OVTOOLS_TS_ENUM(RtuIrValueRefKind, trigger_value, variable, const_number, const_boolean, const_text)
OVTOOLS_TS_ENUM(RtuIrValueType, number, boolean, text)

// Two enumerations whose declared member names are C++ keywords: described (for JSON) under the
// C++ names, declared for the front end under the real ones.
BOOST_DESCRIBE_ENUM(RtuIrKeyKind, short_press, long_press)
[[maybe_unused]] inline base::EnumInfo ts_enum_info(RtuIrKeyKind) { return {"RtuIrKeyKind", {{"short", 1}, {"long", 2}}}; }
BOOST_DESCRIBE_ENUM(RtuIrPayloadMode, fixed, template_)
[[maybe_unused]] inline base::EnumInfo ts_enum_info(RtuIrPayloadMode) {
  return {"RtuIrPayloadMode", {{"fixed", 1}, {"template", 2}}};
}

struct RtuIrVarDef {
  std::uint32_t id = 0;
  std::string name;
  RtuIrValueType value_type = RtuIrValueType::number;
};
OVTOOLS_TS_CLASS(RtuIrVarDef, (id, name, value_type))

struct RtuIrBlob {
  std::uint32_t id = 0;
  RtuIrDataFormat data_format = RtuIrDataFormat::ascii;
  std::string data;
};
OVTOOLS_TS_CLASS(RtuIrBlob, (id, data_format, data))

// A value an operation reads: the trigger's value, a variable or a constant (texts by blob id).
struct RtuIrValueRef {
  RtuIrValueRefKind kind = RtuIrValueRefKind::trigger_value;
  RtuIrValueType value_type = RtuIrValueType::number;
  double number_value = 0;
  bool bool_value = false;
  std::uint32_t blob_id = 0;
  std::uint32_t var_id = 0;
};
OVTOOLS_TS_CLASS(RtuIrValueRef, (kind, value_type, number_value, bool_value, blob_id, var_id))

// One trigger; which fields a kind uses is fixed per kind, the rest stay 0. The selector fields are
// plain numbers for that reason (0 is no member).
struct RtuIrTrigger {
  RtuIrTriggerKind kind = RtuIrTriggerKind::timer;
  std::uint32_t source_kind = 0;
  std::uint32_t source_index = 0;
  std::uint32_t key_kind = 0;
  std::uint32_t compare = 0;
  std::uint32_t edge = 0;
  double threshold1 = 0;
  double threshold2 = 0;
  double hysteresis = 0;
  std::uint32_t debounce_ms = 0;
  std::uint32_t hold_ms = 0;
  std::uint32_t period_ms = 0;
  std::uint32_t start_delay_ms = 0;
  bool run_on_boot = false;
  std::uint32_t jitter_ms = 0;
  std::uint32_t match_mode = 0;
  std::uint32_t data_format = 0;
  std::uint32_t pattern_blob_id = 0;
  std::uint32_t frame_gap_ms = 0;
  std::uint32_t min_bytes = 0;
  bool clear_buffer_after_match = false;
  std::uint32_t fport_filter = 0;
};
OVTOOLS_TS_CLASS(RtuIrTrigger, (kind, source_kind, source_index, key_kind, compare, edge, threshold1, threshold2,
                                hysteresis, debounce_ms, hold_ms, period_ms, start_delay_ms, run_on_boot, jitter_ms,
                                match_mode, data_format, pattern_blob_id, frame_gap_ms, min_bytes,
                                clear_buffer_after_match, fport_filter))

struct RtuIrOp {
  RtuIrOpKind kind = RtuIrOpKind::if_condition;
  std::uint32_t compare = 0;
  RtuIrValueRef left;
  RtuIrValueRef right;
  RtuIrValueRef right2;
  std::uint32_t relay_index = 0;
  std::uint32_t relay_action = 0;
  std::uint32_t pulse_ms = 0;
  std::uint32_t exec_mode = 0;
  std::uint32_t payload_mode = 0;
  std::uint32_t port = 0;
  std::uint32_t data_format = 0;
  std::uint32_t payload_blob_id = 0;
  std::uint32_t template_blob_id = 0;
  std::uint32_t fport = 0;
  bool confirmed = false;
  std::uint32_t script_slot = 0;
  std::uint32_t script_result_slot = 0;
  std::uint32_t script_result_mode = 0;
  std::uint32_t script_extract_blob_id = 0;
  std::uint32_t script_failure_blob_id = 0;
  std::uint32_t script_max_recv_bytes = 0;
  std::uint32_t timeout_ms = 0;
  std::uint32_t delay_ms = 0;
  std::uint32_t delay_mode = 0;
  std::uint32_t log_level = 0;
  std::uint32_t message_blob_id = 0;
  bool newline = false;
  std::uint32_t var_id = 0;
  std::uint32_t set_var_op = 0;
  RtuIrValueRef source;
};
OVTOOLS_TS_CLASS(RtuIrOp, (kind, compare, left, right, right2, relay_index, relay_action, pulse_ms, exec_mode,
                           payload_mode, port, data_format, payload_blob_id, template_blob_id, fport, confirmed,
                           script_slot, script_result_slot, script_result_mode, script_extract_blob_id,
                           script_failure_blob_id, script_max_recv_bytes, timeout_ms, delay_ms, delay_mode, log_level,
                           message_blob_id, newline, var_id, set_var_op, source))

struct RtuIrChain {
  std::uint32_t id = 0;
  bool enabled = false;
  std::uint32_t max_runs = 0;  // 0: unlimited
  RtuIrTrigger trigger;
  std::vector<RtuIrOp> ops;
};
OVTOOLS_TS_CLASS(RtuIrChain, (id, enabled, max_runs, trigger, ops))

struct RtuIrProgram {
  std::uint32_t version = 0;
  std::vector<RtuIrVarDef> vars;
  std::vector<RtuIrBlob> blobs;
  std::vector<RtuIrChain> chains;
};
OVTOOLS_TS_CLASS(RtuIrProgram, (version, vars, blobs, chains))

}  // namespace app_lib::protocol::types::rtu_ir
