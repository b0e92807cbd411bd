#include "browser_service/token.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace app_lib::browser_service {
namespace {

// Layout of a random version-4 UUID: the version digit is 4, the variant digit one of 8, 9, a, b.
void expect_uuid4_digits(std::string_view hex) {
  ASSERT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex[12], '4') << hex;
  EXPECT_NE(std::string_view("89ab").find(hex[16]), std::string_view::npos) << hex;
}

TEST(Token, IsTwoVersion4UuidsAsLowerCaseHex) {
  const std::string token = make_token();
  EXPECT_TRUE(std::regex_match(token, std::regex("^[0-9a-f]{64}$"))) << token;
  expect_uuid4_digits(std::string_view(token).substr(0, 32));
  expect_uuid4_digits(std::string_view(token).substr(32));
  // Two independent halves, not one UUID written twice.
  EXPECT_NE(token.substr(0, 32), token.substr(32));
}

TEST(Token, EveryCallMakesANewOne) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(make_token());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Token, RequestIdIsAHyphenatedVersion4Uuid) {
  // Enough ids to draw several blocks of random bytes: none repeats across a refill.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = make_request_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace app_lib::browser_service
