/*
 * Describes the device types in one macro table, from which the enum below and the row array in
 * device.cpp are both expanded. Each row links a type to a category, a display name, a label and
 * the name of the command used for its heartbeat. The array feeds the export functions declared at
 * the end, so the enum and its metadata cannot drift apart. A new row needs a matching count in
 * device.cpp and in declarations_test.cpp, and its heartbeat text must spell a Command variant
 * exactly or the build stops.
 */
#pragma once
// The one-byte device type codes and their catalogue rows.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/ts_export.hpp"

namespace app_lib::protocol::types {

// X(variant, code, category, heartbeat command, display name, label), in declaration order.
#define OVTOOLS_DEVICE_TYPES(X)                                               \
  X(Idle, 0, "status", "DevType", "未知设备", "idle")                         \
  X(Sht3x, 1, "sensor", "SensorData", "温湿度", "sht3x")                      \
  X(Soil, 2, "sensor", "SensorData", "土壤", "soil")                          \
  X(Pm2510, 3, "sensor", "SensorData", "PM2510", "pm2510")                    \
  X(Ds18b20, 4, "sensor", "SensorData", "DS18B20", "ds18b20")                 \
  X(Bh1750, 5, "sensor", "SensorData", "BH1750", "bh1750")                    \
  X(Kyi2c, 6, "sensor", "SensorData", "KYI2C", "kyi2c")                       \
  X(InfraredRect, 7, "event", "SensorData", "方形红外", "infrared_rect")      \
  X(InfraredCircle, 8, "event", "SensorData", "圆形红外", "infrared_circle")  \
  X(DoorMagnet, 9, "event", "SensorData", "门磁", "door_magnet")              \
  X(Smoke, 10, "event", "DevType", "烟雾", "smoke")                           \
  X(SwitchPanel, 11, "control", "DevType", "开关面板", "switch_panel")        \
  X(WaterLeak, 12, "event", "SensorData", "漏水", "water_leak")               \
  X(Ch2o, 13, "sensor", "SensorData", "甲醛", "ch2o")                         \
  X(Distance, 14, "sensor", "SensorData", "测距", "distance")                 \
  X(AirIntegrated, 53, "sensor", "SensorData", "空气综合", "air_integrated")  \
  X(SoundLightAlarm, 54, "control", "DataPush", "声光报警器", "sound_light_alarm") \
  X(Q117, 55, "sensor", "SensorData", "Q117陀螺仪", "q117")                   \
  X(Dtu, 16, "standard", "ItermHeart", "DTU", "dtu")                          \
  X(DtuPa, 17, "high_power", "ItermHeart", "DTU PA", "dtu_pa")                \
  X(DtuLow, 18, "low_power", "ItermHeart", "DTU Low", "dtu_low")              \
  X(RtuK31, 19, "standard", "DevType", "RTU K31", "rtu_k31")                  \
  X(RtuK32, 20, "enhanced", "DevType", "RTU K32", "rtu_k32")                  \
  X(RtuK33, 21, "enhanced", "DevType", "RTU K33", "rtu_k33")                  \
  X(RtuK34, 22, "enhanced", "DevType", "RTU K34", "rtu_k34")                  \
  X(DtuM6, 23, "standard", "ItermHeart", "DTU", "dtu_m6")                     \
  X(DtuM6P, 24, "standard", "ItermHeart", "DTU-M6P", "dtu_m6_p")              \
  X(RtuK31Pa, 25, "high_power", "DevType", "RTU K31 PA", "rtu_k31_pa")        \
  X(RtuK34Pa, 26, "high_power", "DevType", "RTU K34 PA", "rtu_k34_pa")        \
  X(Pt100, 48, "sensor", "SensorData", "PT100", "pt100")                      \
  X(ResidualChlorine, 49, "sensor", "SensorData", "余氯", "residual_chlorine") \
  X(At, 50, "AT", "DevType", "AT", "at")                                      \
  X(Fan, 51, "event", "DevType", "风扇", "fan")                               \
  X(Sos, 52, "event", "DevType", "SOS", "sos")

// Codes fit one byte and are not in ascending order: Distance at 14 is followed by AirIntegrated
// at 53, and Dtu at 16 comes after Q117 at 55. Code that needs a sorted list must sort it, and a
// received byte such as 15 has no enumerator.
enum class DeviceType : std::uint8_t {
#define OVTOOLS_DEVICE_TYPE_ENUMERATOR(variant, code, category, heartbeat, name, label) variant = code,
  OVTOOLS_DEVICE_TYPES(OVTOOLS_DEVICE_TYPE_ENUMERATOR)
#undef OVTOOLS_DEVICE_TYPE_ENUMERATOR
};

// The views point at string literals from the table, so copying a row is cheap and the copy stays
// valid for the whole run.
struct DeviceTypeMetaRow {
  DeviceType code;
  // The enumerator's own spelling, made with the # operator, and used as the member name in the
  // export: DtuM6P here, against the label dtu_m6_p.
  std::string_view variant;
  std::string_view category;
  // Held as text and not as a Command value, so a caller that needs the command has to look it up
  // by variant name.
  std::string_view heartbeat_cmd;
  std::string_view name;
  std::string_view label;
};

// The catalogue rows in declaration order (34 of them).
std::span<const DeviceTypeMetaRow> device_type_meta_rows();

// The argument only selects the overload; the result lists the whole enum whatever value is
// passed.
base::EnumInfo ts_enum_info(DeviceType);
// Here the value does matter, as the pairs belong to that one device type.
std::vector<base::MetaPair> ts_enum_meta(DeviceType);

}  // namespace app_lib::protocol::types
