#pragma once

// How a failed check shows a base::Error: its code, text and detail.

#include <optional>
#include <ostream>

#include "base/error.hpp"

namespace app_lib::base {

inline std::ostream& operator<<(std::ostream& os, const Error& e) {
  os << "[" << code_name(e.code) << "] \"" << e.text << "\"";
  if (!e.detail.empty()) os << " (" << e.detail << ")";
  return os;
}

namespace testing {

// The error of a result of any value type, so that one table can hold several commands' answers.
template <typename T>
std::optional<Error> error_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace testing

}  // namespace app_lib::base
