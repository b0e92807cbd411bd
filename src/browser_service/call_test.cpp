/*
 * Pins how bodies are read into a `Call`, which content types count as JSON, and which calls skip
 * the permit or may wait longer. Most tests are tables run through one loop that prints the row's
 * input on failure, so a broken row can be found. The permit and wait tables build their calls
 * with `read_call`, so a fault in reading shows up there as well.
 */
#include "browser_service/call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_lib::browser_service {
namespace {

using namespace std::chrono_literals;
using Kind = BodyError::Kind;

// The depth is the number of arrays inside each other: 2 gives "[[]]", and 0 gives an empty text.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadCall, AcceptedForms) {
  struct Row {
    const char* body;
    const char* method;
    const char* args;  // JSON text of the args
  };
  // Covers the object and the array form, keys in either order, and white space around the body.
  // Missing args and a null both have to read as null, and an empty method is accepted, since
  // reading does not judge which methods exist.
  const std::vector<Row> rows = {
      {R"({"method":"state"})", "state", "null"},
      {R"({"method":"state","args":null})", "state", "null"},
      {R"({"args":{"cursor":3},"method":"state"})", "state", R"({"cursor":3})"},
      {R"({"method":"store","args":{"store":"serial","action":"readAll","params":[1,2]}})", "store",
       R"({"store":"serial","action":"readAll","params":[1,2]})"},
      {R"(["state"])", "state", "null"},
      {R"(["native",{"command":"get_platform"}])", "native", R"({"command":"get_platform"})"},
      {R"(  {"method":""}  )", "", "null"},
      // The same key in different objects is no repetition.
      {R"({"method":"x","args":{"method":1,"a":{"method":2}}})", "x", R"({"method":1,"a":{"method":2}})"},
  };
  for (const Row& row : rows) {
    const auto call = read_call(row.body);
    // The streamed message is evaluated only when the assertion fails, so `error()` is not touched
    // on a call that holds a value.
    ASSERT_TRUE(call) << row.body << ": " << call.error().detail;
    EXPECT_EQ(call->method, row.method) << row.body;
    // Comparing dumped text makes the key order count as well as the values.
    EXPECT_EQ(call->args.dump(), row.args) << row.body;
  }
}

