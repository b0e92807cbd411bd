#include "base/bounded_json.hpp"

#include <gtest/gtest.h>

#include "base/testing/growth.hpp"

namespace app_lib::base {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BoundedJson, RefusesBeyondEachLimitAndAcceptsAtIt) {
  using Kind = JsonRefusal::Kind;
  const JsonLimits limits{32, 4};
  struct Case {
    std::string text;
    std::optional<Kind> refused;
    std::string detail;
  } cases[] = {
      {nested(4), std::nullopt, ""},
      {nested(5), Kind::TooDeep, "nesting deeper than 4 levels"},
      {R"({"a":{"b":[[1]]}})", std::nullopt, ""},
      {R"({"a":{"b":[[[1]]]}})", Kind::TooDeep, "nesting deeper than 4 levels"},
      {std::string(32, ' ') + "1", Kind::TooLarge, "larger than 32 bytes"},
      {"{", Kind::Malformed, "syntax error while parsing object key - unexpected end of input; expected string literal"},
      {"\"\xff\"", Kind::Malformed, ""},
      {std::string("[1]\0[2]", 7), Kind::Malformed, "line 1, column 4: syntax error - unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    const auto got = parse_bounded_json(c.text, limits);
    if (!c.refused) {
      EXPECT_TRUE(got) << c.text << ": " << got.error().detail;
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().kind, *c.refused) << c.text;
    if (!c.detail.empty()) {
      EXPECT_NE(got.error().detail.find(c.detail), std::string::npos) << got.error().detail;
    }
  }
}

TEST(BoundedJson, KeepsKeyOrderAndReportsTheFirstRepeatedKeyWithItsPath) {
  const auto got = parse_bounded_json(R"({"z":1,"a":[{"b":1,"c":2,"b":3}],"a2":{"d":0,"d":1}})", {1024, 8});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->duplicate, "a.0: duplicate field `b`");
  // A repeated key keeps its first place and takes the last value, as the library's parser does.
  EXPECT_EQ(got->value.dump(), R"({"z":1,"a":[{"b":3,"c":2}],"a2":{"d":1}})");
  EXPECT_EQ(parse_bounded_json(R"({"a":1})", {1024, 8})->duplicate, std::nullopt);
}

// Objects with many members look repeated keys up another way than small ones; both must keep
// the text's order and the first place of a repeated key.
TEST(BoundedJson, ManyMembersKeepOrderAndRepeatsAsFewDo) {
  const auto object = [](int count, std::optional<int> repeat_of) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
    if (repeat_of) text += fmt::format(",\"k{}\":\"again\"", *repeat_of);
    return text + ",\"tail\":[{\"x\":1}]}";
  };
  for (const int count : {3, 16, 17, 40}) {
    for (const std::optional<int> repeat_of : {std::optional<int>(), std::optional<int>(0), std::optional<int>(count - 1)}) {
      const std::string text = object(count, repeat_of);
      const auto got = parse_bounded_json(text, {1 << 16, 8});
      ASSERT_TRUE(got) << text;
      Json expected = Json::object();
      for (int i = 0; i < count; ++i) expected[fmt::format("k{}", i)] = i;
      if (repeat_of) expected[fmt::format("k{}", *repeat_of)] = "again";
      expected["tail"] = Json::parse(R"([{"x":1}])");
      EXPECT_EQ(got->value.dump(), expected.dump()) << text;
      EXPECT_EQ(got->duplicate, repeat_of ? std::optional(fmt::format("duplicate field `k{}`", *repeat_of)) : std::nullopt)
          << text;
    }
  }
}

