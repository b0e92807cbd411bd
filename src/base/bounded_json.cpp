#include "base/bounded_json.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace app_lib::base {
namespace {

// The input as the parser walks it: a kept container's text may be passed over at once.
struct Cursor {
  const char* at;
  const char* end;
};

// A quick check of a kept container for the usual case, from just after its opening bracket to
// its closing one, which it returns. It takes only text the library's parser takes too, and gives
// up (null) on anything else or anything it does not judge itself (exponents, which the parser
// refuses where a double overflows, and nesting beyond `depth_left` containers); the parser then
// reads the container itself and words any error.
namespace quick {

const char* spaces(const char* p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

std::optional<unsigned> hex4(const char* p, const char* end) {
  if (end - p < 4) return std::nullopt;
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

// From just after the opening quote to just after the closing one: escapes, surrogate pairs and
// well-formed UTF-8 (no overlong forms, no encoded surrogates, nothing past U+10FFFF).
const char* string(const char* p, const char* end) {
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c < 0x20) return nullptr;
    if (c == '\\') {
      if (++p == end) return nullptr;
      switch (*p) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++p;
          continue;
        case 'u': {
          const auto unit = hex4(p + 1, end);
          if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return nullptr;
          p += 5;
          if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return nullptr;
            const auto low = hex4(p + 2, end);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return nullptr;
            p += 6;
          }
          continue;
        }
        default:
          return nullptr;
      }
    }
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::ptrdiff_t more = 0;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the byte after the lead
    if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if (c == 0xE0) more = 2, low = 0xA0;
    else if (c == 0xED) more = 2, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) more = 2;
    else if (c == 0xF0) more = 3, low = 0x90;
    else if (c == 0xF4) more = 3, high = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) more = 3;
    else return nullptr;
    if (end - p <= more) return nullptr;
    const auto second = static_cast<unsigned char>(p[1]);
    if (second < low || second > high) return nullptr;
    for (std::ptrdiff_t i = 2; i <= more; ++i)
      if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return nullptr;
    p += more + 1;
  }
  return nullptr;
}

const char* number(const char* p, const char* end) {
  const char* start = p;
  const auto digit = [&] { return p != end && *p >= '0' && *p <= '9'; };
  if (p != end && *p == '-') ++p;
  if (p != end && *p == '0') ++p;
  else if (digit()) while (digit()) ++p;
  else return nullptr;
  if (p != end && *p == '.') {
    ++p;
    if (!digit()) return nullptr;
    while (digit()) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) return nullptr;
  // Up to 300 digits a number stays within a double.
  return p - start <= 300 ? p : nullptr;
}

const char* literal(const char* p, const char* end, std::string_view word) {
  return static_cast<std::size_t>(end - p) >= word.size() && std::string_view(p, word.size()) == word ? p + word.size() : nullptr;
}

const char* container(const char* p, const char* end, bool object, std::size_t depth_left) {
  std::string open(1, object ? '{' : '[');  // the containers open, innermost last
  bool empty = true;                        // nothing read yet in the innermost one
  for (;;) {
    p = spaces(p, end);
    if (p == end) return nullptr;
    bool value_done = false;
    if (empty && *p == (open.back() == '{' ? '}' : ']')) {
      if (open.size() == 1) return p;
      open.pop_back();
      ++p;
      value_done = true;
    } else {
      if (open.back() == '{') {
        if (*p != '"' || !(p = string(p + 1, end))) return nullptr;
        p = spaces(p, end);
        if (p == end || *p != ':') return nullptr;
        p = spaces(p + 1, end);
        if (p == end) return nullptr;
      }
      empty = false;
      switch (*p) {
        case '{':
        case '[':
          if (open.size() >= depth_left) return nullptr;
          open.push_back(*p++);
          empty = true;
          continue;
        case '"': p = string(p + 1, end); break;
        case 't': p = literal(p, end, "true"); break;
        case 'f': p = literal(p, end, "false"); break;
        case 'n': p = literal(p, end, "null"); break;
        default: p = number(p, end); break;
      }
      if (!p) return nullptr;
      value_done = true;
    }
    // After a value: a comma, or the end of the containers it closes.
    while (value_done) {
      p = spaces(p, end);
      if (p == end) return nullptr;
      if (*p == ',') {
        ++p;
        empty = false;
        break;
      }
      if (*p != (open.back() == '{' ? '}' : ']')) return nullptr;
      if (open.size() == 1) return p;
      open.pop_back();
      ++p;
    }
  }
}

}  // namespace quick

