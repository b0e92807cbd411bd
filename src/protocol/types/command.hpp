/*
 * Keeps the command codes, their payload length texts and their labels in one macro table and
 * derives code from it. The enum below is expanded from that table, and device.cpp expands it
 * again to check at compile time that each heartbeat command names a variant. A row's position
 * sets its place in the exported declaration while its code sets the value, so the two are edited
 * separately. Adding, removing or moving a row also means updating the counts and positions that
 * declarations_test.cpp expects, such as the 79 enumerators between the opening and closing lines.
 */
#pragma once
// The one-byte command codes of the device frame and their catalogue rows.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/ts_export.hpp"

namespace app_lib::protocol::types {

// X(variant, code, payload length text, display name, label). Declaration order is the export order:
// the DTU-round codes 56 to 61 follow TimeoutOrder. "245" marks a variable or maximum length.
#define OVTOOLS_COMMANDS(X)                                                   \
  X(AnyOrder, 0, "245", "任意指令", "any_order")                              \
  X(Reply, 1, "2", "回复", "reply")                                           \
  X(WakeOrGetConfig, 2, "2", "唤醒或获取配置", "wake_or_get_config")          \
  X(DevType, 3, "1", "设备类型", "dev_type")                                  \
  X(Reset, 4, "1", "复位", "reset")                                           \
  X(Debug, 5, "1", "调试", "debug")                                           \
  X(Test, 6, "1", "测试", "test")                                             \
  X(BaseInfo, 7, "6", "基本信息", "base_info")                                \
  X(FirstPkg, 8, "245", "第一批数据", "first_pkg")                            \
  X(DevAddress, 16, "4", "设备地址", "dev_address")                           \
  X(DevEui, 17, "8", "设备EUI", "dev_eui")                                    \
  X(AppEui, 18, "8", "应用EUI", "app_eui")                                    \
  X(AppKey, 19, "16", "应用密钥", "app_key")                                  \
  X(AppsKey, 20, "16", "应用会话密钥", "apps_key")                            \
  X(NwsKey, 21, "16", "网络会话密钥", "nws_key")                              \
  X(JoinNet, 22, "1", "激活模式", "join_net")                                 \
  X(Class, 23, "1", "工作模式", "class")                                      \
  X(Ack, 24, "1", "ASC", "ack")                                               \
  X(Adr, 25, "1", "ADR", "adr")                                               \
  X(Placeholder, 26, "1", "频率模式", "placeholder")                          \
  X(Channel, 27, "2", "信道", "channel")                                      \
  X(Sf, 28, "1", "SF", "sf")                                                  \
  X(SendPower, 29, "1", "发送功率", "send_power")                             \
  X(JoinAgainCount, 30, "1", "重新入网次数", "join_again_count")              \
  X(NbTrials, 31, "1", "NB重试次数", "nb_trials")                             \
  X(Rx2FrequencySf, 33, "2", "RX2频率", "rx2_frequency_sf")                   \
  X(ItermScript, 48, "40", "脚本", "iterm_script")                            \
  X(ItermSwitch, 49, "2", "脚本开关", "iterm_switch")                         \
  X(ItermPeriod, 50, "4", "脚本周期", "iterm_period")                         \
  X(ItermPort, 51, "2", "脚本端口", "iterm_port")                             \
  X(ItermHeart, 52, "15", "脚本心跳", "iterm_heart")                          \
  X(ItermRemoteInoutput, 53, "5", "脚本远程输入输出", "iterm_remote_inoutput") \
  X(ItermRemoteTask, 54, "21", "脚本远程任务", "iterm_remote_task")           \
  X(ItermRemoteCode, 55, "31", "脚本远程代码", "iterm_remote_code")           \
  X(Baud, 64, "2", "波特率", "baud")                                          \
  X(DataBit, 65, "2", "数据位", "data_bit")                                   \
  X(StopBit, 66, "2", "停止位", "stop_bit")                                   \
  X(ParityBit, 67, "2", "校验位", "parity_bit")                               \
  X(CollectionLatency, 68, "2", "采集延迟", "collection_latency")             \
  X(PowerWaitTime, 69, "2", "电源等待时间", "power_wait_time")                \
  X(TransparentEnable, 70, "1", "透传开关", "transparent_enable")             \
  X(Bluetooth, 74, "20", "蓝牙", "bluetooth")                                 \
  X(Period, 80, "7", "周期", "period")                                        \
  X(UpDown, 81, "9", "上下行", "up_down")                                     \
  X(Liner, 82, "9", "线性KB", "liner")                                        \
  X(Bias, 83, "5", "偏移阈值", "bias")                                        \
  X(SensorData, 84, "5", "传感器数据", "sensor_data")                         \
  X(SensorCalibration, 85, "6", "探头校准", "sensor_calibration")             \
  X(DataPush, 86, "245", "数据推送", "data_push")                             \
  X(MulticastEnable, 96, "1", "组播使能", "multicast_enable")                 \
  X(MulticastCfg, 97, "39", "组播配置", "multicast_cfg")                      \
  X(MulticastTxSchedule, 98, "4", "组播上行延迟", "multicast_tx_schedule")    \
  X(SleepEnable, 113, "1", "休眠使能", "sleep_enable")                        \
  X(Fast, 117, "1", "快速", "fast")                                           \
  X(HotLoad, 118, "1", "热加载", "hot_load")                                  \
  X(SimpleFcnt, 119, "1", "简单FCNT", "simple_fcnt")                          \
  X(Window, 120, "12", "窗口", "window")                                      \
  X(RxContiunous, 121, "1", "RX连续", "rx_contiunous")                        \
  X(Region, 128, "1", "频率分组", "region")                                   \
  X(ChannelActivity, 129, "1", "信道活动检测", "channel_activity")            \
  X(FcntUpHold, 130, "1", "FCNT上行保持", "fcnt_up_hold")                     \
  X(ExtendFreq, 131, "245", "扩展频率", "extend_freq")                        \
  X(TimeoutOrder, 132, "32", "超时", "timeout_order")                         \
  X(DtuRoundCapabilities, 56, "16", "DTU组合能力", "dtu_round_capabilities")  \
  X(DtuRoundControl, 57, "16", "DTU组合控制", "dtu_round_control")            \
  X(DtuRoundTask, 58, "12", "DTU采集任务", "dtu_round_task")                  \
  X(DtuRoundField, 59, "8", "DTU上报字段", "dtu_round_field")                 \
  X(DtuRoundStatus, 60, "26", "DTU采集状态", "dtu_round_status")              \
  X(DtuRoundResult, 61, "48", "DTU采集结果", "dtu_round_result")              \
  X(Ota, 144, "20", "OTA", "ota")                                             \
  X(OtaState, 145, "1", "OTA状态", "ota_state")                               \
  X(EventOrder, 160, "8", "事件", "event_order")                              \
  X(RtuBase, 176, "8", "RTU基础配置", "rtu_base")                             \
  X(RtuRelayGeneral, 177, "13", "RTU继电器通用配置", "rtu_relay_general")     \
  X(RtuRelayLinkage, 178, "6", "RTU继电器联动配置", "rtu_relay_linkage")      \
  X(RtuAnalog, 179, "18", "RTU模拟量配置", "rtu_analog")                      \
  X(RtuInput, 180, "4", "RTU数字量配置", "rtu_input")                         \
  X(RtuRelayCtrl, 181, "4", "RTU继电器控制", "rtu_relay_ctrl")                \
  X(Batch, 255, "245", "批次", "batch")

// One byte wide, so codes run from 0 (AnyOrder) to 255 (Batch) and a larger code in the table
// would not compile. The codes have gaps, for example between FirstPkg at 8 and DevAddress at 16,
// so a byte cast to this type may match no enumerator. C++ lets enumerators share a value, so the
// enum itself does not stop two rows from using the same code.
enum class Command : std::uint8_t {
// Uses the first two of the five columns and drops the rest. The DevType row, with code 3, becomes
// "DevType = 3,", and the comma left after the last row is legal in an enumerator list.
#define OVTOOLS_COMMAND_ENUMERATOR(variant, code, length, name, label) variant = code,
  // The helper macro is undefined right after this expansion so that it does not leak into
  // including files. OVTOOLS_COMMANDS stays defined because device.cpp needs it.
  OVTOOLS_COMMANDS(OVTOOLS_COMMAND_ENUMERATOR)
#undef OVTOOLS_COMMAND_ENUMERATOR
};

// One table row as data. The text columns are views that own nothing, so the characters they point
// at must outlive the row; string literals do, because they last for the whole run.
struct CommandMetaRow {
  // Typed as the scoped enum, so getting the number back, such as 74 for Bluetooth, takes an
  // explicit cast.
  Command code;
  std::string_view variant;
  // Text rather than a number: the export prints it in quotes, and a caller that wants to
  // calculate with it has to parse it first.
  std::string_view length;
  std::string_view name;
  std::string_view label;
};

// The catalogue rows in declaration order (79 of them).
std::span<const CommandMetaRow> command_meta_rows();

// Overloaded on the enum type and declared in the enum's own namespace, so an unqualified call
// with a Command value finds it through argument-dependent lookup.
base::EnumInfo ts_enum_info(Command);
// The declarations test expects the length key to be spelled len for Bluetooth and for no other
// row, so a consumer of the exported table finds len: "20" there.
std::vector<base::MetaPair> ts_enum_meta(Command);

}  // namespace app_lib::protocol::types
