#pragma once
// TypeScript declaration export of the record types shared with the front end.
//
// Every exported record, enumeration and constant can render its TypeScript name, its default-value
// expression and (for named types) its whole declaration. Each named type registers one entry in a
// process-wide registry from a load-time initialiser; the build-time printer walks that registry to
// write the front end's generated module. The running program never reads it.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <fmt/format.h>

#include "base/json_record.hpp"

namespace app_lib::base {

// ---------------------------------------------------------------------------------------------------
// Registry

// One registration: the exported name and the function that renders the declaration. Entries are
// static and live as long as the process; `next` links to the entry registered before this one.
struct TsDefinition {
  std::string_view name;
  std::string (*definition)();
  TsDefinition* next = nullptr;
  std::atomic<bool> linked{false};
};

// The process-wide list of exported declarations: a head reference and per entry a link to the one
// registered before it. Entries are never removed.
class Registry {
 public:
  constexpr Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Pushes the entry onto the head with a compare-and-swap loop, safe from any thread. Pushing an
  // entry that is already linked (into any registry) changes nothing.
  void push(TsDefinition& entry) noexcept;
  // The most recently registered entry, or null while empty.
  const TsDefinition* head() const noexcept;
  // The entries in walk order: most recent first.
  std::vector<const TsDefinition*> entries() const;

