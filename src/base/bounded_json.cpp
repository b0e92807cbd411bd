#include "base/bounded_json.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>
#include <vector>

namespace app_lib::base {
namespace {

// Builds the document while parsing, refusing depth beyond the limit and noting the first key
// that repeats within one object. Values are appended directly: the ordered object type would
// otherwise search its keys on every insert, which is quadratic in the number of keys.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit BoundedBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    f.key_repeated = !f.keys.insert(k).second;
    if (f.key_repeated && !duplicate_) {
      const std::string at = path();
      duplicate_ = at.empty() ? fmt::format("duplicate field `{}`", k) : fmt::format("{}: duplicate field `{}`", at, k);
    }
    f.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its message.
    if (what.starts_with('[')) {
      const auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    refusal_ = {JsonRefusal::Kind::Malformed, std::string(what)};
    return false;
  }

  Json take_root() { return std::move(root_); }
  std::optional<std::string> take_duplicate() { return std::move(duplicate_); }
  JsonRefusal take_refusal() { return std::move(refusal_); }

 private:
  struct Frame {
    Json value;
    std::unordered_set<std::string> keys;  // objects only
    std::string key;                        // key of the value being read (objects)
    bool key_repeated = false;
  };

  bool open(Json container) {
    if (stack_.size() >= max_depth_) {
      refusal_ = {JsonRefusal::Kind::TooDeep, fmt::format("nesting deeper than {} levels", max_depth_)};
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}, {}, false});
    return true;
  }

  bool close() {
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  bool put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.is_object()) {
      auto& items = static_cast<Json::object_t::Container&>(f.value.get_ref<Json::object_t&>());
      if (f.key_repeated) {
        // As the library's own parser does: the first place, the last value.
        for (auto& item : items)
          if (item.first == f.key) item.second = std::move(v);
      } else {
        items.emplace_back(f.key, std::move(v));
      }
    } else {
      f.value.get_ref<Json::array_t&>().push_back(std::move(v));
    }
    return true;
  }

  // Path of the innermost open container, as keys and indices joined by ".".
  std::string path() const {
    std::string out;
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      if (!out.empty()) out += '.';
      if (f.value.is_object()) out += f.key;
      else out += std::to_string(f.value.size());
    }
    return out;
  }

  std::size_t max_depth_;
  std::vector<Frame> stack_;
  Json root_;
  std::optional<std::string> duplicate_;
  JsonRefusal refusal_{JsonRefusal::Kind::Malformed, {}};
};

}  // namespace

std::expected<BoundedJson, JsonRefusal> parse_bounded_json(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.max_bytes)
    return std::unexpected(JsonRefusal{JsonRefusal::Kind::TooLarge, fmt::format("larger than {} bytes", limits.max_bytes)});
  // The parser takes a NUL for the end of its input, so `{"method":"x"}` followed by a NUL and
  // anything at all would pass as that text. No JSON text holds a raw NUL, not even in a string.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const auto line_start = text.rfind('\n', nul);
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(text.substr(0, nul), '\n'));
    const std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return std::unexpected(JsonRefusal{
        JsonRefusal::Kind::Malformed,
        fmt::format("parse error at line {}, column {}: syntax error - unexpected NUL byte", line, column)});
  }
  BoundedBuilder builder(limits.max_depth);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text, &builder);
  } catch (const std::exception& e) {
    return std::unexpected(JsonRefusal{JsonRefusal::Kind::Malformed, e.what()});
  }
  if (!parsed) return std::unexpected(builder.take_refusal());
  return BoundedJson{builder.take_root(), builder.take_duplicate()};
}

}  // namespace app_lib::base
