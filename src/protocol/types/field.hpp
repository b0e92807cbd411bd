/*
 * Defines the nested value records that make up one device's configuration, each followed by a
 * macro line listing its members for the export. The smaller records come first because the larger
 * ones hold them by value, up to the root record at the end. Default member initializers serve
 * both sides: they set a new C++ object and reappear as defaults in the exported classes. The
 * integer widths do not cross over, since these fields are exported as plain number, so range
 * limits hold on the C++ side alone. A member must be kept in step with its macro line and with
 * the texts in declarations_test.cpp.
 */
#pragma once
// The configuration model of one device (`ProtocolParam`) and the records it is made of. Plain
// records without behaviour: the front end's codecs fill and read them; here they only export their
// TypeScript declarations. Field order is the declaration order of the export.

#include <cstdint>
#include <string>
#include <vector>

#include "base/ts_export.hpp"
#include "protocol/types/rtu.hpp"

namespace app_lib::protocol::types {

// The numbers are fixed explicitly because they are exported as they stand, both as enum values
// and as the code field of the label table.
enum class ScriptPort : std::uint8_t { RS485 = 0, RS232 = 1, LORA = 2 };
OVTOOLS_TS_ENUM(ScriptPort, RS485, RS232, LORA)
std::vector<base::MetaPair> ts_enum_meta(ScriptPort);

// Has no ts_enum_meta overload here, unlike ScriptPort, and its expected export is the bare enum
// without a table.
enum class DtuCollectionMode : std::uint8_t { Independent = 0, Combined = 1 };
OVTOOLS_TS_ENUM(DtuCollectionMode, Independent, Combined)

struct DebugParam {
  bool state0 = false;
  bool state1 = false;
};
// The double parentheses pass the member list as a single macro argument; without the inner pair
// each comma would start another argument.
OVTOOLS_TS_CLASS(DebugParam, (state0, state1))

struct Version {
  std::string software;
  std::string lorawan;
  std::string hardware;
  std::string protocol;
};
OVTOOLS_TS_CLASS(Version, (software, lorawan, hardware, protocol))

struct BaseInfo {
  // A plain byte and not a DeviceType, so a code that the device table does not know can still be
  // stored.
  std::uint8_t dev_type = 0;
  std::uint8_t region = 0;
  std::uint8_t battery_level = 0;
  // Nested records are held by value, so a default-constructed parent is complete. In the export
  // such a member becomes a new object, as in "rx2: Rx2 = new Rx2();".
  DebugParam debug;
  Version version;
};
OVTOOLS_TS_CLASS(BaseInfo, (dev_type, region, battery_level, debug, version))

struct Channel {
  std::uint8_t start = 0;
  std::uint8_t end = 0;
};
OVTOOLS_TS_CLASS(Channel, (start, end))

struct Rx2 {
  std::uint8_t channel = 0;
  std::uint8_t sf = 0;
};
OVTOOLS_TS_CLASS(Rx2, (channel, sf))

struct Window {
  // The four times are 32-bit while many neighbouring records use bytes, so values above 65535
  // fit.
  std::uint32_t rx1_delay = 0;
  std::uint32_t rx1_wait = 0;
  std::uint32_t rx2_delay = 0;
  std::uint32_t rx2_wait = 0;
};
OVTOOLS_TS_CLASS(Window, (rx1_delay, rx1_wait, rx2_delay, rx2_wait))

struct MulticastTxSchedule {
  std::uint32_t delay_ms = 0;
};
OVTOOLS_TS_CLASS(MulticastTxSchedule, (delay_ms))

// The front end refers to this record by this exact name.
struct Multiast {
  bool enable = false;
  std::uint8_t id = 0;
  std::string addr;
  std::string appskey;
  std::string nwskey;
  std::uint8_t channel = 0;
  std::uint8_t sf = 0;
  // The type must be complete at this point, which is why MulticastTxSchedule is declared above.
  MulticastTxSchedule tx_schedule;
};
OVTOOLS_TS_CLASS(Multiast, (enable, id, addr, appskey, nwskey, channel, sf, tx_schedule))

struct Lorawan {
  std::string dev_addr;
  std::string dev_eui;
  std::string app_eui;
  std::string app_key;
  std::string app_s_key;
  std::string nw_s_key;
  // Channel here is a start and end pair, whereas the channel member of Rx2 and Multiast is a
  // single number.
  Channel channel;
  std::uint8_t tx_power = 0;
  std::uint8_t join_number = 0;
  std::uint8_t nb_trials = 0;
  std::uint16_t bw = 0;
  std::uint8_t sf = 0;
  bool activate = false;
  std::uint8_t class_mode = 0;
  bool ack = false;
  bool adr = false;
  bool freq_mode = false;
  Rx2 rx2;
  Window window;
  Multiast multicast;
};
// This list has to name the members in the order above; the test checks for example that rx2
// directly follows freq_mode.
OVTOOLS_TS_CLASS(Lorawan, (dev_addr, dev_eui, app_eui, app_key, app_s_key, nw_s_key, channel, tx_power, join_number,
                           nb_trials, bw, sf, activate, class_mode, ack, adr, freq_mode, rx2, window, multicast))

struct UartCfg {
  // A byte holds at most 255, so a rate such as 9600 cannot be stored here directly.
  std::uint8_t baud = 0;
  std::uint8_t data = 0;
  std::uint8_t stop = 0;
  std::uint8_t parity = 0;
};
OVTOOLS_TS_CLASS(UartCfg, (baud, data, stop, parity))

struct UartConfig {
  // The one boolean in these records that starts as true, so a default-constructed UartConfig has
  // it switched on.
  bool transparent_enable = true;
  std::uint16_t wait_delay = 0;
  std::uint16_t power_wait_time = 0;
  // Starts empty, and nothing in the record limits its length or ties an entry to a port.
  std::vector<UartCfg> cfg;
};
OVTOOLS_TS_CLASS(UartConfig, (transparent_enable, wait_delay, power_wait_time, cfg))

struct Script {
  std::string script;
  bool is_open = false;
  std::string hex;
  std::uint32_t period = 0;
  // A plain byte, so the C++ type does not restrict it to the three ScriptPort values.
  std::uint8_t port = 0;
};
OVTOOLS_TS_CLASS(Script, (script, is_open, hex, period, port))

struct SensorData {
  // Single precision keeps about seven significant digits, so a value that comes from a TypeScript
  // number can be rounded when it is stored here.
  float up = 0;
  float down = 0;
  float vtp = 0;
  float k = 0;
  float b = 0;
  float value = 0;
};
OVTOOLS_TS_CLASS(SensorData, (up, down, vtp, k, b, value))

struct Sensor {
  std::uint32_t send_period = 0;
  std::uint32_t collect_period = 0;
  std::vector<SensorData> data;
};
OVTOOLS_TS_CLASS(Sensor, (send_period, collect_period, data))

struct Bluetooth {
  std::string name;
  std::uint16_t broadcast_cycle = 0;
  // Signed, so negative values down to -128 fit; reading the same byte as unsigned would turn -1
  // into 255.
  std::int8_t power = 0;
};
OVTOOLS_TS_CLASS(Bluetooth, (name, broadcast_cycle, power))

struct EventConfig {
  std::uint8_t mode = 0;
  std::uint8_t pkg_period = 0;
  std::uint32_t cycle_period = 0;
  std::uint32_t sostimeout = 0;
};
OVTOOLS_TS_CLASS(EventConfig, (mode, pkg_period, cycle_period, sostimeout))

struct DeviceConfig {
  // The mask has 16 bits while slots can have any length, and the record does not tie the two
  // together.
  std::uint16_t slot_mask = 0;
  std::vector<std::uint32_t> slots;
};
OVTOOLS_TS_CLASS(DeviceConfig, (slot_mask, slots))

struct Extend {
  bool sleep = false;
  bool fast = false;
  bool hot_load = false;
  bool simple_fcnt = false;
  bool rx_continuous = false;
  bool channel_activity = false;
  bool fcntup_hold = false;
  std::uint8_t freq_group = 0;
  // 32 bits are needed for values in hertz: 868100000 fits, while a 16-bit field ends at 65535.
  std::vector<std::uint32_t> extend_freq;  // Hz
};
OVTOOLS_TS_CLASS(Extend, (sleep, fast, hot_load, simple_fcnt, rx_continuous, channel_activity, fcntup_hold,
                          freq_group, extend_freq))

// Activation back-off.
struct TimeoutConfig {
  // Both limits start at 0, and the record does not check that the minimum stays at or below the
  // maximum.
  std::uint16_t activate_backoff_min = 0;
  std::uint16_t activate_backoff_max = 0;
  std::uint32_t ref_2 = 0;
  std::vector<std::uint8_t> ref_3;
};
OVTOOLS_TS_CLASS(TimeoutConfig, (activate_backoff_min, activate_backoff_max, ref_2, ref_3))

struct DtuHeartbeat {
  std::uint32_t period = 0;
  // Signed, unlike the battery field next to it, so values below zero can be kept.
  std::int16_t temperature = 0;
  std::uint16_t battery_mv = 0;
  std::uint32_t script_switch = 0;
  std::uint32_t script_exec_state = 0;
};
OVTOOLS_TS_CLASS(DtuHeartbeat, (period, temperature, battery_mv, script_switch, script_exec_state))

struct LorawanLinkTest {
  std::string status;
  std::int16_t rssi = 0;
  std::int8_t snr = 0;
  std::uint8_t sf = 0;
  // Milliseconds need the wide type: 32 bits would wrap after about 49.7 days. The exported number
  // is exact up to 2^53, far above present epoch times.
  std::uint64_t updated_at = 0;  // ms since the epoch
};
OVTOOLS_TS_CLASS(LorawanLinkTest, (status, rssi, snr, sf, updated_at))

struct ScriptLinkTestItem {
  std::string recv;
  std::string send;
  std::uint8_t port = 0;
  std::string status;
  bool visible = false;
  std::uint64_t updated_at = 0;
};
OVTOOLS_TS_CLASS(ScriptLinkTestItem, (recv, send, port, status, visible, updated_at))

struct ScriptLinkTest {
  std::string status;
  // Each item has its own status and updated_at, separate from the pair that belongs to the whole
  // test.
  std::vector<ScriptLinkTestItem> items;
  std::uint64_t updated_at = 0;
};
OVTOOLS_TS_CLASS(ScriptLinkTest, (status, items, updated_at))

struct LinkTest {
  LorawanLinkTest lorawan;
  ScriptLinkTest script;
};
OVTOOLS_TS_CLASS(LinkTest, (lorawan, script))

struct DtuRoundTask {
  std::uint8_t id = 0;
  std::uint8_t port = 0;
  // The starting values 1 and 3 here, and 1 and 1000 for count and timeout_ms, also appear in the
  // export, where the test compares them.
  std::uint8_t slave = 1;
  std::uint8_t function = 3;
  std::uint8_t retries = 0;
  std::uint16_t start = 0;
  std::uint16_t count = 1;
  std::uint16_t timeout_ms = 1000;
};
OVTOOLS_TS_CLASS(DtuRoundTask, (id, port, slave, function, retries, start, count, timeout_ms))

struct DtuRoundField {
  std::uint8_t task_id = 0;
  std::uint8_t packet_id = 0;
  std::uint16_t offset = 0;
  // Starts at 1 and not 0, so a new field covers one unit instead of none.
  std::uint16_t count = 1;
};
OVTOOLS_TS_CLASS(DtuRoundField, (task_id, packet_id, offset, count))

// `mode` holds a DtuCollectionMode value as a plain number.
struct DtuRoundConfig {
  // The start value 0 equals DtuCollectionMode::Independent. Because the member is a byte, its
  // exported type is number and not the enum.
  std::uint8_t mode = 0;
  std::uint32_t period_s = 60;
  std::uint16_t revision = 0;
  std::vector<DtuRoundTask> tasks;
  std::vector<DtuRoundField> fields;
};
OVTOOLS_TS_CLASS(DtuRoundConfig, (mode, period_s, revision, tasks, fields))

struct DtuRoundStatus {
  std::uint8_t version = 0;
  std::uint8_t phase = 0;
  bool test = false;
  // Starts at 255, the largest value of a byte, so an untouched status can be told apart from one
  // whose index is 0.
  std::uint8_t task_index = 255;
  std::uint16_t session = 0;
  std::uint32_t round = 0;
  std::uint16_t valid_fields = 0;
  std::uint32_t elapsed_ms = 0;
  std::uint16_t completed_tasks = 0;
  std::uint16_t failed_tasks = 0;
  std::uint8_t last_error = 0;
  std::uint8_t last_exception = 0;
};
OVTOOLS_TS_CLASS(DtuRoundStatus, (version, phase, test, task_index, session, round, valid_fields, elapsed_ms,
                                  completed_tasks, failed_tasks, last_error, last_exception))

struct DtuRoundResult {
  // Stands first here but near the end in DtuRoundStatus. The two records share several member
  // names, not their order, so they cannot be filled by position alike.
  std::uint16_t failed_tasks = 0;
  std::uint16_t revision = 0;
  std::uint16_t session = 0;
  std::uint32_t round = 0;
  std::uint16_t valid_fields = 0;
  std::vector<std::uint8_t> data;
};
OVTOOLS_TS_CLASS(DtuRoundResult, (failed_tasks, revision, session, round, valid_fields, data))

struct DtuRoundCapabilities {
  std::uint8_t version = 0;
  std::uint8_t max_tasks = 0;
  std::uint8_t max_fields = 0;
  std::uint8_t max_packets = 0;
  std::uint8_t max_registers = 0;
  std::uint8_t port_mask = 0;
  std::uint8_t header_len = 0;
  std::uint8_t flags = 0;
  // This limit and the two timeouts are 16-bit, so they can exceed 255, unlike the byte-sized
  // counts above.
  std::uint16_t max_output_bytes = 0;
  std::uint16_t min_timeout_ms = 0;
  std::uint16_t max_timeout_ms = 0;
  std::uint8_t max_retries = 0;
};
OVTOOLS_TS_CLASS(DtuRoundCapabilities, (version, max_tasks, max_fields, max_packets, max_registers, port_mask,
                                        header_len, flags, max_output_bytes, min_timeout_ms, max_timeout_ms,
                                        max_retries))

struct ProtocolParam {
  // The root record gathers settings, reported status and test results of one device. Every part
  // is held by value, so copying it also copies all nested lists and strings.
  BaseInfo info;
  Lorawan lorawan;
  UartConfig uart;
  std::vector<Script> script;
  // The rtu namespace is a C++ matter; the exported type is the bare name, as in
  // "Array<ScriptEventTrigger>".
  std::vector<rtu::ScriptEventTrigger> script_events;
  DtuRoundConfig dtu_round;
  DtuRoundCapabilities dtu_round_capabilities;
  DtuRoundStatus dtu_round_status;
  DtuRoundResult dtu_round_result;
  Sensor sensor;
  Bluetooth bluetooth;
  DtuHeartbeat dtu_heartbeat;
  TimeoutConfig timeout;
  DeviceConfig device_config;
  Extend extend;
  EventConfig event;
  // From here to heartbeat_interval the four members have the names and order of the exported
  // RtuEventConfig.
  std::vector<rtu::RtuRelayConfig> relays;
  std::vector<rtu::RtuAnalogConfig> analogs;
  std::vector<rtu::RtuInputConfig> inputs;
  std::uint32_t heartbeat_interval = 0;  // RTU heartbeat in seconds
  LinkTest link_test;
  std::vector<std::uint8_t> any_buffer;  // payload of the last data report
};
// Lists all 22 members in the order that the field order test repeats.
OVTOOLS_TS_CLASS(ProtocolParam, (info, lorawan, uart, script, script_events, dtu_round, dtu_round_capabilities,
                                 dtu_round_status, dtu_round_result, sensor, bluetooth, dtu_heartbeat, timeout,
                                 device_config, extend, event, relays, analogs, inputs, heartbeat_interval, link_test,
                                 any_buffer))

}  // namespace app_lib::protocol::types
