#pragma once

// The one JSON value type of the program.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app_lib::base {

// Keys keep their order: pages and the browser relay compare records and answers as text.
using Json = nlohmann::ordered_json;

// A place in a JSON document: the keys from the root down to it, "*" standing for any array index.
using JsonPathPattern = std::vector<std::string_view>;

// A JSON value kept as the checked text it arrived in instead of a tree (see parse_bounded_json):
// a binary value of this subtype. Only a reader that asked for it gets one, and only where it
// writes the value on as it came.
inline constexpr std::uint64_t json_text_subtype = 0x4a53;  // "JS"

inline Json json_text(std::string_view text) {
  Json::binary_t::container_type bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return Json::binary(std::move(bytes), json_text_subtype);
}

inline std::optional<std::string_view> as_json_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != json_text_subtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The value as compact JSON text; a kept text is written as it came.
inline std::string dump_json(const Json& value) {
  if (const auto text = as_json_text(value)) return std::string(*text);
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace app_lib::base
