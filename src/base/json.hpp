#pragma once

// The one JSON value type of the program.

#include <nlohmann/json.hpp>

namespace app_lib::base {

// Keys keep their order: pages and the browser relay compare records and answers as text.
using Json = nlohmann::ordered_json;

}  // namespace app_lib::base