 private:
  std::atomic<TsDefinition*> head_{nullptr};
};

// Constant-initialised, so load-time registrations from any translation unit find it ready.
extern constinit Registry REGISTRY;

inline void register_definition(TsDefinition& entry) noexcept { REGISTRY.push(entry); }

// ---------------------------------------------------------------------------------------------------
// Declaration shapes, as plain text renderers

struct EnumMemberText {
  std::string_view name;
  long long value;
};

// One attribute of a Meta row; the value is written in double quotes, unchanged.
struct MetaPair {
  std::string_view key;
  std::string value;
};

// What a class renderer gets per field: "name: type;" and "name: default".
struct FieldTexts {
  std::string type_text;
  std::string default_text;
};

struct InterfaceField {
  std::string name;
  std::string type;
};

std::string render_enum(std::string_view name, std::span<const EnumMemberText> members);
// `rows` holds one attribute list per member, in member order; the code is appended to each row.
std::string render_enum_with_meta(std::string_view name, std::span<const EnumMemberText> members,
                                  std::span<const std::vector<MetaPair>> rows);
std::string render_class(std::string_view name, std::span<const FieldTexts> fields);
std::string render_interface(std::string_view name, std::span<const InterfaceField> fields);
std::string render_string_union(std::string_view name, std::span<const std::string_view> members);
std::string render_constant(std::string_view name, std::string_view type, std::string_view value);

// ---------------------------------------------------------------------------------------------------
// Type mapping

enum class Shape { Class, Interface };

struct RecordInfo {
  std::string_view name;
  Shape shape;
};

struct EnumInfo {
  std::string_view name;
  std::vector<EnumMemberText> members;
};

template <class T>
struct TsType;

template <class T>
concept TsNumber = std::is_arithmetic_v<T> && !std::same_as<T, bool>;

// Records announce themselves through `ts_record_info(const T*)`, found by argument-dependent lookup
// (see OVTOOLS_TS_CLASS / OVTOOLS_TS_INTERFACE); enumerations through `ts_enum_info(E)`, and a Meta
// table through `ts_enum_meta(E)` returning the member's attributes.
template <class T>
concept TsRecord = requires(const T* p) {
  { ts_record_info(p) } -> std::same_as<RecordInfo>;
};

template <class E>
concept TsEnum = std::is_enum_v<E> && requires(E e) {
  { ts_enum_info(e) } -> std::same_as<EnumInfo>;
};

template <class E>
concept TsEnumWithMeta = TsEnum<E> && requires(E e) {
  { ts_enum_meta(e) } -> std::same_as<std::vector<MetaPair>>;
};

template <TsNumber T>
struct TsType<T> {
  static std::string ts_name() { return "number"; }
  static std::string ts_default() { return "0"; }
};

template <class Rep, class Period>
struct TsType<std::chrono::duration<Rep, Period>> {
  static std::string ts_name() { return "number"; }
  static std::string ts_default() { return "0"; }
};

template <>
struct TsType<bool> {
  static std::string ts_name() { return "boolean"; }
  static std::string ts_default() { return "false"; }
};

template <>
struct TsType<std::string> {
  static std::string ts_name() { return "string"; }
  static std::string ts_default() { return "\"\""; }
};

template <class T>
struct TsType<std::vector<T>> {
  static std::string ts_name() { return "Array<" + TsType<T>::ts_name() + ">"; }
  static std::string ts_default() { return "[]"; }
};

template <class T>
struct TsType<std::optional<T>> {
  static std::string ts_name() { return TsType<T>::ts_name() + " | null"; }
  static std::string ts_default() { return "null"; }
};

// Any JSON value: the receiver has to look at it.
template <>
struct TsType<Json> {
  static std::string ts_name() { return "unknown"; }
  static std::string ts_default() { return "null"; }
};

namespace detail {

template <class E>
std::string enum_member_expression(E value) {
  const EnumInfo info = ts_enum_info(E{});
  for (const auto& m : info.members) {
    if (m.value == static_cast<long long>(value)) return std::string(info.name) + "." + std::string(m.name);
  }
  // A value outside the enumeration cannot be named; the first member stands for it.
  return std::string(info.name) + "." + std::string(info.members.front().name);
}

// The default text of one field, from the value the record's own default construction gives it:
// the type's default, or a literal where the record declares a default of its own.
template <class M>
std::string default_text_of(const M& value) {
  if constexpr (std::same_as<M, bool>) {
    return value ? "true" : "false";
  } else if constexpr (TsNumber<M>) {
    if (value == M{}) return "0";
    if constexpr (std::is_floating_point_v<M>) return fmt::format("{}", value);
    return fmt::format("{}", +value);
  } else if constexpr (std::same_as<M, std::string>) {
    return "\"" + value + "\"";
  } else if constexpr (TsEnum<M>) {
    return enum_member_expression(value);
  } else if constexpr (requires { typename M::value_type; value.has_value(); }) {
    return value ? default_text_of(*value) : std::string("null");
  } else {
    return TsType<M>::ts_default();
  }
}

}  // namespace detail

template <TsEnum E>
struct TsType<E> {
  static std::string ts_name() { return std::string(ts_enum_info(E{}).name); }
  static std::string ts_default() {
    const EnumInfo info = ts_enum_info(E{});
    return std::string(info.name) + "." + std::string(info.members.front().name);
  }
  static std::string ts_definition() {
    const EnumInfo info = ts_enum_info(E{});
    if constexpr (TsEnumWithMeta<E>) {
      std::vector<std::vector<MetaPair>> rows;
      rows.reserve(info.members.size());
      for (const auto& m : info.members) rows.push_back(ts_enum_meta(static_cast<E>(m.value)));
      return render_enum_with_meta(info.name, info.members, rows);
    } else {
      return render_enum(info.name, info.members);
    }
  }
};

template <TsRecord T>
struct TsType<T> {
  static std::string ts_name() { return std::string(ts_record_info(static_cast<const T*>(nullptr)).name); }
  static std::string ts_default() {
    const RecordInfo info = ts_record_info(static_cast<const T*>(nullptr));
    // An interface has no constructor; one only ever occurs inside a sequence.
    return info.shape == Shape::Class ? "new " + std::string(info.name) + "()" : std::string("null");
  }
  static std::string ts_definition() {
    const RecordInfo info = ts_record_info(static_cast<const T*>(nullptr));
    const T sample{};
    std::vector<FieldTexts> fields;
    std::vector<InterfaceField> plain;
    // An interface names its fields by the JSON keys the record writes; a field the record leaves
    // out while absent is optional there, one it writes as null is nullable.
    const JsonStyle style = json_record_info(static_cast<const T*>(nullptr)).style;
    const auto& keys = detail::record_keys<T>();
    std::size_t i = 0;
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
      using M = std::remove_cvref_t<decltype(sample.*d.pointer)>;
      const std::string name = d.name;
      fields.push_back({name + ": " + TsType<M>::ts_name() + ";", name + ": " + detail::default_text_of(sample.*d.pointer)});
      const std::string& key = keys[i++];
      if constexpr (detail::is_optional<M>::value) {
        if (style.absent == AbsentField::omitted) {
          plain.push_back({key + "?", TsType<typename M::value_type>::ts_name()});
          return;
        }
      }
      plain.push_back({key, TsType<M>::ts_name()});
    });
    return info.shape == Shape::Class ? render_class(info.name, fields) : render_interface(info.name, plain);
  }
};

}  // namespace app_lib::base

