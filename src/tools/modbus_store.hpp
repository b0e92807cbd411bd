#pragma once

// The register store of a simulated Modbus slave and the request handling that answers from it,
// shared by the TCP and the RTU server (each over a store of its own).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/app_handle.hpp"
#include "base/json.hpp"
#include "base/ts_export.hpp"
#include "tools/modbus_pdu.hpp"

namespace app_lib::tools {

// The four data tables; on the bridge they travel as their names.
enum class ModbusRegType : std::uint8_t { Coil = 0, DiscreteInput = 1, InputRegister = 2, HoldingRegister = 3 };
inline constexpr std::string_view kModbusRegTypeNames[] = {"Coil", "DiscreteInput", "InputRegister", "HoldingRegister"};

std::string_view reg_type_name(ModbusRegType t);
std::optional<ModbusRegType> reg_type_from_name(std::string_view name);

struct ModbusEntry {
  ModbusRegType reg_type = ModbusRegType::Coil;
  std::uint16_t address = 0;
  std::uint16_t value = 0;  // a bit is 0 or 1
  bool operator==(const ModbusEntry&) const = default;
};
void to_json(base::Json& j, const ModbusEntry& e);

// Only written addresses are present; an absent one reads as 0 (bit off).
struct ModbusStorage {
  std::unordered_map<std::uint16_t, bool> coils;
  std::unordered_map<std::uint16_t, bool> discrete_inputs;
  std::unordered_map<std::uint16_t, std::uint16_t> input_registers;
  std::unordered_map<std::uint16_t, std::uint16_t> holding_registers;
};

// One store behind one mutex; each request, listing or edit holds it for that one operation.
class RegisterStore {
 public:
  // Coils, then discrete inputs, input registers, holding registers; within a table unordered.
  std::vector<ModbusEntry> entries() const;
  void set(ModbusRegType type, std::uint16_t address, std::uint16_t value);

  // Applies one decoded request. Element i of a request lives at address + i in 16-bit
  // arithmetic, so a range wraps from 65535 to 0. `on_handled` runs for each of the eight
  // handled function codes while the lock is still held, so that notifications keep the order
  // in which requests were applied; any other function code gets Illegal Function and runs
  // nothing.
  modbus::Answer apply(const modbus::Request& request, const std::function<void()>& on_handled);

 private:
  mutable std::mutex mutex_;
  ModbusStorage data_;
};

inline constexpr std::string_view MODBUS_SERVER_UPDATE_EVENT = "modbus-server-update";
inline constexpr std::string_view MODBUS_RTU_SERVER_UPDATE_EVENT = "modbus-rtu-server-update";

// The request handler of one server connection (or port): answers from its store and tells the
// pages, by a null-payload notice, that a master touched it. A failed emit is the shell's matter.
struct ModbusService {
  std::shared_ptr<base::AppHandle> app;
  std::shared_ptr<RegisterStore> store;
  std::string_view event;

  modbus::Answer operator()(const modbus::Request& request) const {
    return store->apply(request, [this] {
      if (app) app->emit_notice(event);
    });
  }
};

}  // namespace app_lib::tools

// The front end's declarations of the two, as to_json writes them.
template <>
struct app_lib::base::TsType<app_lib::tools::ModbusRegType> {
  static std::string ts_name() { return "ModbusRegType"; }
  static std::string ts_default() { return "\"Coil\""; }
  static std::string ts_definition() { return render_string_union(ts_name(), app_lib::tools::kModbusRegTypeNames); }
};

template <>
struct app_lib::base::TsType<app_lib::tools::ModbusEntry> {
  static std::string ts_name() { return "ModbusEntry"; }
  static std::string ts_default() { return "null"; }
  static std::string ts_definition() {
    const InterfaceField fields[] = {{"reg_type", "ModbusRegType"}, {"address", "number"}, {"value", "number"}};
    return render_interface(ts_name(), fields);
  }
};