// A kept container must come out as exactly its own text: the parser reads ahead after numbers and
// skips whitespace, and strings can hold brackets, so the cut is checked against each of these.
TEST(BoundedJson, KeepsContainersAtTheGivenPathsAsTheirExactText) {
  const std::vector<JsonPathPattern> keep = {{"a"}, {"c", "*", "r"}};
  struct Case {
    std::string text;
    std::string kept_a;   // "" when a is not kept
    std::string rest;     // the document with each kept text shown as "<text>"
  } cases[] = {
      {R"({"a":{"b":1},"z":2})", R"({"b":1})", R"({"a":"<{\"b\":1}>","z":2})"},
      {"{ \"a\" :\t{ \"n\" : 1.5e3 }\n, \"z\":[] }", R"({ "n" : 1.5e3 })", R"({"a":"<{ \"n\" : 1.5e3 }>","z":[]})"},
      {R"({"a":[1,[2,{"x":-0}],"]}\"\u00e9"]})", R"([1,[2,{"x":-0}],"]}\"\u00e9"])",
       R"({"a":"<[1,[2,{\"x\":-0}],\"]}\\\"\\u00e9\"]>"})"},
      {R"({"a":7,"c":[{"r":{"k":[true]}},{"r":[ ]},{"r":null},{"s":{}}]})", "",
       R"({"a":7,"c":[{"r":"<{\"k\":[true]}>"},{"r":"<[ ]>"},{"r":null},{"s":{}}]})"},
      {R"({"b":{"a":{}},"c":{"x":{"r":{}}}})", "", R"({"b":{"a":{}},"c":{"x":{"r":{}}}})"},
  };
  const auto show = [](Json v, const auto& self) -> Json {
    if (const auto text = as_json_text(v)) return "<" + std::string(*text) + ">";
    if (v.is_structured())
      for (auto& item : v) item = self(item, self);
    return v;
  };
  for (const auto& c : cases) {
    const auto got = parse_bounded_json(c.text, {1024, 8}, keep);
    ASSERT_TRUE(got) << c.text << ": " << got.error().detail;
    const auto a = got->value.contains("a") ? as_json_text(got->value["a"]) : std::nullopt;
    EXPECT_EQ(a.value_or(""), c.kept_a) << c.text;
    EXPECT_EQ(show(got->value, show).dump(), c.rest) << c.text;
    // What is kept parses to what the tree would have held.
    if (a) {
      EXPECT_EQ(Json::parse(*a), Json::parse(c.text)["a"]) << c.text;
    }
  }
}

TEST(BoundedJson, AKeptTextIsCheckedLikeTheRest) {
  const std::vector<JsonPathPattern> keep = {{"a"}};
  struct Case {
    std::string text;
    JsonRefusal::Kind kind;
  } cases[] = {
      {R"({"a":{"b":[1,]}})", JsonRefusal::Kind::Malformed},
      {"{\"a\":{\"s\":\"\xff\"}}", JsonRefusal::Kind::Malformed},
      {R"({"a":{"b":"\ud800"}})", JsonRefusal::Kind::Malformed},
      {R"({"a":[[[[]]]]})", JsonRefusal::Kind::TooDeep},
  };
  for (const auto& c : cases) {
    const auto got = parse_bounded_json(c.text, {1024, 4}, keep);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().kind, c.kind) << c.text << ": " << got.error().detail;
  }
  EXPECT_TRUE(parse_bounded_json(R"({"a":[[[]]]})", {1024, 4}, keep));
}

// The quick check moves the read position past a kept text without the parser seeing it; a
// refusal further on must still name the place the parser names when nothing is kept.
TEST(BoundedJson, ARefusalAfterAKeptTextNamesItsPlace) {
  const std::vector<JsonPathPattern> keep_a = {{"a"}}, keep_root = {{}};
  struct Case {
    std::string text;
    std::span<const JsonPathPattern> keep;
    std::string place;
  } cases[] = {
      {R"({"a":[1,2,3],"b":x})", keep_a, "line 1, column 18:"},
      {"{\"a\":{\"k\":\n\n[1]},\"b\":}", keep_a, "line 3, column 10:"},
      {"[[]][[[[", keep_root, "line 1, column 5:"},
  };
  for (const auto& c : cases) {
    const auto got = parse_bounded_json(c.text, {1024, 8}, c.keep);
    const auto unkept = parse_bounded_json(c.text, {1024, 8});
    ASSERT_FALSE(got) << c.text;
    ASSERT_FALSE(unkept) << c.text;
    EXPECT_NE(got.error().detail.find(c.place), std::string::npos) << got.error().detail;
    EXPECT_EQ(got.error().detail, unkept.error().detail) << c.text;
  }
}

