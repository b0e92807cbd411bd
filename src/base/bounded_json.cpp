#include "base/bounded_json.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <iterator>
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
//
// A container at a path to keep as text is skipped over instead: its events only count its depth,
// and once it closes, its text is cut from the input, whose read position the parser's iterator
// leaves in `read_to` (the parser reads no further than a container's closing bracket before it
// reports the close, and asks for the next token only after it has reported an opening one).
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  BoundedBuilder(std::size_t max_depth, std::span<const JsonPathPattern> keep_as_text = {},
                 const char* const* read_to = nullptr)
      : max_depth_(max_depth), keep_as_text_(keep_as_text), read_to_(read_to) {}

  bool null() override { return skipping() || put(Json(nullptr)); }
  bool boolean(bool v) override { return skipping() || put(Json(v)); }
  bool number_integer(number_integer_t v) override { return skipping() || put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return skipping() || put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return skipping() || put(Json(v)); }
  bool string(string_t& v) override { return skipping() || put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return skipping() || put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skipping()) return true;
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

  bool skipping() const { return skipped_depth_ > 0; }

  bool open(bool object) {
    if (depth_ + skipped_depth_ >= max_depth_) {
      refusal_ = {JsonRefusal::Kind::TooDeep, fmt::format("nesting deeper than {} levels", max_depth_)};
      return false;
    }
    if (skipping() || kept_as_text()) {
      if (skipped_depth_++ == 0) skipped_from_ = *read_to_ - 1;  // the opening bracket
      return true;
    }
    if (depth_ == stack_.size()) stack_.emplace_back();
    stack_[depth_++].reset(object);
    return true;
  }

  bool close() {
    if (skipping()) {
      if (--skipped_depth_ > 0) return true;
      return put(json_text(std::string_view(skipped_from_, *read_to_)));
    }
    Json done = top().take();
    --depth_;
    return put(std::move(done));
  }

  // Whether the container about to open sits at one of the paths to keep as text.
  bool kept_as_text() const {
    for (const auto& pattern : keep_as_text_) {
      if (pattern.size() != depth_) continue;
      bool match = true;
      for (std::size_t i = 0; i < depth_ && match; ++i) {
        const Frame& f = stack_[i];
        match = f.object ? pattern[i] == f.members[f.slot].first : pattern[i] == "*";
      }
      if (match) return true;
    }
    return false;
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
  std::span<const JsonPathPattern> keep_as_text_;
  const char* const* read_to_;
  std::size_t skipped_depth_ = 0;  // containers open within the one being kept as text
  const char* skipped_from_ = nullptr;
  // Frames up to depth_ are open; the ones beyond are kept for their buffers. A deque keeps
  // open frames in place as it grows.
  std::deque<Frame> stack_;
  std::size_t depth_ = 0;
  Json root_;
  std::optional<std::string> duplicate_;
  JsonRefusal refusal_{JsonRefusal::Kind::Malformed, {}};
};

// Walks the text for the parser and leaves in `read_to` how far it has read.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    *read_to_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** read_to_;
};

}  // namespace

std::expected<BoundedJson, JsonRefusal> parse_bounded_json(std::string_view text, JsonLimits limits,
                                                           std::span<const JsonPathPattern> keep_as_text) {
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
  const char* read_to = text.data();
  BoundedBuilder builder(limits.max_depth, keep_as_text, &read_to);
  bool parsed = false;
  try {
    if (keep_as_text.empty()) {
      parsed = Json::sax_parse(text, &builder);
    } else {
      const char* end = text.data() + text.size();
      parsed = Json::sax_parse(TrackingIterator(text.data(), &read_to), TrackingIterator(end, &read_to), &builder);
    }
  } catch (const std::exception& e) {
    return std::unexpected(JsonRefusal{JsonRefusal::Kind::Malformed, e.what()});
  }
  if (!parsed) return std::unexpected(builder.take_refusal());
  return BoundedJson{builder.take_root(), builder.take_duplicate()};
}

}  // namespace app_lib::base
