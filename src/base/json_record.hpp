#pragma once

// JSON reading and writing of plain values and of described records. A record is described once,
// with Boost.Describe (OVTOOLS_RECORD here, or OVTOOLS_TS_CLASS / OVTOOLS_TS_INTERFACE when it is
// also exported to the front end); that one description gives its JSON keys in field order, its
// reader and its writer. The key style (the field names as declared, or lowerCamelCase) and the
// writing of an empty optional (null, or no key at all) are attributes of the record.
//
// Readers answer the refusal texts the page and its tests know ("invalid type: string \"0\",
// expected u8", "missing field `port`", "invalid length 4, expected struct SerialConfig with 5
// elements"). A record reads from an object (unknown keys ignored; null is absent for an optional
// field) or from an array of all its field values in order.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <fmt/format.h>

#include "base/json.hpp"

namespace app_lib::base {

enum class KeyStyle : std::uint8_t { as_declared, camel_case };
enum class AbsentField : std::uint8_t { null, omitted };

struct JsonStyle {
  KeyStyle keys = KeyStyle::as_declared;
  AbsentField absent = AbsentField::null;
};
inline constexpr JsonStyle json_as_declared{};
inline constexpr JsonStyle json_camel_case{KeyStyle::camel_case, AbsentField::null};
inline constexpr JsonStyle json_camel_case_omit_absent{KeyStyle::camel_case, AbsentField::omitted};

struct JsonRecordInfo {
  std::string_view name;
  JsonStyle style;
};

// Records announce themselves through `json_record_info(const T*)`, found by argument-dependent
// lookup (see OVTOOLS_RECORD).
template <class T>
concept JsonRecord = boost::describe::has_describe_members<T>::value && requires(const T* p) {
  { json_record_info(p) } -> std::same_as<JsonRecordInfo>;
};

template <class E>
concept JsonEnum = std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value;

// How an unexpected value is named in a refusal: `integer `5``, `string "x"`, `sequence`, ...
// Strings longer than max_text_bytes are cut there and marked with "...".
std::string describe_json(const Json& v, std::size_t max_text_bytes = std::string::npos);
std::string invalid_type(const Json& v, std::string_view expected);

// "data_bits" -> "dataBits".
std::string camel_case_key(std::string_view field);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

// The record's JSON keys in field order, worked out once per record type.
template <JsonRecord T>
const std::vector<std::string>& record_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    const JsonRecordInfo info = json_record_info(static_cast<const T*>(nullptr));
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
      out.push_back(info.style.keys == KeyStyle::camel_case ? camel_case_key(d.name) : std::string(d.name));
    });
    return out;
  }();
  return keys;
}

}  // namespace detail

// ---- reading ----

template <class T>
std::expected<T, std::string> read_json(const Json& v);

namespace detail {

template <class T>
constexpr bool json_readable() {
  if constexpr (std::is_same_v<T, Json> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                JsonEnum<T> || JsonRecord<T>)
    return true;
  else if constexpr (is_optional<T>::value || is_vector<T>::value)
    return json_readable<typename T::value_type>();
  else
    return false;
}

}  // namespace detail

// The types read_json reads: scalars, texts, any JSON, described enumerations and records, and
// optionals and lists of these.
template <class T>
concept JsonReadable = detail::json_readable<T>();

namespace detail {

// Integers: only JSON integers within the type's range; no floats, no texts.
template <class T>
std::expected<T, std::string> read_integer(const Json& v) {
  constexpr auto name = integer_name<T>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, name));
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    } else {
      if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    }
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
  }
  return std::unexpected(invalid_type(v, name));
}

// Enumerations travel as their number and must be one of the declared values.
template <JsonEnum E>
std::expected<E, std::string> read_enum(const Json& v) {
  using U = std::underlying_type_t<E>;
  auto n = read_integer<U>(v);
  if (!n) return std::unexpected(std::move(n.error()));
  bool known = false;
  std::string values;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
    const auto value = static_cast<U>(d.value);
    known = known || value == *n;
    values += (values.empty() ? "" : ", ") + fmt::format("{}", +value);
  });
  if (!known) return std::unexpected(fmt::format("invalid value: {}, expected one of: {}", +*n, values));
  return static_cast<E>(*n);
}

