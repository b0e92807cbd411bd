#pragma once

// Conversion of one command argument from its JSON value. Scalars, texts, lists, raw JSON and
// described records and enumerations read through base::read_json, whose refusal text becomes
// the detail; any other type converts through its nlohmann from_json, whose exception text
// (without the library's tag) becomes the detail.

#include <expected>
#include <string>

#include "base/command_call.hpp"
#include "base/json_record.hpp"

namespace app_lib::api {

using Json = base::CommandJson;

// Strips the library's "[json.exception.type_error.302] " tag from a conversion error.
std::string json_error_detail(const char* what);

template <typename T>
struct ArgReader {
  static std::expected<T, std::string> read(const Json& v) {
    if constexpr (base::JsonReadable<T>) {
      return base::read_json<T>(v);
    } else {
      try {
        return v.template get<T>();
      } catch (const nlohmann::json::exception& e) {
        return std::unexpected(json_error_detail(e.what()));
      }
    }
  }
};

}  // namespace app_lib::api