// Builds the document while parsing, refusing depth beyond the limit and noting the first key
// that repeats within one object. An object's members are gathered apart and moved into it once
// it is complete: the ordered object type keeps its members with constant keys, so growing it in
// place would copy every value already in it (a deep copy of whole subtrees) at each growth. The
// frames are kept between containers, so their buffers are reused rather than allocated anew.
//
// A container at a path to keep as text is skipped over instead: once it closes, its text is cut
// from the input, whose read position the parser's iterator keeps in `cursor` (the parser reads no
// further than a container's closing bracket before it reports the close, and asks for the next
// token only after it has reported an opening one). The quick check moves the cursor to the
// closing bracket at once; where it gives up, the parser reads the container through, its events
// only counting depth.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  BoundedBuilder(std::size_t max_depth, std::span<const JsonPathPattern> keep_as_text = {}, Cursor* cursor = nullptr,
                 bool quick = true)
      : max_depth_(max_depth), keep_as_text_(keep_as_text), cursor_(cursor), quick_(quick) {}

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
  JsonRefusal::Kind refusal_kind() const { return refusal_.kind; }
  // Whether the quick check moved the read position past text the parser did not see.
  bool passed_over() const { return passed_over_; }

 private:
  struct Frame {
    // Past this many members a repeated key is looked up in an index instead of by a scan.
    static constexpr std::size_t kIndexFrom = 16;

    bool object = false;
    Json::array_t items;                                // arrays
    std::vector<std::pair<std::string, Json>> members;  // objects, in the order of the text
    // Objects past kIndexFrom members: each key's place, so that a key repeated over and over
    // in a large object costs no scan of it each time.
    std::unordered_map<std::string, std::size_t> keys;
    std::size_t slot = 0;  // member whose value is being read

    void reset(bool is_object) {
      object = is_object;
      items.clear();
      members.clear();
      keys.clear();
    }
    std::optional<std::size_t> find(const std::string& k) const {
      if (members.size() > kIndexFrom) {
        const auto it = keys.find(k);
        if (it != keys.end()) return it->second;
        return std::nullopt;
      }
      for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == k) return i;
      return std::nullopt;
    }
    std::size_t add(std::string k) {
      if (members.size() == kIndexFrom)
        for (std::size_t i = 0; i < members.size(); ++i) keys.emplace(members[i].first, i);
      if (members.size() >= kIndexFrom) keys.emplace(k, members.size());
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
    if (skipping()) {
      ++skipped_depth_;
      return true;
    }
    if (kept_as_text()) {
      skipped_depth_ = 1;
      skipped_from_ = cursor_->at - 1;  // the opening bracket
      if (!quick_) return true;
      if (const char* close = quick::container(cursor_->at, cursor_->end, object, max_depth_ - depth_)) {
        cursor_->at = close;
        passed_over_ = true;
      }
      return true;
    }
    if (depth_ == stack_.size()) stack_.emplace_back();
    stack_[depth_++].reset(object);
    return true;
  }

  bool close() {
    if (skipping()) {
      if (--skipped_depth_ > 0) return true;
      return put(json_text(std::string_view(skipped_from_, cursor_->at)));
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
  Cursor* cursor_;
  bool quick_;
  bool passed_over_ = false;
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

// Walks the text for the parser through the shared cursor, so that every copy the parser holds
// reads on from where the cursor was moved to.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(Cursor* cursor, bool at_end) : cursor_(cursor), at_end_(at_end) {}
  reference operator*() const { return *cursor_->at; }
  TrackingIterator& operator++() {
    ++cursor_->at;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return position() == other.position(); }

 private:
  const char* position() const { return at_end_ ? cursor_->end : cursor_->at; }
  Cursor* cursor_;
  bool at_end_;
};

std::expected<BoundedJson, JsonRefusal> parse_within(std::string_view text, JsonLimits limits,
                                                     std::span<const JsonPathPattern> keep_as_text, bool quick) {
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
  Cursor cursor{text.data(), text.data() + text.size()};
  BoundedBuilder builder(limits.max_depth, keep_as_text, &cursor, quick);
  bool parsed = false;
  try {
    if (keep_as_text.empty()) {
      parsed = Json::sax_parse(text, &builder);
    } else {
      parsed = Json::sax_parse(TrackingIterator(&cursor, false), TrackingIterator(&cursor, true), &builder);
    }
  } catch (const std::exception& e) {
    return std::unexpected(JsonRefusal{JsonRefusal::Kind::Malformed, e.what()});
  }
  if (parsed) return BoundedJson{builder.take_root(), builder.take_duplicate()};
  // The parser counts lines and columns over what it read itself only, so after a kept text the
  // quick check passed over its refusal would name the wrong place. Such a text is read again
  // without the quick check; only refused texts pay for it.
  if (quick && builder.passed_over() && builder.refusal_kind() == JsonRefusal::Kind::Malformed)
    return parse_within(text, limits, keep_as_text, false);
  return std::unexpected(builder.take_refusal());
}

}  // namespace

std::expected<BoundedJson, JsonRefusal> parse_bounded_json(std::string_view text, JsonLimits limits,
                                                           std::span<const JsonPathPattern> keep_as_text) {
  return parse_within(text, limits, keep_as_text, true);
}

}  // namespace app_lib::base
