/*
 * Drives InvokeDispatcher from the outside: hand-built tables of rows go in, calls are dispatched
 * by name, and the reply is compared with an expected text. Most calling rules are cases of one
 * parameterised test, which goes through call(); that helper turns the reply callback into a
 * blocking wait, so in-place rows and tasks are checked the same way. The wrapped bodies bump a
 * shared counter, which shows whether a bad argument stopped the call before its body. Separate
 * tests cover coded errors and their log lines, unknown names, the replying thread, and concurrent
 * waits. The last one checks the real command table against a fixed list of in-place names.
 */
#include "api/dispatcher.hpp"

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "api/command_table.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/log_capture.hpp"

namespace app_lib::api {
namespace {

using base::CommandCall;
using base::testing::FakeAppHandle;

// A record argument converted through its from_json.
struct Point {
  std::uint16_t x = 0;
  std::string label;
};
// The generated from_json reads both members with at(), so the defaults above never stand in for a
// missing key: {"x":7} fails on label. Keys it does not know, such as "more", are ignored.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Point, x, label)

std::atomic<int> g_body_calls = 0;

// Wraps a body so that a call is counted before the body starts; a body that throws is therefore
// counted too, and a coroutine is counted when it is created. Arguments are forwarded unchanged,
// so an injected Managed<T> still converts to T& or std::shared_ptr<T> at the inner call.
auto counted(auto body) {
  return [body](auto&&... a) {
    ++g_body_calls;
    return body(std::forward<decltype(a)>(a)...);
  };
}

// Rows that exercise every argument kind and every way a body can answer.
const std::vector<CommandRow>& rule_table() {
  // Static because a dispatcher keeps pointers to the rows and views of their names, not copies;
  // the table has to outlive each dispatcher built over it.
  static const std::vector<CommandRow> rows = {
      in_place("ints",
               counted([](std::uint8_t a, std::uint16_t b, std::uint32_t c, std::uint64_t d) { return Json{a, b, c, d}; }),
               arg<std::uint8_t>("unitId"), arg<std::uint16_t>("port"), arg<std::uint32_t>("baud"),
               arg<std::uint64_t>("durationSecs")),
      in_place("texts", counted([](std::string s, bool b) { return Json{s, b}; }), arg<std::string>("data"),
               arg<bool>("sendHex")),
      in_place("optional", counted([](std::optional<std::uint8_t> s) { return s ? Json(*s) : Json("absent"); }),
               opt<std::uint8_t>("source")),
      in_place("any", counted([](const std::string&, Json r) { return Json{{"got", r}}; }), arg<std::string>("id"), arg<Json>("result")),
      in_place("bytes", counted([](std::vector<std::uint8_t> b) { return Json(b.size()); }),
               arg<std::vector<std::uint8_t>>("bytes")),
      in_place("list", counted([](std::optional<std::vector<std::uint32_t>> v) { return Json(v ? v->size() : 99); }),
               opt<std::vector<std::uint32_t>>("preferredBauds")),
      in_place("record", counted([](Point p) { return Json{p.x, p.label}; }), arg<Point>("config")),
      in_place("nothing", counted([] {})),
      in_place("maybe", counted([](bool some) -> std::expected<std::optional<std::string>, std::string> {
                 // Two layers are unwrapped on the way out: to_result takes the optional out of
                 // the expected, then answer_json turns it into "CE" or, when empty, null. An
                 // empty optional is thus a success, not an error.
                 if (some) return "CE";
                 return std::nullopt;
               }),
               arg<bool>("some")),
      in_place("fails", counted([]() -> std::expected<int, std::string> { return std::unexpected("Server is not running"); })),
      in_place("fails_void",
               counted([]() -> std::expected<void, std::string> { return std::unexpected("RTU Server is not running"); })),
      in_place("injected",
               counted([](RovalineSerialStartup& s, base::AppHandle& a) {
                 // Both values come from test_state(): the production startup mode and the window
                 // "main" added to the fake handle.
                 return Json{s.status().mode, a.has_window("main")};
               }),
               inject::startup, inject::app_handle),
      in_place("throws", counted([]() -> int { throw std::runtime_error("bug"); })),
      task("task_args", counted([](std::uint16_t port) { return Json(port); }), arg<std::uint16_t>("port")),
      task("task_fails",
           counted([]() -> std::expected<void, std::string> { return std::unexpected("Failed to bind to 127.0.0.1"); })),
      task("task_await",
           counted([](std::uint32_t ms) -> boost::asio::awaitable<std::expected<std::uint32_t, std::string>> {
             // The timer uses the coroutine's own executor, so the body resumes where the
             // dispatcher spawned it. The argument is a count of milliseconds here, whatever its
             // key says: durationSecs 1 waits 1 ms and answers 1.
             boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
             co_await t.async_wait(boost::asio::use_awaitable);
             co_return ms;
           }),
           arg<std::uint32_t>("durationSecs")),
      task("task_throws", counted([]() -> int { throw std::runtime_error("task bug"); })),
      task("task_first_of", counted([]() -> boost::asio::awaitable<std::expected<int, std::string>> {
             using namespace boost::asio::experimental::awaitable_operators;
             const auto ex = co_await boost::asio::this_coro::executor;
             // Equal, very short delays make both waits end at nearly the same moment, which is
             // when cancelling the loser and the loser's own completion come closest together.
             boost::asio::steady_timer a(ex, std::chrono::microseconds(1)), b(ex, std::chrono::microseconds(1));
             // The operator cancels the slower wait and resumes only after both have ended, so
             // neither timer is destroyed with a wait still pending.
             co_await (a.async_wait(boost::asio::use_awaitable) || b.async_wait(boost::asio::use_awaitable));
             co_return 1;
           })),
  };
  return rows;
}

// Builds a new state on each call. The services member is left to its default initializer, so each
// dispatcher gets its own set and runtime. The browser service is null, which is fine while no row
// of rule_table() injects it; one that did would be answered with "state not managed".
ManagedState test_state() {
  auto app = std::make_shared<FakeAppHandle>();
  app->add_window("main");
  return ManagedState{app, std::make_shared<RovalineSerialStartup>(safe_startup::RovalineStartupMode::production()), nullptr};
}

// What the callback saw. The count goes on past one, so a second reply would be noticed instead of
// hidden; result and thread belong to the latest reply.
struct Reply {
  int count = 0;
  CommandResult result;
  std::thread::id thread;
};

// Dispatches one call and waits for its reply (tasks answer from the runtime).
std::optional<Reply> call(InvokeDispatcher& d, std::string name, Json args) {
  // Shared with the callback rather than captured by reference, because a late reply may arrive
  // after the wait below has timed out and this function has returned.
  auto shared = std::make_shared<std::pair<std::mutex, Reply>>();
  std::promise<void> done;
  // The future must be taken before the promise is moved into the callback. There the promise sits
  // behind a shared pointer, as it is move-only and the lambda has to stay copyable.
  auto fut = done.get_future();
  const bool handled = d.dispatch(CommandCall{std::move(name), std::move(args), "main"},
                                  [shared, p = std::make_shared<std::promise<void>>(std::move(done))](CommandResult r) {
                                    std::lock_guard l(shared->first);
                                    // Only the first reply signals, since setting a promise twice
                                    // throws. The signal comes before the result is stored, but
                                    // the lock is held to the end of the callback and the waiter
                                    // takes the same lock before it reads, so it cannot see a
                                    // half-filled Reply.
                                    if (shared->second.count++ == 0) p->set_value();
                                    shared->second.result = std::move(r);
                                    shared->second.thread = std::this_thread::get_id();
                                  });
  // An unknown name gets no reply, so there is nothing to wait for; the empty optional tells the
  // caller that the dispatcher declined.
  if (!handled) return std::nullopt;
  // A fatal assertion needs a void function, so a timeout is recorded here and the function goes
  // on. The Reply then still has count 0, which the rule test reports as well.
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard l(shared->first);
  return shared->second;
}

// The prefix keeps answers and errors apart: a value is compact JSON, as in ok "CE" with its
// quotes, while an error is the bare text, as in err Server is not running.
std::string outcome_text(const CommandResult& r) { return r ? "ok " + r->dump() : "err " + r.error(); }

struct RuleCase {
  const char* test;
  const char* command;
  const char* args;  // JSON text
  // In the form outcome_text() gives.
  std::string outcome;
  // False when reading an argument fails; true for a body that answers, returns an error or
  // throws.
  bool body_runs;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase; without it a failure would print the struct's raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.test; }

class DispatcherRules : public testing::TestWithParam<RuleCase> {};

TEST_P(DispatcherRules, AnswerByTheCallingRules) {
  const auto& c = GetParam();
  InvokeDispatcher d(test_state(), rule_table());
  // The counter is shared by all cases, so it starts from zero for each. Reading it after call()
  // is sound because the body has been entered before its reply is sent.
  g_body_calls = 0;
  const auto reply = call(d, c.command, Json::parse(c.args));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->count, 1);
  EXPECT_EQ(outcome_text(reply->result), c.outcome);
  EXPECT_EQ(g_body_calls.load(), c.body_runs ? 1 : 0);
}

// Spells out the expected wording by hand instead of calling invalid_args, so a change to the text
// the page sees fails here.
std::string invalid(const char* key, const char* command, const std::string& detail) {
  return fmt::format("err invalid args `{}` for command `{}`: {}", key, command, detail);
}
// A missing key names the command twice, once in the wrapper and once in the detail:
// missing("baud", "ints") ends in "for command `ints`: command ints missing required key baud".
std::string missing(const char* key, const char* command) {
  return invalid(key, command, fmt::format("command {} missing required key {}", command, key));
}

// Readers run in row order and stop at the first failure, so the case with a bad baud and
// durationSecs reports the absent unitId. An array as args is accepted by "nothing" because no
// reader looks into it. The 99 in the list cases means "not given", not a size. The lambda at the
// end makes each case's name part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , DispatcherRules,
    testing::Values(
        RuleCase{"integer_maxima", "ints", R"({"unitId":255,"port":65535,"baud":4294967295,"durationSecs":18446744073709551615})",
                 "ok [255,65535,4294967295,18446744073709551615]", true},
        RuleCase{"unknown_keys_ignored", "ints", R"({"unitId":0,"port":0,"baud":0,"durationSecs":0,"extra":[1],"startup":"x"})",
                 "ok [0,0,0,0]", true},
        RuleCase{"u8_too_big", "ints", R"({"unitId":256,"port":1,"baud":1,"durationSecs":1})",
                 invalid("unitId", "ints", "invalid value: integer `256`, expected u8"), false},
        RuleCase{"u8_negative", "ints", R"({"unitId":-1,"port":1,"baud":1,"durationSecs":1})",
                 invalid("unitId", "ints", "invalid value: integer `-1`, expected u8"), false},
        RuleCase{"u16_too_big", "ints", R"({"unitId":1,"port":65536,"baud":1,"durationSecs":1})",
                 invalid("port", "ints", "invalid value: integer `65536`, expected u16"), false},
        RuleCase{"u32_too_big", "ints", R"({"unitId":1,"port":1,"baud":4294967296,"durationSecs":1})",
                 invalid("baud", "ints", "invalid value: integer `4294967296`, expected u32"), false},
        RuleCase{"u64_negative", "ints", R"({"unitId":1,"port":1,"baud":1,"durationSecs":-5})",
                 invalid("durationSecs", "ints", "invalid value: integer `-5`, expected u64"), false},
        RuleCase{"integer_as_float", "ints", R"({"unitId":1,"port":1.5,"baud":1,"durationSecs":1})",
                 invalid("port", "ints", "invalid type: floating point `1.5`, expected u16"), false},
        RuleCase{"integer_as_text", "ints", R"({"unitId":1,"port":1,"baud":"9600","durationSecs":1})",
                 invalid("baud", "ints", "invalid type: string \"9600\", expected u32"), false},
        RuleCase{"first_bad_argument_in_table_order", "ints", R"({"durationSecs":"x","baud":"y"})",
                 missing("unitId", "ints"), false},
        RuleCase{"missing_after_good_ones", "ints", R"({"unitId":1,"port":2})", missing("baud", "ints"), false},
        RuleCase{"required_null_is_wrong_shape", "texts", R"({"data":null,"sendHex":true})",
                 invalid("data", "texts", "invalid type: null, expected a string"), false},
        RuleCase{"bool_as_number", "texts", R"({"data":"AB","sendHex":1})",
                 invalid("sendHex", "texts", "invalid type: integer `1`, expected a boolean"), false},
        RuleCase{"texts_ok", "texts", R"({"data":"AB","sendHex":false})", R"(ok ["AB",false])", true},
        RuleCase{"optional_missing", "optional", R"({})", R"(ok "absent")", true},
        RuleCase{"optional_null", "optional", R"({"source":null})", R"(ok "absent")", true},
        RuleCase{"optional_given", "optional", R"({"source":1})", "ok 1", true},
        RuleCase{"optional_wrong_shape", "optional", R"({"source":"serial"})",
                 invalid("source", "optional", "invalid type: string \"serial\", expected u8"), false},
        RuleCase{"any_value_null_is_a_value", "any", R"({"id":"r1","result":null})", R"(ok {"got":null})", true},
        RuleCase{"any_value_keeps_key_order", "any", R"({"id":"r1","result":{"z":1,"a":[true]}})",
                 R"(ok {"got":{"z":1,"a":[true]}})", true},
        RuleCase{"any_value_missing", "any", R"({"id":"r1"})", missing("result", "any"), false},
        RuleCase{"bytes_as_text", "bytes", R"({"bytes":"AQI="})",
                 invalid("bytes", "bytes", "invalid type: string \"AQI=\", expected a sequence"), false},
        RuleCase{"bytes_element_out_of_range", "bytes", R"({"bytes":[1,2,300]})",
                 invalid("bytes", "bytes", "invalid value: integer `300`, expected u8"), false},
        RuleCase{"bytes_ok", "bytes", R"({"bytes":[0,255]})", "ok 2", true},
        RuleCase{"optional_list", "list", R"({"preferredBauds":[9600,115200]})", "ok 2", true},
        RuleCase{"optional_list_null", "list", R"({"preferredBauds":null})", "ok 99", true},
        RuleCase{"record_ok", "record", R"({"config":{"x":7,"label":"a","more":0}})", R"(ok [7,"a"])", true},
        RuleCase{"record_field_wrong", "record", R"({"config":{"x":"7","label":"a"}})",
                 invalid("config", "record", "type must be number, but is string"), false},
        RuleCase{"record_field_missing", "record", R"({"config":{"x":7}})",
                 invalid("config", "record", "key 'label' not found"), false},
        RuleCase{"no_value_is_null", "nothing", R"({})", "ok null", true},
        RuleCase{"empty_optional_is_null", "maybe", R"({"some":false})", "ok null", true},
        RuleCase{"optional_is_its_value", "maybe", R"({"some":true})", R"(ok "CE")", true},
        RuleCase{"args_not_an_object", "nothing", R"([1,2])", "ok null", true},
        RuleCase{"handler_error_unchanged", "fails", R"({})", "err Server is not running", true},
        RuleCase{"handler_void_error_unchanged", "fails_void", R"({})", "err RTU Server is not running", true},
        RuleCase{"injected_values", "injected", R"({"startup":1,"appHandle":null})", R"(ok ["production",true])", true},
        RuleCase{"throwing_body_still_answers", "throws", R"({})", "err command throws failed: bug", true},
        RuleCase{"task_arguments", "task_args", R"({"port":8080})", "ok 8080", true},
        RuleCase{"task_argument_error", "task_args", R"({"port":-1})",
                 invalid("port", "task_args", "invalid value: integer `-1`, expected u16"), false},
        RuleCase{"task_missing_argument", "task_args", R"({})", missing("port", "task_args"), false},
        RuleCase{"task_error_unchanged", "task_fails", R"({})", "err Failed to bind to 127.0.0.1", true},
        RuleCase{"task_awaits", "task_await", R"({"durationSecs":1})", "ok 1", true},
        RuleCase{"throwing_task_still_answers", "task_throws", R"({})", "err command task_throws failed: task bug",
                 true}),
    [](const testing::TestParamInfo<RuleCase>& i) { return std::string(i.param.test); });

// A coded error reaches the page as its text alone, byte for byte, from a row of either kind;
// its code and detail (or its text, when it has none) reach the log under the command's name.
TEST(Dispatcher, ACodedErrorShowsItsTextAndLogsItsCode) {
  using base::ErrorCode;
  // The first two errors have no detail, so their text is logged; the other two log the detail
  // instead. The trailing space in the third text must survive to the page, and the fourth sends
  // the page an empty error.
  struct Case {
    base::Error error;
    const char* logged;  // after "command <name> failed "
  } cases[] = {
      {{ErrorCode::NotRunning, "RTU Server is not running", ""}, "[not_running]: RTU Server is not running"},
      {{ErrorCode::Refused, std::string(safe_startup::refusal::kModbusRtuDisabled), ""},
       "[refused]: Modbus RTU serial I/O is disabled for Rovaline safe startup"},
      {{ErrorCode::Io, "连接失败: 串口已被占用 ", "open /dev/ttyUSB0: EBUSY"}, "[io]: open /dev/ttyUSB0: EBUSY"},
      {{ErrorCode::InvalidArgument, "", "empty text"}, "[invalid_argument]: empty text"},
  };
  for (const auto& c : cases) {
    // Declared before the dispatcher, which points into it, and so destroyed after it. The
    // coroutine lambda reads its captured error through the closure; that is valid because
    // run_task_call keeps its own copy of the body in its frame until the await ends.
    const std::vector<CommandRow> rows = {
        in_place("coded", [e = c.error]() -> base::Result<int> { return std::unexpected(e); }),
        task("coded_task", [e = c.error]() -> boost::asio::awaitable<base::Result<void>> { co_return std::unexpected(e); }),
    };
    InvokeDispatcher d(test_state(), rows);
    for (const char* name : {"coded", "coded_task"}) {
      // One capture per call, so the count of one record below covers this command alone. The line
      // is logged while the result is being built, before the reply, so it is there once call()
      // returns.
      base::log::testing::LogCapture log;
      const auto reply = call(d, name, Json::object());
      ASSERT_TRUE(reply);
      // Fatal, because error() may not be read from a result that holds a value.
      ASSERT_FALSE(reply->result) << name;
      EXPECT_EQ(reply->result.error(), c.error.text) << name;
      const auto records = log.records();
      ASSERT_EQ(records.size(), 1u) << name;
      // A returned error is a warning; the error level is kept for bodies that throw.
      EXPECT_EQ(records[0].level, base::log::Level::Warn);
      EXPECT_EQ(records[0].message, fmt::format("command {} failed {}", name, c.logged));
    }
  }
}

TEST(Dispatcher, DeclinesNamesOutsideTheTable) {
  // An empty state is enough: the name lookup fails before anything reads it.
  InvokeDispatcher d(ManagedState{}, command_table());
  bool replied = false;
  // Near misses of real names: other case, a trailing space, a prefix, and nothing at all. Lookup
  // is by exact match, with no trimming or folding.
  for (const char* name : {"Get_Platform", "get_platform ", "get_plat", "", "connect_bluetooth "}) {
    EXPECT_FALSE(d.dispatch(CommandCall{name, Json::object(), "main"}, [&](CommandResult) { replied = true; })) << name;
  }
  EXPECT_FALSE(replied);
}

TEST(Dispatcher, InPlaceRunsOnTheCallingThreadAndAnswersBeforeReturning) {
  InvokeDispatcher d(test_state(), rule_table());
  // Captured by reference and checked with no wait in between, so the test passes only if the
  // reply has run by the time dispatch returns.
  std::optional<std::thread::id> replied_on;
  ASSERT_TRUE(d.dispatch(CommandCall{"nothing", Json::object(), "main"},
                         [&](CommandResult) { replied_on = std::this_thread::get_id(); }));
  ASSERT_TRUE(replied_on);
  EXPECT_EQ(*replied_on, std::this_thread::get_id());
}

TEST(Dispatcher, TasksRunOnTheSharedRuntime) {
  InvokeDispatcher d(test_state(), rule_table());
  const auto reply = call(d, "task_args", Json{{"port", 1}});
  ASSERT_TRUE(reply);
  // The reply is called from the completion of the spawned coroutine, on a runtime thread, while
  // this thread is blocked in call().
  EXPECT_NE(reply->thread, std::this_thread::get_id());
}

// The branches of a wait for the first of two operations resume on the task's executor; on the
// bare pool they ran side by side and the winner's cancellation of the loser raced the loser's own
// end (memory used after it was freed, which the sanitizer build reports).
TEST(Dispatcher, ATaskWaitingForTheFirstOfTwoIsSafe) {
  InvokeDispatcher d(test_state(), rule_table());
  constexpr int kCalls = 2000;
  // Each task has a strand of its own, so replies can arrive on several threads at once and the
  // count has to be atomic.
  std::atomic<int> answered = 0;
  std::promise<void> all;
  for (int i = 0; i < kCalls; ++i)
    ASSERT_TRUE(d.dispatch(CommandCall{"task_first_of", Json::object(), "main"}, [&](CommandResult r) {
      EXPECT_TRUE(r.has_value());
      // Each increment yields a different value, so exactly one reply sees 2000 and the promise is
      // set once.
      if (++answered == kCalls) all.set_value();
    }));
  EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The real table: one row per name, each in the run mode its command needs.
TEST(CommandTable, NamesAreUniqueAndModesMatchTheCommands) {
  // Commands that must run on the calling thread; any name not listed must be a task. Adding an
  // in-place command to the table, or changing a command's mode, means changing this list too.
  const std::set<std::string_view> in_place_commands = {
      "get_log_dir", "get_config_dir", "open_log_dir_native", "open_config_dir_native", "get_platform",
      "get_rovaline_safe_serial_status", "authorize_rovaline_safe_serial_connect",
      "revoke_rovaline_safe_serial_connect", "browser_service_status", "complete_browser_request", "complete_browser_requests",
      "get_serial_ports", "scan_serial_auto_detect_stream", "cancel_serial_auto_detect", "parse_ota_v1_file",
      "parse_ota_v1_bytes", "read_ota_package_bytes", "calculate_gateway_load", "set_modbus_server_data",
      "get_modbus_server_data", "stop_modbus_rtu_server", "set_modbus_rtu_server_data",
      "get_modbus_rtu_server_data", "get_modbus_rtu_server_status", "gateway_address_cancel"};
  std::set<std::string_view> seen;
  for (const CommandRow& row : command_table()) {
    // The dispatcher aborts on a repeated name without saying which; here the name is printed.
    EXPECT_TRUE(seen.insert(row.name).second) << "duplicate " << row.name;
    EXPECT_EQ(row.mode == RunMode::InPlace, in_place_commands.contains(row.name)) << row.name;
    // dispatch() chooses the function by mode alone, so a row must carry the one its mode calls
    // for; the other is required to be empty.
    EXPECT_EQ(static_cast<bool>(row.run_now), row.mode == RunMode::InPlace) << row.name;
    EXPECT_EQ(static_cast<bool>(row.run_task), row.mode == RunMode::Task) << row.name;
  }
}

}  // namespace
}  // namespace app_lib::api