// Declares a record exported as a class (defaults and a partial-initialiser constructor) or as an
// interface (field types only). Use at the record's namespace scope, after its definition. The same
// description gives the record's JSON reader and writer, with the keys as the fields are named.
#define OVTOOLS_TS_CLASS(T, FIELDS)                                                                    \
  BOOST_DESCRIBE_STRUCT(T, (), FIELDS)                                                                 \
  OVTOOLS_JSON_RECORD_INFO(T, ::app_lib::base::json_as_declared)                                       \
  [[maybe_unused]] inline ::app_lib::base::RecordInfo ts_record_info(const T*) {                     \
    return {#T, ::app_lib::base::Shape::Class};                                                      \
  }

// Declares a record exported as an interface whose keys and absent fields follow the record's JSON
// style (see OVTOOLS_RECORD): what crosses the command bridge is declared as it is written.
#define OVTOOLS_TS_RECORD(T, STYLE, FIELDS)                                                            \
  BOOST_DESCRIBE_STRUCT(T, (), FIELDS)                                                                 \
  OVTOOLS_JSON_RECORD_INFO(T, STYLE)                                                                   \
  [[maybe_unused]] inline ::app_lib::base::RecordInfo ts_record_info(const T*) {                     \
    return {#T, ::app_lib::base::Shape::Interface};                                                  \
  }

#define OVTOOLS_TS_INTERFACE(T, FIELDS)                                                                \
  BOOST_DESCRIBE_STRUCT(T, (), FIELDS)                                                                 \
  OVTOOLS_JSON_RECORD_INFO(T, ::app_lib::base::json_as_declared)                                       \
  [[maybe_unused]] inline ::app_lib::base::RecordInfo ts_record_info(const T*) {                     \
    return {#T, ::app_lib::base::Shape::Interface};                                                  \
  }

// Declares an enumeration exported without a Meta table; members in declaration order.
#define OVTOOLS_TS_ENUM(E, ...)                                                                        \
  BOOST_DESCRIBE_ENUM(E, __VA_ARGS__)                                                                  \
  [[maybe_unused]] inline ::app_lib::base::EnumInfo ts_enum_info(E) {                                \
    ::app_lib::base::EnumInfo info{#E, {}};                                                          \
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {                   \
      info.members.push_back({d.name, static_cast<long long>(d.value)});                               \
    });                                                                                                \
    return info;                                                                                       \
  }

// Registers the declaration of T at program load. Use once per type, in one source file.
#define OVTOOLS_TS_REGISTER(T)                                                                         \
  static ::app_lib::base::TsDefinition ts_definition_of_##T{#T, &::app_lib::base::TsType<T>::ts_definition}; \
  [[maybe_unused]] static const bool ts_registered_##T =                                               \
      (::app_lib::base::register_definition(ts_definition_of_##T), true);
