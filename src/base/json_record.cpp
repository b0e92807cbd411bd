/*
 * Words the refusals of the JSON readers and derives camelCase record keys from field names. A
 * value is described by its JSON type, with its content for booleans, numbers and strings, and
 * that description goes into the invalid-type message.
 */
#include "base/json_record.hpp"

#include <cctype>

namespace app_lib::base {

std::string describe_json(const Json& v, std::size_t max_text_bytes) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    // dump() writes a whole float as `1.0`, so the message keeps it apart from an integer.
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      if (text.size() <= max_text_bytes) return fmt::format("string {}", v.dump());
      // The cut may split a character; the replacement handler keeps the quote well-formed.
      return fmt::format("string {}",
                         Json(text.substr(0, max_text_bytes) + "...").dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "value";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}

// An underscore is dropped and only raises a flag for the next character: a run of them counts as
// one, a leading one capitalises the first letter and a trailing one vanishes.
std::string camel_case_key(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  bool upper = false;
  for (const char c : field) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // toupper on a negative char is undefined, hence the unsigned cast.
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return out;
}

}  // namespace app_lib::base
