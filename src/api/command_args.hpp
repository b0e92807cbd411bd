#pragma once

// Conversion of one command argument from its JSON value. Readers for the scalar kinds, lists
// and raw JSON are here; a record type either has a from_json overload (its conversion error
// becomes the detail) or its own ArgReader specialisation.

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/command_call.hpp"

namespace app_lib::api {

using Json = base::CommandJson;

// How an unexpected value is named in a conversion detail: `integer `5``, `string "x"`, ...
std::string describe_json(const Json& v);

inline std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}

// Strips the library's "[json.exception.type_error.302] " tag from a conversion error.
std::string json_error_detail(const char* what);

template <typename T, typename Enable = void>
struct ArgReader {
  static std::expected<T, std::string> read(const Json& v) {
    try {
      return v.template get<T>();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(json_error_detail(e.what()));
    }
  }
};

template <typename T>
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

// Integers: only JSON integers within the type's range; no floats, no texts.
template <typename T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, std::string> read(const Json& v) {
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
};

template <>
struct ArgReader<bool> {
  static std::expected<bool, std::string> read(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, "a boolean"));
  }
};

template <>
struct ArgReader<double> {
  static std::expected<double, std::string> read(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(invalid_type(v, "f64"));
  }
};

template <>
struct ArgReader<std::string> {
  static std::expected<std::string, std::string> read(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string"));
  }
};

// Any JSON value, null included.
template <>
struct ArgReader<Json> {
  static std::expected<Json, std::string> read(const Json& v) { return v; }
};

template <typename T>
struct ArgReader<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& e : v) {
      auto r = ArgReader<T>::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

}  // namespace app_lib::api