template <JsonRecord T>
std::expected<T, std::string> read_record(const Json& v) {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
  constexpr std::size_t count = boost::mp11::mp_size<Members>::value;
  const JsonRecordInfo info = json_record_info(static_cast<const T*>(nullptr));
  const auto& keys = record_keys<T>();

  // The value of each field, null pointer for absent.
  std::vector<const Json*> values(count, nullptr);
  if (v.is_object()) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto it = v.find(keys[i]);
      if (it != v.end()) values[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() != count)
      return std::unexpected(
          fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), info.name, count));
    for (std::size_t i = 0; i < count; ++i) values[i] = &v[i];
  } else {
    return std::unexpected(invalid_type(v, fmt::format("struct {}", info.name)));
  }

  // Every required field is present before any value is read.
  std::optional<std::string> error;
  std::size_t i = 0;
  boost::mp11::mp_for_each<Members>([&](auto d) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*d.pointer)>;
    if (!error && !is_optional<M>::value && values[i] == nullptr) error = fmt::format("missing field `{}`", keys[i]);
    ++i;
  });
  if (error) return std::unexpected(std::move(*error));

  T out{};
  i = 0;
  boost::mp11::mp_for_each<Members>([&](auto d) {
    const Json* value = values[i++];
    if (error || value == nullptr) return;
    using M = std::remove_cvref_t<decltype(out.*d.pointer)>;
    auto read = read_json<M>(*value);
    if (!read) error = std::move(read.error());
    else out.*d.pointer = std::move(*read);
  });
  if (error) return std::unexpected(std::move(*error));
  return out;
}

}  // namespace detail

template <class T>
std::expected<T, std::string> read_json(const Json& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, "a boolean"));
  } else if constexpr (std::is_integral_v<T>) {
    return detail::read_integer<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_number()) return v.get<T>();
    return std::unexpected(invalid_type(v, "f64"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string"));
  } else if constexpr (JsonEnum<T>) {
    return detail::read_enum<T>(v);
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto inner = read_json<typename T::value_type>(v);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    T out;
    out.reserve(v.size());
    for (const Json& e : v) {
      auto r = read_json<typename T::value_type>(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  } else {
    static_assert(JsonRecord<T>, "no JSON reader for this type: describe it with OVTOOLS_RECORD");
    return detail::read_record<T>(v);
  }
}

// ---- writing ----

template <class T>
Json write_json(const T& value);

namespace detail {

template <JsonRecord T>
void write_record(Json& j, const T& record) {
  const JsonRecordInfo info = json_record_info(static_cast<const T*>(nullptr));
  const auto& keys = record_keys<T>();
  j = Json::object();
  std::size_t i = 0;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    const auto& field = record.*d.pointer;
    const std::string& key = keys[i++];
    using M = std::remove_cvref_t<decltype(field)>;
    if constexpr (is_optional<M>::value) {
      if (field) j[key] = write_json(*field);
      else if (info.style.absent == AbsentField::null) j[key] = nullptr;
    } else {
      j[key] = write_json(field);
    }
  });
}

}  // namespace detail

template <class T>
Json write_json(const T& value) {
  if constexpr (JsonRecord<T>) {
    Json j;
    detail::write_record(j, value);
    return j;
  } else if constexpr (std::is_enum_v<T>) {
    return Json(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? write_json(*value) : Json(nullptr);
  } else if constexpr (detail::is_vector<T>::value) {
    Json a = Json::array();
    for (const auto& e : value) a.push_back(write_json(e));
    return a;
  } else {
    return Json(value);
  }
}

}  // namespace app_lib::base

// Describes a record for JSON only. Use at the record's namespace scope, after its definition:
//   OVTOOLS_RECORD(RovalineSafeSerialStatus, ::app_lib::base::json_camel_case, (api_version, mode, ...))
#define OVTOOLS_RECORD(T, STYLE, FIELDS)                                                               \
  BOOST_DESCRIBE_STRUCT(T, (), FIELDS)                                                                 \
  OVTOOLS_JSON_RECORD_INFO(T, STYLE)

// The JSON attributes of a described record, and the writer nlohmann's conversion finds for it
// (so `Json(record)` and a command body returning the record both work).
#define OVTOOLS_JSON_RECORD_INFO(T, STYLE)                                                             \
  [[maybe_unused]] constexpr ::app_lib::base::JsonRecordInfo json_record_info(const T*) { return {#T, STYLE}; } \
  template <class J>                                                                                   \
    requires std::same_as<J, ::app_lib::base::Json>                                                    \
  void to_json(J& j, const T& value) {                                                                 \
    ::app_lib::base::detail::write_record(j, value);                                                   \
  }
