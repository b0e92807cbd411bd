#pragma once

// How a failed check shows a base::Error: its code, text and detail.

#include <ostream>

#include "base/error.hpp"

namespace app_lib::base {

inline void PrintTo(const Error& e, std::ostream* os) {
  *os << "[" << code_name(e.code) << "] \"" << e.text << "\"";
  if (!e.detail.empty()) *os << " (" << e.detail << ")";
}

}  // namespace app_lib::base
