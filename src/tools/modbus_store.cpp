/*
 * Keeps the four Modbus tables in memory, answers decoded requests from them and converts entries
 * and type names for the outside. Requests come in through apply, while direct edits and listings
 * go through set and entries; these three take the same mutex, so each sees the tables between two
 * operations and not in the middle of one. Addresses are 16 bits wide and ranges wrap from 65535
 * to 0.
 */
#include "tools/modbus_store.hpp"

namespace app_lib::tools {

namespace {

constexpr auto& kNames = kModbusRegTypeNames;

// Looks addresses up without inserting, so reading adds no entries, and an address never written
// reads as 0. The cast does the wrapping: 65534 + 3 is 65537, which becomes 1. Bits come out as 0
// or 1.
template <typename Map>
std::vector<std::uint16_t> read_range(const Map& map, std::uint16_t address, std::uint16_t quantity) {
  std::vector<std::uint16_t> out;
  out.reserve(quantity);
  for (std::uint16_t i = 0; i < quantity; ++i) {
    const auto it = map.find(static_cast<std::uint16_t>(address + i));
    out.push_back(it == map.end() ? 0 : static_cast<std::uint16_t>(it->second));
  }
  return out;
}

}  // namespace

// The enum value is the index into the name table, so both must keep the same order; the reverse
// lookup below relies on it too.
std::string_view reg_type_name(ModbusRegType t) { return kNames[static_cast<std::size_t>(t)]; }

// The name must match exactly, including case; an unknown one gives no value.
std::optional<ModbusRegType> reg_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<ModbusRegType>(i);
  return std::nullopt;
}

void to_json(base::Json& j, const ModbusEntry& e) {
  j = base::Json::object();
  j["reg_type"] = reg_type_name(e.reg_type);
  j["address"] = e.address;
  j["value"] = e.value;
}

// Returns a copy made under the lock, grouped by type. Only addresses that were written appear,
// including bits that were switched off.
std::vector<ModbusEntry> RegisterStore::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<ModbusEntry> out;
  out.reserve(data_.coils.size() + data_.discrete_inputs.size() + data_.input_registers.size() +
              data_.holding_registers.size());
  for (const auto& [a, v] : data_.coils) out.push_back({ModbusRegType::Coil, a, v ? std::uint16_t{1} : std::uint16_t{0}});
  for (const auto& [a, v] : data_.discrete_inputs)
    out.push_back({ModbusRegType::DiscreteInput, a, v ? std::uint16_t{1} : std::uint16_t{0}});
  for (const auto& [a, v] : data_.input_registers) out.push_back({ModbusRegType::InputRegister, a, v});
  for (const auto& [a, v] : data_.holding_registers) out.push_back({ModbusRegType::HoldingRegister, a, v});
  return out;
}

// Any non-zero value switches a bit on, so a coil set to 5 is listed as 1. This can also fill
// discrete inputs and input registers, which apply only reads.
void RegisterStore::set(ModbusRegType type, std::uint16_t address, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  switch (type) {
    case ModbusRegType::Coil: data_.coils[address] = value != 0; break;
    case ModbusRegType::DiscreteInput: data_.discrete_inputs[address] = value != 0; break;
    case ModbusRegType::InputRegister: data_.input_registers[address] = value; break;
    case ModbusRegType::HoldingRegister: data_.holding_registers[address] = value; break;
  }
}

modbus::Answer RegisterStore::apply(const modbus::Request& request, const std::function<void()>& on_handled) {
  using namespace modbus;
  // Held for the whole request, so a write of several registers is seen completely or not at all.
  // The callback runs under it as well and should therefore be short and not call back into the
  // store.
  std::lock_guard lock(mutex_);
  Answer answer = std::visit(
      [&](const auto& q) -> Answer {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, ReadBits>) {
          return ReadResult{read_range(q.function == 1 ? data_.coils : data_.discrete_inputs, q.address, q.quantity)};
        } else if constexpr (std::is_same_v<T, ReadRegisters>) {
          return ReadResult{read_range(q.function == 3 ? data_.holding_registers : data_.input_registers, q.address,
                                       q.quantity)};
        } else if constexpr (std::is_same_v<T, WriteSingleCoil>) {
          data_.coils[q.address] = q.on;
          // Writes return an empty result; the echo in the answer is built from the request by the
          // encoder.
          return ReadResult{};
        } else if constexpr (std::is_same_v<T, WriteSingleRegister>) {
          data_.holding_registers[q.address] = q.value;
          return ReadResult{};
        } else if constexpr (std::is_same_v<T, WriteMultipleCoils>) {
          for (std::size_t i = 0; i < q.bits.size(); ++i) data_.coils[static_cast<std::uint16_t>(q.address + i)] = q.bits[i];
          return ReadResult{};
        } else if constexpr (std::is_same_v<T, WriteMultipleRegisters>) {
          for (std::size_t i = 0; i < q.values.size(); ++i)
            data_.holding_registers[static_cast<std::uint16_t>(q.address + i)] = q.values[i];
          return ReadResult{};
        } else {
          // Request kinds without a branch above become an illegal-function exception, and the
          // callback is not run for them.
          return std::unexpected(ExceptionCode::IllegalFunction);
        }
      },
      request);
  if (answer && on_handled) on_handled();
  return answer;
}

}  // namespace app_lib::tools