TEST(ReadCall, KeepsTheKeyOrderOfTheArgs) {
  // The keys are deliberately out of alphabetical order, on both levels; a JSON type that sorts
  // its keys would give a, m, z and fail.
  const auto call = read_call(R"({"method":"m","args":{"z":1,"a":2,"m":{"y":1,"b":2}}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args.dump(), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
}

TEST(ReadCall, Refusals) {
  struct Row {
    // A `std::string` and not a `const char*`, because some bodies contain a NUL and would be cut
    // off there.
    std::string body;
    Kind kind;
    const char* detail;  // a part of the message
  };
  // Bodies with a NUL need their length given: `{"method":"x"}` has 14 bytes, so 15 takes in the
  // NUL and 22 the seven letters of "garbage" too. The nesting row puts one more array around 64
  // others, which makes 65 levels. In the paths, array positions count from zero, so
  // "args.params.1" is the second element.
  const std::vector<Row> rows = {
      {"", Kind::NotJson, "unexpected end of input"},
      {"{", Kind::NotJson, "line 1, column 2"},
      {R"({"method":"state"} x)", Kind::NotJson, "syntax error"},
      {R"({'method':'state'})", Kind::NotJson, "syntax error"},
      {"{\"method\":\"\xff\"}", Kind::NotJson, "UTF-8"},
      {"[" + nested_arrays(max_body_depth) + "]", Kind::NotJson, "nesting deeper than 64 levels"},
      // A NUL does not end the body: what follows it is read too.
      {std::string("{\"method\":\"x\"}\0garbage", 22), Kind::NotJson, "syntax error"},
      {std::string("{\"method\":\"x\"}\0", 15), Kind::NotJson, "syntax error"},
      {std::string("{\"method\":\"a\0b\"}", 16), Kind::NotJson, "syntax error"},
      // Malformed beats repeated: the body is no JSON at all.
      {R"({"method":"a","method":"b")", Kind::NotJson, "syntax error"},

      {R"({})", Kind::NotCall, "missing field `method`"},
      {R"({"args":{}})", Kind::NotCall, "missing field `method`"},
      {R"({"method":"state","extra":1})", Kind::NotCall, "unknown field `extra`, expected `method` or `args`"},
      {R"({"method":1})", Kind::NotCall, "method: invalid type: integer `1`, expected a string"},
      {R"({"method":null})", Kind::NotCall, "method: invalid type: null, expected a string"},
      {R"({"method":["state"]})", Kind::NotCall, "method: invalid type: sequence, expected a string"},
      {R"({"method":"state","method":"store"})", Kind::NotCall, "duplicate field `method`"},
      {R"({"method":"state","args":1,"args":2})", Kind::NotCall, "duplicate field `args`"},
      {R"({"method":"store","args":{"action":"stopScan","action":"readAll"}})", Kind::NotCall,
       "args: duplicate field `action`"},
      {R"({"method":"store","args":{"params":[{"a":1},{"b":1,"b":2}]}})", Kind::NotCall,
       "args.params.1: duplicate field `b`"},
      {R"([])", Kind::NotCall, "invalid length 0"},
      {R"(["state",null,1])", Kind::NotCall, "invalid length 3"},
      {R"([1])", Kind::NotCall, "method: invalid type: integer `1`"},
      {R"("state")", Kind::NotCall, R"(invalid type: string "state", expected struct Call)"},
      {R"(7)", Kind::NotCall, "invalid type: integer `7`, expected struct Call"},
      {R"(null)", Kind::NotCall, "invalid type: null, expected struct Call"},
  };
  for (const Row& row : rows) {
    const auto call = read_call(row.body);
    // Has to stop the test on failure, because the lines below read `error()`, which is undefined
    // when the call holds a value.
    ASSERT_FALSE(call) << row.body;
    EXPECT_EQ(call.error().kind, row.kind) << row.body << ": " << call.error().detail;
    // Looks for the text anywhere in the message, so a row need not repeat the whole of it.
    EXPECT_NE(call.error().detail.find(row.detail), std::string::npos) << row.body << ": " << call.error().detail;
  }
}

TEST(ReadCall, DepthLimitCountsEveryContainer) {
  // The call object itself is the first level.
  const auto at_limit = read_call(R"({"method":"m","args":)" + nested_arrays(max_body_depth - 1) + "}");
  // 63 arrays inside the call object make 64 levels, exactly the limit; the next body has 64
  // arrays and so 65 levels.
  EXPECT_TRUE(at_limit) << at_limit.error().detail;
  const auto beyond = read_call(R"({"method":"m","args":)" + nested_arrays(max_body_depth) + "}");
  ASSERT_FALSE(beyond);
  // This body is well-formed, yet too much depth is still reported as `NotJson`, because the
  // parser gives up before the shape is looked at.
  EXPECT_EQ(beyond.error().kind, Kind::NotJson);
  // Far deeper than the stack would allow when built recursively.
  const auto hostile = read_call(std::string(500000, '['));
  ASSERT_FALSE(hostile);
  // At 500000 bytes the body is below `max_body_bytes`, so its size is not what gets it refused.
  EXPECT_EQ(hostile.error().kind, Kind::NotJson);
}

// Looks for a repeated key among 50000 in one object. Comparing each key with each other would
// take about 1.25 billion steps, so a slow search would be noticed here. The body stays near
// 540000 bytes, under the size limit.
TEST(ReadCall, ManyKeysInOneObject) {
  std::string body = R"({"method":"m","args":{)";
  // The first key gets no comma in front, which keeps the list well-formed.
  for (int i = 0; i < 50000; ++i) body += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":0");
  body += "}}";
  const auto call = read_call(body);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args.size(), 50000u);
  EXPECT_EQ(call->args.begin().key(), "k0");

  // Two bytes from the end is just before the closing "}}", so the second "k17" lands in the args
  // object and not in the call itself. That is why the message below starts with "args".
  body.insert(body.size() - 2, R"(,"k17":1)");
  const auto repeated = read_call(body);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().detail, "args: duplicate field `k17`");
}