// A kept container is first looked over by a quick check of its own; whatever it passes must be
// what the library's parser takes, and the text kept the same. Each value goes in a kept array,
// which the quick check reads when it can and leaves to the parser when it cannot.
TEST(BoundedJson, KeptTextIsTakenExactlyWhenTheLibraryTakesIt) {
  const std::vector<JsonPathPattern> keep = {{"a"}};
  const std::string values[] = {
      // numbers
      "0", "-0", "12", "-12.50", "0.5", "01", "-", "1.", ".5", "+1", "1e5", "1E-5", "1e999", "-1e400", "--1",
      std::string(300, '9'), std::string(310, '9'), "1.5x", "0x10", "Infinity", "NaN",
      // literals
      "true", "false", "null", "tru", "nul", "truex", "True",
      // strings: escapes, surrogates, control characters
      R"("")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u00E9")", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")",
      R"("\ud83d\u0041")", R"("\ud83dx")", R"("\u12")", R"("\u12g4")", R"("\x41")", R"("\)", "\"a\tb\"", "\"a\nb\"", "\"a\x7f" "b\"",
      // UTF-8: well formed at each length and edge, then overlong, surrogate, beyond U+10FFFF, cut short
      "\"\xc3\xa9\"", "\"\xe2\x82\xac\"", "\"\xf0\x9f\x98\x80\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xed\x9f\xbf\"", "\"\xee\x80\x80\"",
      "\"\xc0\x80\"", "\"\xc1\xbf\"", "\"\xe0\x80\x80\"", "\"\xe0\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xf0\x80\x80\x80\"",
      "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xff\"", "\"\x80\"", "\"\xc3\"", "\"\xe2\x82\"", "\"\xc3\x28\"",
      // containers and whitespace
      "[]", "{}", "[ ]", "{ }", "[1,2]", "[1,]", "[,1]", "[1 2]", "{\"k\":1}", "{\"k\":}", "{\"k\"1}", "{k:1}", "{\"k\":1,}",
      "{\"k\":[{\"j\":[]}],\"l\":{}}", "[[[]]]", "[[[[]]]]", "[{]", "{[}", "[}", "{]", " \t\r\n[ \t\r\n1 \t\r\n] ", "[\x0b" "1]",
      "[\f1]", "{\"k\":1 \"j\":2}", "[\"]\"]", "{\"}\":\"{\"}", "[1]]", "[1",
  };
  for (const auto& v : values) {
    const std::string doc = R"({"a":[)" + v + R"(],"z":1})";
    const bool library = Json::accept(doc);
    const auto got = parse_bounded_json(doc, {4096, 6}, keep);
    EXPECT_EQ(got.has_value(), library) << doc;
    if (got && library) {
      EXPECT_EQ(as_json_text(got->value["a"]).value_or("(not kept)"), "[" + v + "]") << doc;
      EXPECT_EQ(got->value["z"], 1) << doc;
    }
  }
}

// An object 16 times as large, with its last key repeated 16 times as often, costs 16 times as
// much, not 256 times: each repeat of a key once scanned the object's members for its place.
TEST(BoundedJson, RepeatsOfAKeyInALargeObjectCostInProportionToTheText) {
  const auto object = [](std::size_t keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":0,";
    for (std::size_t i = 0; i < keys; ++i) text += "\"k" + std::to_string(keys - 1) + "\":1,";
    text.back() = '}';
    return text;
  };
  constexpr std::size_t piece = 1000;
  constexpr std::size_t parts = 16;
  const std::string whole = object(piece * parts);
  std::string pieces = "[";
  for (std::size_t i = 0; i < parts; ++i) pieces += object(piece) + ",";
  pieces.back() = ']';
  const JsonLimits limits{1u << 22, 4};
  std::optional<std::string> duplicate;
  const double ratio = testing::growth_ratio([&] { duplicate = parse_bounded_json(whole, limits)->duplicate; },
                                             [&] { (void)parse_bounded_json(pieces, limits); });
  EXPECT_EQ(duplicate, "duplicate field `k15999`");
  EXPECT_LT(ratio, 4.0);
}

}  // namespace
}  // namespace app_lib::base
