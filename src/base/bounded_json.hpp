#pragma once

// Parsing of outside JSON text within limits on its size and on how deeply containers nest, so
// that a hostile text costs no more than its size. Page calls and browser-service bodies both
// come in through here.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_record.hpp"

namespace app_lib::base {

struct JsonLimits {
  std::size_t max_bytes = 0;
  std::size_t max_depth = 0;  // containers nested in one another
};

struct JsonRefusal {
  enum class Kind { TooLarge, TooDeep, Malformed };
  Kind kind;
  // "larger than N bytes", "nesting deeper than N levels", or the parser's message.
  std::string detail;
};

struct BoundedJson {
  Json value;  // keys in the order of the text; a repeated key keeps its first place and last value
  // The first key that repeats within one object, with the path of that object ("a.0: duplicate
  // field `b`"), for readers that refuse repeats.
  std::optional<std::string> duplicate;
};

// Objects and arrays at `keep_as_text` are kept as their text (base::json_text) instead of being
// built into a tree. A kept text is checked like the rest of the document (a malformed one refuses
// the whole text, a deep one counts against the depth limit), but repeated keys within it are not
// looked for.
std::expected<BoundedJson, JsonRefusal> parse_bounded_json(std::string_view text, JsonLimits limits,
                                                           std::span<const JsonPathPattern> keep_as_text = {});

}  // namespace app_lib::base
