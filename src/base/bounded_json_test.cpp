#include "base/bounded_json.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace app_lib::base
