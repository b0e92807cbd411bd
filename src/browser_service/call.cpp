#include "browser_service/call.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace ovtools::browser_service {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_token_char(unsigned char c) {
  static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
  return std::isalnum(c) || specials.find(static_cast<char>(c)) != std::string_view::npos;
}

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
    if (!f.keys.insert(k).second && !duplicate_) {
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
    error_ = std::string(what);
    return false;
  }

  Json take_root() { return std::move(root_); }
  const std::optional<std::string>& duplicate() const { return duplicate_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json value;
    std::unordered_set<std::string> keys;  // objects only
    std::string key;                        // key of the value being read (objects)
  };

  bool open(Json container) {
    if (stack_.size() >= max_depth_) {
      error_ = fmt::format("nesting deeper than {} levels", max_depth_);
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}, {}});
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
      items.emplace_back(f.key, std::move(v));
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
  std::string error_;
};

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: {
      std::string text = v.get_ref<const std::string&>();
      if (text.size() > 64) text = text.substr(0, 64) + "...";
      return fmt::format("string {}", Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::expected<std::string, BodyError> read_method(const Json& v) {
  if (!v.is_string())
    return std::unexpected(BodyError{BodyError::Kind::NotCall,
                                     fmt::format("method: invalid type: {}, expected a string", describe(v))});
  return v.get<std::string>();
}

BodyError not_call(std::string detail) { return BodyError{BodyError::Kind::NotCall, std::move(detail)}; }

}  // namespace

bool is_json_content_type(std::string_view value) {
  const std::string essence = lower(trim(value.substr(0, value.find(';'))));
  static constexpr std::string_view prefix = "application/";
  if (!essence.starts_with(prefix)) return false;
  const std::string_view subtype = std::string_view(essence).substr(prefix.size());
  if (subtype.empty() || !std::ranges::all_of(subtype, [](unsigned char c) { return is_token_char(c); })) return false;
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::expected<Call, BodyError> read_call(std::string_view body, std::size_t max_depth) {
  // The parser takes a NUL for the end of its input, so `{"method":"x"}` followed by a NUL and
  // anything at all would pass as that call. No JSON text holds a raw NUL, not even in a string.
  if (const auto nul = body.find('\0'); nul != std::string_view::npos) {
    const auto line_start = body.rfind('\n', nul);
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(body.substr(0, nul), '\n'));
    const std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return std::unexpected(BodyError{BodyError::Kind::NotJson,
                                     fmt::format("parse error at line {}, column {}: syntax error - unexpected NUL byte", line, column)});
  }
  BoundedBuilder builder(max_depth);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(body, &builder);
  } catch (const std::exception& e) {
    return std::unexpected(BodyError{BodyError::Kind::NotJson, e.what()});
  }
  if (!parsed) return std::unexpected(BodyError{BodyError::Kind::NotJson, builder.error()});
  if (builder.duplicate()) return std::unexpected(not_call(*builder.duplicate()));

  Json root = builder.take_root();
  Call call;
  if (root.is_object()) {
    bool has_method = false;
    for (auto& [key, value] : root.items()) {
      if (key == "method") {
        auto method = read_method(value);
        if (!method) return std::unexpected(method.error());
        call.method = std::move(*method);
        has_method = true;
      } else if (key == "args") {
        call.args = std::move(value);
      } else {
        return std::unexpected(not_call(fmt::format("unknown field `{}`, expected `method` or `args`", key)));
      }
    }
    if (!has_method) return std::unexpected(not_call("missing field `method`"));
    return call;
  }
  if (root.is_array()) {
    if (root.empty() || root.size() > 2)
      return std::unexpected(not_call(fmt::format("invalid length {}, expected an array of one or two elements", root.size())));
    auto method = read_method(root[0]);
    if (!method) return std::unexpected(method.error());
    call.method = std::move(*method);
    if (root.size() == 2) call.args = std::move(root[1]);
    return call;
  }
  return std::unexpected(not_call(fmt::format("invalid type: {}, expected struct Call", describe(root))));
}

namespace {

// The "action" text of a store call, when there is one.
std::optional<std::string_view> store_action(const Call& call) {
  if (call.method != "store" || !call.args.is_object()) return std::nullopt;
  const auto it = call.args.find("action");
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

}  // namespace

bool is_exempt(const Call& call) {
  if (call.method == "state" || call.method == "bootstrap") return true;
  static constexpr std::array<std::string_view, 6> stop_and_cancel = {
      "stopScan", "stopAutoDetect", "cancelAutoDetect", "cancelCurrentTask", "cancelReadOperation", "cancelConnectionAttempt",
  };
  const auto action = store_action(call);
  return action && std::ranges::find(stop_and_cancel, *action) != stop_and_cancel.end();
}

std::chrono::milliseconds wait_limit(const Call& call, const WaitLimits& limits) {
  const auto action = store_action(call);
  if (action == "dtuRoundTest") return limits.dtu_round_test;
  if (action == "writeConfig") return limits.write_config;
  return limits.standard;
}

}  // namespace ovtools::browser_service