TEST(JsonContentType, Table) {
  // The refused rows are near misses: "jsonp" and "json-seq" only begin like json, "+json" has no
  // name before the suffix, and "x+jsonx" does not end in it. Spaces around the value are dropped,
  // but the one inside "application/ json" is no token character.
  const std::vector<std::pair<const char*, bool>> rows = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=UTF-8", true},
      {"Application/JSON", true},
      {" application/json ", true},
      {"application/vnd.api+json", true},
      {"application/ld+json; profile=x", true},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonp", false},
      {"application/json-seq", false},
      {"application/+json", false},
      {"application/x+jsonx", false},
      {"application/ json", false},
      {"multipart/form-data", false},
      {"application/x-www-form-urlencoded", false},
  };
  for (const auto& [value, json] : rows) EXPECT_EQ(is_json_content_type(value), json) << value;
}

Call call_of(const char* body) {
  auto call = read_call(body);
  // EXPECT and not ASSERT, because the fatal form returns without a value and this function has to
  // return a `Call`. After a failure the caller goes on with an empty one.
  EXPECT_TRUE(call) << body;
  return call.value_or(Call{});
}

TEST(Gate, ExemptCalls) {
  // The refused rows each differ in one way from an exempt call: letter case, a trailing space,
  // the action inside an array, args that are an array or missing, or a method other than "store".
  // An action name exempts nothing outside a store call.
  const std::vector<std::pair<const char*, bool>> rows = {
      {R"({"method":"state","args":{"cursor":0}})", true},
      {R"({"method":"bootstrap","args":{}})", true},
      {R"({"method":"bootstrap"})", true},
      {R"({"method":"store","args":{"store":"bluetoothStore","action":"stopScan"}})", true},
      // Only the action counts, not the store it names.
      {R"({"method":"store","args":{"store":"serial","action":"stopScan"}})", true},
      {R"({"method":"store","args":{"action":"stopAutoDetect"}})", true},
      {R"({"method":"store","args":{"action":"cancelAutoDetect"}})", true},
      {R"({"method":"store","args":{"action":"cancelCurrentTask"}})", true},
      {R"({"method":"store","args":{"action":"cancelReadOperation"}})", true},
      {R"({"method":"store","args":{"action":"cancelConnectionAttempt"}})", true},
      {R"(["store",{"action":"cancelCurrentTask"}])", true},

      {R"({"method":"store","args":{"action":"readAll"}})", false},
      {R"({"method":"store","args":{"action":"StopScan"}})", false},
      {R"({"method":"store","args":{"action":"stopScan "}})", false},
      {R"({"method":"store","args":{"action":["stopScan"]}})", false},
      {R"({"method":"store","args":["stopScan"]})", false},
      {R"({"method":"store"})", false},
      {R"({"method":"ota","args":{"action":"stopScan"}})", false},
      {R"({"method":"native","args":{"command":"stop_bluetooth_scan"}})", false},
      {R"({"method":"State"})", false},
      {R"({"method":"file","args":{"action":"open"}})", false},
  };
  for (const auto& [body, exempt] : rows) EXPECT_EQ(is_exempt(call_of(body)), exempt) << body;
}

TEST(Gate, WaitLimits) {
  const WaitLimits limits;
  // The longer limits also depend on the action alone, whichever store is named. "writeConfig"
  // under the method "native" gets the standard 180 seconds, since the action is read for store
  // calls only. "cancelCurrentTask" is exempt from the permit but still has the standard limit:
  // the two questions are independent.
  const std::vector<std::pair<const char*, std::chrono::milliseconds>> rows = {
      {R"({"method":"store","args":{"store":"serial","action":"dtuRoundTest"}})", 1800s},
      {R"({"method":"store","args":{"store":"bluetoothStore","action":"dtuRoundTest"}})", 1800s},
      {R"({"method":"store","args":{"store":"serial","action":"writeConfig"}})", 360s},
      {R"({"method":"store","args":{"store":"bluetoothStore","action":"writeConfig"}})", 360s},
      {R"({"method":"store","args":{"action":"readAll"}})", 180s},
      {R"({"method":"store","args":{"action":"WriteConfig"}})", 180s},
      {R"({"method":"native","args":{"action":"writeConfig"}})", 180s},
      {R"({"method":"state"})", 180s},
      {R"({"method":"store","args":{"action":"cancelCurrentTask"}})", 180s},
  };
  for (const auto& [body, limit] : rows) EXPECT_EQ(wait_limit(call_of(body), limits), limit) << body;
}

}  // namespace
}  // namespace app_lib::browser_service
