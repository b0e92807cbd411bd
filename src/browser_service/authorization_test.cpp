/*
 * Runs the header checks against a fixed address and token. A table of header sets goes through
 * both the full check and the Host check alone, so each row shows which stage turns a request
 * down. Two smaller tests cover the secret comparison and the text rule that those checks rest on.
 */
#include "browser_service/authorization.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace app_lib::browser_service {
namespace {

namespace http = boost::beast::http;

const std::string address = "127.0.0.1:40123";
// One repeated letter means that a token with a byte more or less differs in length alone, not in
// the bytes both share.
const std::string token(64, 'a');
const std::string bearer = "Bearer " + token;

struct Row {
  const char* name;
  std::vector<std::pair<http::field, std::string>> headers;
  bool authorized;
  // Where this is true and authorized is false, the refusal must come from Origin or
  // Authorization; where both are false, the Host already failed.
  bool host_ok;
};

TEST(Authorization, Table) {
  const std::vector<Row> rows = {
      {"all three right", {{http::field::host, address}, {http::field::authorization, bearer}}, true, true},
      {"own origin", {{http::field::host, address}, {http::field::origin, "http://" + address}, {http::field::authorization, bearer}}, true, true},
      {"no host", {{http::field::authorization, bearer}}, false, false},
      {"localhost with the right port", {{http::field::host, "localhost:40123"}, {http::field::authorization, bearer}}, false, false},
      {"other port", {{http::field::host, "127.0.0.1:40124"}, {http::field::authorization, bearer}}, false, false},
      {"host without port", {{http::field::host, "127.0.0.1"}, {http::field::authorization, bearer}}, false, false},
      {"host with trailing dot", {{http::field::host, address + "."}, {http::field::authorization, bearer}}, false, false},
      {"origin null", {{http::field::host, address}, {http::field::origin, "null"}, {http::field::authorization, bearer}}, false, true},
      {"origin of localhost", {{http::field::host, address}, {http::field::origin, "http://localhost:40123"}, {http::field::authorization, bearer}}, false, true},
      {"origin with https", {{http::field::host, address}, {http::field::origin, "https://" + address}, {http::field::authorization, bearer}}, false, true},
      {"empty origin", {{http::field::host, address}, {http::field::origin, ""}, {http::field::authorization, bearer}}, false, true},
      {"no authorization", {{http::field::host, address}}, false, true},
      {"scheme in lower case", {{http::field::host, address}, {http::field::authorization, "bearer " + token}}, false, true},
      {"two spaces", {{http::field::host, address}, {http::field::authorization, "Bearer  " + token}}, false, true},
      {"token in upper case", {{http::field::host, address}, {http::field::authorization, "Bearer " + std::string(64, 'A')}}, false, true},
      {"token cut short", {{http::field::host, address}, {http::field::authorization, bearer.substr(0, bearer.size() - 1)}}, false, true},
      {"token with a byte more", {{http::field::host, address}, {http::field::authorization, bearer + "a"}}, false, true},
      {"non-text byte after the token", {{http::field::host, address}, {http::field::authorization, bearer + "\x80"}}, false, true},
      {"host with a non-text byte", {{http::field::host, address + "\x7f"}, {http::field::authorization, bearer}}, false, false},
      // Only the first value of a header counts.
      {"second host right", {{http::field::host, "localhost"}, {http::field::host, address}, {http::field::authorization, bearer}}, false, false},
      {"second host wrong", {{http::field::host, address}, {http::field::host, "localhost"}, {http::field::authorization, bearer}}, true, true},
      {"second origin foreign", {{http::field::host, address}, {http::field::origin, "http://" + address}, {http::field::origin, "null"}, {http::field::authorization, bearer}}, true, true},
      {"second token right", {{http::field::host, address}, {http::field::authorization, "Bearer x"}, {http::field::authorization, bearer}}, false, true},
  };
  for (const Row& row : rows) {
    http::fields headers;
    // Uses insert because it keeps earlier fields of the same name, in order. With set, a later
    // value would replace the first, and the rows with a second Host, Origin or token would no
    // longer test which one counts.
    for (const auto& [name, value] : row.headers) headers.insert(name, value);
    EXPECT_EQ(authorized(address, token, headers), row.authorized) << row.name;
    EXPECT_EQ(host_matches(address, headers), row.host_ok) << row.name;
  }
}

TEST(Authorization, SameSecret) {
  const std::string secret = "Bearer " + token;
  // The wrong values differ in the first byte, in the last byte, in length by one either way, and
  // in every byte at equal length, so neither a prefix match nor a matching size is enough.
  const std::vector<std::pair<std::string, bool>> rows = {
      {secret, true},
      {"X" + secret.substr(1), false},
      {secret.substr(0, secret.size() - 1) + "b", false},
      {secret.substr(0, secret.size() - 1), false},
      {secret + "a", false},
      {"", false},
      {std::string(secret.size(), '\0'), false},
  };
  // The secret is 71 bytes long: 7 for "Bearer " with its space and 64 for the token.
  for (const auto& [given, same] : rows) EXPECT_EQ(same_secret(given, secret), same) << given;
  // Two empty values have equal sizes and no bytes to differ in, so they count as the same.
  EXPECT_TRUE(same_secret("", ""));
}

TEST(Authorization, HeaderTextIsTabAndPrintableAscii) {
  EXPECT_TRUE(is_header_text("Bearer \tabc ~"));
  // An empty value has no byte to reject, so it is text; the empty Origin in the table is
  // therefore refused by the comparison, not by this rule.
  EXPECT_TRUE(is_header_text(""));
  // 0x01 lies below the printable range and 0x7f just above its end at 0x7e. The two bytes of the
  // accented letter are over 0x7e as well, and of the control characters only the tab is let
  // through, not CR or LF.
  for (const char* bad : {"a\x01", "a\x7f", "caf\xc3\xa9", "a\r\n"}) EXPECT_FALSE(is_header_text(bad)) << bad;
}

}  // namespace
}  // namespace app_lib::browser_service
