#include "base/bounded_json.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <unordered_set>
#include <utility>
#include <vector>

namespace app_lib::base {
namespace {

// Builds the document while parsing, refusing depth beyond the limit and noting the first key
// that repeats within one object. An object's members are gathered apart and moved into it once
// it is complete: the ordered object type keeps its members with constant keys, so growing it in
// place would copy every value already in it (a deep copy of whole subtrees) at each growth. The
// frames are kept between containers, so their buffers are reused rather than allocated anew.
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

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = top();
    const auto repeat = f.find(k);
    if (repeat) {
      f.slot = *repeat;
      if (!duplicate_) {
        const std::string at = path();
        duplicate_ = at.empty() ? fmt::format("duplicate field `{}`", k) : fmt::format("{}: duplicate field `{}`", at, k);
      }
    } else {
      f.slot = f.add(std::move(k));
    }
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
    // Past this many members a repeated key is looked up in a set instead of by a scan.
    static constexpr std::size_t kIndexFrom = 16;

    bool object = false;
    Json::array_t items;                                // arrays
    std::vector<std::pair<std::string, Json>> members;  // objects, in the order of the text
    std::unordered_set<std::string> keys;               // objects past kIndexFrom members
    std::size_t slot = 0;                               // member whose value is being read

    void reset(bool is_object) {
      object = is_object;
      items.clear();
      members.clear();
      keys.clear();
    }
    std::optional<std::size_t> find(const std::string& k) const {
      if (members.size() <= kIndexFrom || keys.contains(k)) {
        for (std::size_t i = 0; i < members.size(); ++i)
          if (members[i].first == k) return i;
      }
      return std::nullopt;
    }
    std::size_t add(std::string k) {
      if (members.size() == kIndexFrom)
        for (const auto& m : members) keys.insert(m.first);
      if (members.size() >= kIndexFrom) keys.insert(k);
      members.emplace_back(std::move(k), Json());
      return members.size() - 1;
    }
    Json take() {
      if (!object) return Json(std::move(items));
      Json done = Json::object();
      auto& c = static_cast<Json::object_t::Container&>(done.get_ref<Json::object_t&>());
      c.reserve(members.size());
      for (auto& [k, v] : members) c.emplace_back(std::move(k), std::move(v));
      return done;
    }
  };

  Frame& top() { return stack_[depth_ - 1]; }

  bool open(bool object) {
    if (depth_ >= max_depth_) {
      refusal_ = {JsonRefusal::Kind::TooDeep, fmt::format("nesting deeper than {} levels", max_depth_)};
      return false;
    }
    if (depth_ == stack_.size()) stack_.emplace_back();
    stack_[depth_++].reset(object);
    return true;
  }

  bool close() {
    Json done = top().take();
    --depth_;
    return put(std::move(done));
  }

  bool put(Json v) {
    if (depth_ == 0) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = top();
    // A repeated key keeps its first place and takes the last value, as the library's parser does.
    if (f.object) f.members[f.slot].second = std::move(v);
    else f.items.push_back(std::move(v));
    return true;
  }

  // Path of the innermost open container, as keys and indices joined by ".".
  std::string path() const {
    std::string out;
    for (std::size_t i = 0; i + 1 < depth_; ++i) {
      const Frame& f = stack_[i];
      if (!out.empty()) out += '.';
      if (f.object) out += f.members[f.slot].first;
      else out += std::to_string(f.items.size());
    }
    return out;
  }

  std::size_t max_depth_;
  // Frames up to depth_ are open; the ones beyond are kept for their buffers. A deque keeps
  // open frames in place as it grows.
  std::deque<Frame> stack_;
  std::size_t depth_ = 0;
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
