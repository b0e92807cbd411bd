/*
 * Plain data without behaviour, rooted in RtuEventConfig, which holds the relay, analog and input
 * lists; each relay in turn carries its linkage rules. ScriptEventTrigger stands outside that tree
 * and pairs a source with change bits. Change masks are stored as plain integers, because a
 * combination of bits need not be a member of its enumeration. A record built with defaults has
 * nothing enabled. The macro after each group or record repeats the member names for the front
 * end, so a new member belongs in both places.
 */
#pragma once
// RTU configuration records: outputs, analog and discrete inputs, linkage rules and script triggers.
// The device parameter record holds them; the front end owns their codecs and normalisation.

#include <cstdint>
#include <vector>

#include "base/ts_export.hpp"

namespace app_lib::protocol::types::rtu {

enum class RtuInputEvent : std::uint8_t { None = 0, LowToHigh = 1, HighToLow = 2 };
enum class RtuAnalogEvent : std::uint8_t { None = 0, HighAlarm = 1, LowAlarm = 2, DeltaAlarm = 4, Recover = 8 };
enum class RtuOutputEvent : std::uint8_t { None = 0, OffToOn = 1, OnToOff = 2 };
// Not interchangeable with RtuIrRelayAction, whose numbering differs: 2 is Toggle here but off
// there, so convert by name and never by cast.
enum class RtuRelayAction : std::uint8_t { Off = 0, On = 1, Toggle = 2, PulseOn = 3, PulseOff = 4, PulseToggle = 5 };
enum class RtuAnalogChangeFlag : std::uint8_t {
  None = 0,
  HighAlarm = 1,
  LowAlarm = 2,
  DeltaAlarm = 4,
  // Combined masks, not further bits: RangeAlarm is HighAlarm with LowAlarm (1 + 2 = 3), and All
  // adds DeltaAlarm (3 + 4 = 7).
  RangeAlarm = 3,
  All = 7
};
// Values 0 to 3 are the analog sources, 4 to 11 the discrete ones; that split decides how a rule's
// change bits are read.
enum class RtuEventSourceIndex : std::uint8_t {
  Ai1 = 0, Ai2 = 1, Av1 = 2, Av2 = 3,
  Di1 = 4, Di2 = 5, Di3 = 6, Di4 = 7,
  Relay1 = 8, Relay2 = 9, Relay3 = 10, Relay4 = 11
};
enum class RtuRelayRestoreMode : std::uint8_t { Off = 0, On = 1, LastState = 2 };
// Follows the bit values of RtuAnalogChangeFlag, but 5 and 6 (Delta with only High or only Low)
// have no member.
enum class RtuAnalogMonitorMode : std::uint8_t { Off = 0, High = 1, Low = 2, Range = 3, Delta = 4, All = 7 };
enum class RtuDiscreteChangeFlag : std::uint8_t { None = 0, LowToHigh = 1, HighToLow = 2, Both = 3 };
enum class RtuDiscreteMonitorMode : std::uint8_t { Off = 0, Change = 1 };
// Node kinds of the task-flow editor.
enum class RtuNodeType : std::uint8_t {
  // A numbering of its own, unrelated to RtuEventSourceIndex: the first discrete input is 9 here
  // and 4 there.
  src_timer = 0,
  src_ai1 = 1, src_ai2 = 2, src_ai3 = 3, src_ai4 = 4,
  src_av1 = 5, src_av2 = 6, src_av3 = 7, src_av4 = 8,
  src_di1 = 9, src_di2 = 10, src_di3 = 11, src_di4 = 12,
  src_uart1_rx = 13, src_uart2_rx = 14, src_uart3_rx = 15, src_uart4_rx = 16,
  src_lorawan_rx = 17,
  src_relay1_state = 18, src_relay2_state = 19, src_relay3_state = 20, src_relay4_state = 21,
  src_key_short = 22, src_key_long = 23,
  act_relay1_ctrl = 24, act_relay2_ctrl = 25, act_relay3_ctrl = 26, act_relay4_ctrl = 27,
  act_uart1_tx = 28, act_uart2_tx = 29, act_uart3_tx = 30, act_uart4_tx = 31,
  act_lorawan_tx = 32, act_script_collect = 33,
  delay = 34, printf = 35, act_set_var = 36, if_condition = 37
};

OVTOOLS_TS_ENUM(RtuInputEvent, None, LowToHigh, HighToLow)
OVTOOLS_TS_ENUM(RtuAnalogEvent, None, HighAlarm, LowAlarm, DeltaAlarm, Recover)
OVTOOLS_TS_ENUM(RtuOutputEvent, None, OffToOn, OnToOff)
OVTOOLS_TS_ENUM(RtuRelayAction, Off, On, Toggle, PulseOn, PulseOff, PulseToggle)
OVTOOLS_TS_ENUM(RtuAnalogChangeFlag, None, HighAlarm, LowAlarm, DeltaAlarm, RangeAlarm, All)
OVTOOLS_TS_ENUM(RtuEventSourceIndex, Ai1, Ai2, Av1, Av2, Di1, Di2, Di3, Di4, Relay1, Relay2, Relay3, Relay4)
OVTOOLS_TS_ENUM(RtuRelayRestoreMode, Off, On, LastState)
OVTOOLS_TS_ENUM(RtuAnalogMonitorMode, Off, High, Low, Range, Delta, All)
OVTOOLS_TS_ENUM(RtuDiscreteChangeFlag, None, LowToHigh, HighToLow, Both)
OVTOOLS_TS_ENUM(RtuDiscreteMonitorMode, Off, Change)
OVTOOLS_TS_ENUM(RtuNodeType, src_timer, src_ai1, src_ai2, src_ai3, src_ai4, src_av1, src_av2, src_av3, src_av4,
                src_di1, src_di2, src_di3, src_di4, src_uart1_rx, src_uart2_rx, src_uart3_rx, src_uart4_rx,
                src_lorawan_rx, src_relay1_state, src_relay2_state, src_relay3_state, src_relay4_state,
                src_key_short, src_key_long, act_relay1_ctrl, act_relay2_ctrl, act_relay3_ctrl, act_relay4_ctrl,
                act_uart1_tx, act_uart2_tx, act_uart3_tx, act_uart4_tx, act_lorawan_tx, act_script_collect, delay,
                printf, act_set_var, if_condition)

struct RtuLinkageRule {
  bool enable = false;
  RtuEventSourceIndex source_index = RtuEventSourceIndex::Ai1;
  RtuRelayAction action = RtuRelayAction::Off;
  // The same number changes meaning with the source: 2 is LowAlarm for Ai1 but HighToLow for Di1.
  // Changing source_index across classes therefore means choosing these bits anew.
  std::uint8_t change_flags = 0;  // analog or discrete change bits, read by the source's class
};
OVTOOLS_TS_INTERFACE(RtuLinkageRule, (enable, source_index, action, change_flags))

struct RtuRelayConfig {
  bool enabled = false;
  RtuRelayRestoreMode default_mode = RtuRelayRestoreMode::Off;
  bool allow_remote_ctrl = false;
  bool timer_enabled = false;
  RtuRelayAction timer_action = RtuRelayAction::Off;
  std::uint32_t timer_period_ms = 0;
  // Sixteen bits end at 65535 ms, about 65 seconds, while the timer period above has 32; a longer
  // pulse would wrap when stored.
  std::uint16_t pulse_ms = 0;
  RtuDiscreteMonitorMode monitor_mode = RtuDiscreteMonitorMode::Off;
  // RtuDiscreteMonitorMode has only Off and Change, so the direction is expressed here: 1, 2, or 3
  // for both.
  std::uint8_t change_flags = 0;
  std::vector<RtuLinkageRule> rules;
};
OVTOOLS_TS_INTERFACE(RtuRelayConfig, (enabled, default_mode, allow_remote_ctrl, timer_enabled, timer_action,
                                      timer_period_ms, pulse_ms, monitor_mode, change_flags, rules))

struct RtuAnalogConfig {
  bool enabled = false;
  std::int32_t upper_limit = 0;
  std::int32_t lower_limit = 0;
  // A distance rather than a level, hence unsigned beside the signed limits.
  std::uint32_t delta_threshold = 0;
  std::uint16_t hysteresis = 0;
  RtuAnalogMonitorMode monitor_mode = RtuAnalogMonitorMode::Off;
};
OVTOOLS_TS_INTERFACE(RtuAnalogConfig, (enabled, upper_limit, lower_limit, delta_threshold, hysteresis, monitor_mode))

struct RtuInputConfig {
  bool enabled = false;
  RtuDiscreteMonitorMode monitor_mode = RtuDiscreteMonitorMode::Off;
  std::uint8_t change_flags = 0;
};
OVTOOLS_TS_INTERFACE(RtuInputConfig, (enabled, monitor_mode, change_flags))

struct ScriptEventTrigger {
  bool enable = false;
  RtuEventSourceIndex source_index = RtuEventSourceIndex::Ai1;
  // Wider than the 8-bit change_flags of the other records; copying a value above 255 into one of
  // those loses its high bits.
  std::uint16_t change_flags = 0;
};
OVTOOLS_TS_INTERFACE(ScriptEventTrigger, (enable, source_index, change_flags))

struct RtuEventConfig {
  std::vector<RtuRelayConfig> relays;
  std::vector<RtuAnalogConfig> analogs;
  std::vector<RtuInputConfig> inputs;
  // Unlike timer_period_ms, which is in milliseconds: one hour is 3600 here and 3600000 there.
  std::uint32_t heartbeat_interval = 0;  // seconds
};
OVTOOLS_TS_INTERFACE(RtuEventConfig, (relays, analogs, inputs, heartbeat_interval))

}  // namespace app_lib::protocol::types::rtu
