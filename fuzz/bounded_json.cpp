// The bounded JSON parser. Within its limits it takes what the library's parser takes and builds
// the same value; keeping a container as text (with its own quick check) changes neither the
// verdict nor the refusal's wording, and a kept text parses to what the tree would have held.
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_json.hpp"
#include "base/json.hpp"
#include "fuzz_input.hpp"

using namespace app_lib::base;

namespace {

// How deeply the containers of a well-formed text nest (a repeated key's earlier value counts
// too, though the value keeps only one of them).
std::size_t depth_of(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The value with every kept text replaced by the tree it holds.
Json expand(const Json& v) {
  if (const auto text = as_json_text(v)) return Json::parse(*text);
  if (v.is_object()) {
    Json out = Json::object();
    for (const auto& [k, item] : v.items()) out[k] = expand(item);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(expand(item));
    return out;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovtools_fuzz::Input in(data, size);
  const JsonLimits limits{.max_bytes = 4096, .max_depth = 1u + in.byte() % 12};
  const std::string_view text = in.rest_text();

  const auto tree = parse_bounded_json(text, limits);
  static const std::vector<JsonPathPattern> keep = {{"a"}, {"b", "*"}, {"*"}};
  const auto kept = parse_bounded_json(text, limits, keep);
  OVTOOLS_FUZZ_CHECK(tree.has_value() == kept.has_value());
  if (!tree) {
    OVTOOLS_FUZZ_CHECK(tree.error().kind == kept.error().kind);
    OVTOOLS_FUZZ_CHECK(tree.error().detail == kept.error().detail);
  } else {
    OVTOOLS_FUZZ_CHECK(expand(kept->value) == tree->value);
  }

  // Beside the library's own parser (which never sees a NUL: it would end the text there).
  if (text.size() > limits.max_bytes || text.find('\0') != std::string_view::npos) return 0;
  const Json plain = Json::parse(text, nullptr, false);
  if (plain.is_discarded()) {
    OVTOOLS_FUZZ_CHECK(!tree);
    return 0;
  }
  if (depth_of(text) > limits.max_depth) {
    OVTOOLS_FUZZ_CHECK(!tree && tree.error().kind == JsonRefusal::Kind::TooDeep);
    return 0;
  }
  OVTOOLS_FUZZ_CHECK(tree.has_value());
  // Without repeated keys the values are the same; with them the first place and last value win
  // here, where the library keeps its own choice.
  if (!tree->duplicate) OVTOOLS_FUZZ_CHECK(tree->value == plain);
  return 0;
}
