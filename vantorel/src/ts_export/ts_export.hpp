#pragma once

// TypeScript declarations of the records shared with the front end. Each exported record
// renders its own declaration and registers it at load time in one process-wide list, from
// which the front end's declaration module is produced. The running program never reads it.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::ts_export {

struct TsDefinition {
  const char* name;            // the exported identifier
  std::string (*definition)();  // its whole declaration
  const TsDefinition* next = nullptr;  // the entry registered before this one
};

// Lock-free push onto the registry; entries are static and never removed.
void register_definition(TsDefinition& def);
// Most recently registered first.
std::vector<const TsDefinition*> registered_definitions();
const TsDefinition* find_definition(std::string_view name);

// Registers a definition from a namespace-scope object, before main runs.
struct Registration {
  explicit Registration(TsDefinition& def) { register_definition(def); }
};

// Type expressions.
inline constexpr std::string_view kNumber = "number";
inline constexpr std::string_view kBoolean = "boolean";
inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kEmptyString = "\"\"";
std::string optional_of(std::string_view inner);  // "T | null"
std::string array_of(std::string_view inner);     // "Array<T>"

struct Field {
  std::string name;
  std::string type;
  std::string default_value;  // empty: the field has no default ("null")
};

// "export class C { f: T = d; ... constructor(init?: Partial<C>) {...} }"
std::string render_class(std::string_view name, std::span<const Field> fields);
// The same class form without defaults ("f: T;"), used by the link records.
std::string render_plain_class(std::string_view name, std::span<const Field> fields);

struct EnumMember {
  std::string name;
  std::int64_t value;
  std::vector<std::pair<std::string, std::string>> text_attrs;  // Meta row pairs before "code"
};
std::string render_enum(std::string_view name, std::span<const EnumMember> members);
// The enum followed by its "<E>Meta" table.
std::string render_enum_with_meta(std::string_view name, std::span<const EnumMember> members);
// "export const N: string = \"value\";"
std::string render_string_constant(std::string_view name, std::string_view value);

}  // namespace vantorel::ts_export
