/*
 * Checks safe startup from the argument list through to the connect and write gates. Tables of
 * argument sets go through the parser and must give a mode and, where safe-bound, an exact
 * binding; the later tests build a RovalineSerialStartup from such arguments and drive its
 * session. The status tests compare whole JSON texts and digests, the session tests replay scripts
 * of operations, poison the lock and race threads, and the gate tests check the refusal text
 * together with the state left behind. Most argument sets are variations of the one complete set
 * that full() builds, which parses to usb0().
 */
#include "safe_startup/rovaline_safe_startup.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace app_lib::safe_startup {

// Runs a throwing operation under the session lock, as a crashed operation would leave it.
struct RovalineSerialStartupTestPeer {
  // The exception leaves the callback while the lock is held, so PoisonableLock sets its flag and
  // rethrows; it is swallowed here so that the test can go on. The stored session state is not
  // changed by this.
  static void poison(RovalineSerialStartup& s) {
    try {
      // The declared bool return type matters: a lambda that only throws would deduce void and
      // take the other branch of with().
      s.session_.with([](RovalineSessionState&) -> bool { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

using Kind = RovalineStartupMode::Kind;
using base::Error;
using base::ErrorCode;
using Args = std::vector<std::string>;

// The complete option set for /dev/ttyUSB0 at 115200 8N1.
Args full(Args extra_before = {}, Args extra_after = {}) {
  // The extra arguments go outside the complete set, before the flag or after the last value, so
  // they cannot split an option from its value. Passing the flag itself as extra_before gives a
  // set with the flag twice.
  Args a = std::move(extra_before);
  for (const char* s : {"--rovaline-safe-serial-v1", "--rovaline-serial-path", "/dev/ttyUSB0", "--rovaline-serial-baud",
                        "115200", "--rovaline-serial-data-bits", "8", "--rovaline-serial-stop-bits", "1",
                        "--rovaline-serial-parity", "none", "--rovaline-serial-flow-control", "none"})
    a.emplace_back(s);
  a.insert(a.end(), extra_after.begin(), extra_after.end());
  return a;
}

// The complete set with one option's value replaced.
Args with_value(std::string_view option, std::string value) {
  Args a = full();
  // The bound keeps a[i + 1] inside the list. The element after the match is overwritten, so this
  // suits only options that take a value: given the flag, it would replace the name of the path
  // option that follows it.
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == option) a[i + 1] = std::move(value);
  return a;
}

// Drops one option from the complete set of 13 arguments, together with its value. Leaving out the
// parity option gives 11 arguments, while leaving out the flag, which has no value, gives 12.
Args without(std::string_view option) {
  Args a = full();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] == option) {
      const bool has_value = option != option::kFlag;
      // Erasing shifts the later elements down, so the loop stops right after it instead of going
      // on with an index that now points elsewhere.
      a.erase(a.begin() + static_cast<long>(i), a.begin() + static_cast<long>(i + (has_value ? 2 : 1)));
      break;
    }
  return a;
}

// The binding that full() must parse to, and also the expected result for spellings that mean the
// same, such as a baud of "+115200" or data bits of "08".
RovalineSafeSerialBinding usb0() { return {"/dev/ttyUSB0", 115200, 8, 1, "none", "none"}; }

// One argument set and the mode it must give. A case without a binding is also a check: the mode
// must then hold none, as in production and invalid mode.
struct OptionCase {
  const char* name;
  Args args;
  Kind kind;
  std::optional<RovalineSafeSerialBinding> binding = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages,
// instead of dumping the bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionSets : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionSets, GiveTheirMode) {
  const auto& c = GetParam();
  const RovalineStartupMode mode = parse_startup_options(c.args);
  // Fatal on a wrong kind, because the checks on the binding below would then only add noise.
  ASSERT_EQ(mode.kind(), c.kind);
  if (c.binding) {
    // Also fatal, since the next line dereferences the pointer.
    ASSERT_NE(mode.binding(), nullptr);
    EXPECT_EQ(*mode.binding(), *c.binding);
  } else {
    EXPECT_EQ(mode.binding(), nullptr);
  }
}

// The complete set in another order, with unrelated arguments between the pairs and a flow control
// value in capitals. Each value still directly follows its option, which is the one order that
// counts; the result must equal usb0().
Args shuffled() {
  return {"--rovaline-serial-flow-control", "NONE", "--verbose", "--rovaline-serial-stop-bits", "1",
          "--rovaline-serial-parity", "none", "x", "--rovaline-serial-data-bits", "8",
          "--rovaline-safe-serial-v1", "--rovaline-serial-baud", "115200", "--rovaline-serial-path", "/dev/ttyUSB0"};
}

// The cases sit on the edges of each rule. A baud of 4294967295 is the largest std::uint32_t and
// passes, while one more is invalid. Data bits of 264 would become 8 if cut to a byte (264 - 256),
// so the range must be judged before narrowing. A repeated option is invalid even with the same
// value, and a value may start with one hyphen but not two. The path holding a NUL is built with
// its length, 13, because construction from the bare literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    , OptionSets,
    testing::Values(
        OptionCase{"no_arguments", {}, Kind::Production},
        OptionCase{"unrelated_only", {"--automation", "-v", "file.txt"}, Kind::Production},
        OptionCase{"other_letter_case_is_unrelated", {"--Rovaline-safe-serial-v1", "--ROVALINE-serial-baud", "9600"},
                   Kind::Production},
        OptionCase{"complete_set", full(), Kind::SafeBound, usb0()},
        OptionCase{"any_order_interleaved", shuffled(), Kind::SafeBound, usb0()},
        OptionCase{"unrelated_before_and_after", full({"--automation"}, {"trailing"}), Kind::SafeBound, usb0()},
        OptionCase{"values_without_flag", without(option::kFlag), Kind::Invalid},
        OptionCase{"flag_alone", {"--rovaline-safe-serial-v1"}, Kind::Invalid},
        OptionCase{"flag_twice", full({"--rovaline-safe-serial-v1"}), Kind::Invalid},
        OptionCase{"option_twice_same_value", full({}, {"--rovaline-serial-baud", "115200"}), Kind::Invalid},
        OptionCase{"missing_parity", without(option::kParity), Kind::Invalid},
        OptionCase{"missing_flow_control", without(option::kFlowControl), Kind::Invalid},
        OptionCase{"joined_form", full({}, {"--rovaline-serial-baud=9600"}), Kind::Invalid},
        OptionCase{"bare_prefix", full({"--rovaline-"}), Kind::Invalid},
        OptionCase{"unknown_option", full({}, {"--rovaline-serial-rts"}), Kind::Invalid},
        OptionCase{"value_option_last", {"--rovaline-safe-serial-v1", "--rovaline-serial-path"}, Kind::Invalid},
        OptionCase{"value_followed_by_double_dash", with_value(option::kPath, "--dev"), Kind::Invalid},
        OptionCase{"value_is_never_an_option", with_value(option::kPath, "-rovaline-x"), Kind::SafeBound,
                   RovalineSafeSerialBinding{"-rovaline-x", 115200, 8, 1, "none", "none"}},
        OptionCase{"path_single_hyphen", with_value(option::kPath, "-"), Kind::SafeBound,
                   RovalineSafeSerialBinding{"-", 115200, 8, 1, "none", "none"}},
        OptionCase{"path_kept_untrimmed", with_value(option::kPath, " /dev/ttyUSB0 "), Kind::SafeBound,
                   RovalineSafeSerialBinding{" /dev/ttyUSB0 ", 115200, 8, 1, "none", "none"}},
        OptionCase{"path_only_spaces", with_value(option::kPath, "   "), Kind::Invalid},
        OptionCase{"path_only_unicode_white_space", with_value(option::kPath, "\xE3\x80\x80\xC2\xA0\t"),
                   Kind::Invalid},
        OptionCase{"path_empty", with_value(option::kPath, ""), Kind::Invalid},
        OptionCase{"path_with_nul", with_value(option::kPath, std::string("/dev/tty\0USB0", 13)), Kind::Invalid},
        OptionCase{"path_not_utf8", with_value(option::kPath, "/dev/tty\xFF"), Kind::Invalid},
        OptionCase{"baud_plus_sign", with_value(option::kBaud, "+115200"), Kind::SafeBound, usb0()},
        OptionCase{"baud_leading_zeros", with_value(option::kBaud, "000115200"), Kind::SafeBound, usb0()},
        OptionCase{"baud_max", with_value(option::kBaud, "4294967295"), Kind::SafeBound,
                   RovalineSafeSerialBinding{"/dev/ttyUSB0", 4294967295u, 8, 1, "none", "none"}},
        OptionCase{"baud_zero", with_value(option::kBaud, "0"), Kind::Invalid},
        OptionCase{"baud_negative", with_value(option::kBaud, "-9600"), Kind::Invalid},
        OptionCase{"baud_overflow", with_value(option::kBaud, "4294967296"), Kind::Invalid},
        OptionCase{"baud_leading_space", with_value(option::kBaud, " 9600"), Kind::Invalid},
        OptionCase{"baud_two_plus_signs", with_value(option::kBaud, "++9600"), Kind::Invalid},
        OptionCase{"baud_plus_alone", with_value(option::kBaud, "+"), Kind::Invalid},
        OptionCase{"data_bits_leading_zero", with_value(option::kDataBits, "08"), Kind::SafeBound, usb0()},
        OptionCase{"data_bits_5", with_value(option::kDataBits, "5"), Kind::SafeBound,
                   RovalineSafeSerialBinding{"/dev/ttyUSB0", 115200, 5, 1, "none", "none"}},
        OptionCase{"data_bits_4", with_value(option::kDataBits, "4"), Kind::Invalid},
        OptionCase{"data_bits_9", with_value(option::kDataBits, "9"), Kind::Invalid},
        OptionCase{"data_bits_beyond_byte", with_value(option::kDataBits, "264"), Kind::Invalid},
        OptionCase{"stop_bits_2", with_value(option::kStopBits, "2"), Kind::SafeBound,
                   RovalineSafeSerialBinding{"/dev/ttyUSB0", 115200, 8, 2, "none", "none"}},
        OptionCase{"stop_bits_0", with_value(option::kStopBits, "0"), Kind::Invalid},
        OptionCase{"stop_bits_3", with_value(option::kStopBits, "3"), Kind::Invalid},
        OptionCase{"parity_capitals", with_value(option::kParity, "EvEn"), Kind::SafeBound,
                   RovalineSafeSerialBinding{"/dev/ttyUSB0", 115200, 8, 1, "even", "none"}},
        OptionCase{"parity_odd", with_value(option::kParity, "odd"), Kind::SafeBound,
                   RovalineSafeSerialBinding{"/dev/ttyUSB0", 115200, 8, 1, "odd", "none"}},
        OptionCase{"parity_mark", with_value(option::kParity, "mark"), Kind::Invalid},
        OptionCase{"flow_control_rtscts", with_value(option::kFlowControl, "rtscts"), Kind::Invalid}),
    [](const testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.name); });

// ---- status record ----

constexpr const char* kUsb0Digest = "sha256:0debd238f103612d34e028aa911ee6d30bf165e23c49261879386dae012200c5";

// ordered_json keeps the keys in insertion order, where the default json type sorts them, so
// comparing the dumped text also pins the order of the keys.
std::string status_text(const RovalineSerialStartup& s) {
  nlohmann::ordered_json j = s.status();
  return j.dump();
}

TEST(Status, ExactJsonPerMode) {
  const RovalineSerialStartup production = RovalineSerialStartup::from_args(Args{"--automation"});
  EXPECT_EQ(status_text(production),
            R"({"apiVersion":"rovaline-safe-serial-v1","mode":"production","autoDetect":"permitted",)"
            R"("connection":"not-applicable","scanAllowed":true,"serialIoAllowed":true,"bindingDigest":null,)"
            R"("baud":null,"dataBits":null,"stopBits":null,"parity":null,"flowControl":null})");

  // The complete set with the flag given twice. All the settings are present in the arguments, yet
  // the invalid status must show none of them: the digest and the line settings stay null.
  const RovalineSerialStartup invalid = RovalineSerialStartup::from_args(full({"--rovaline-safe-serial-v1"}));
  EXPECT_EQ(status_text(invalid),
            R"({"apiVersion":"rovaline-safe-serial-v1","mode":"invalid","autoDetect":"blocked",)"
            R"("connection":"blocked","scanAllowed":false,"serialIoAllowed":false,"bindingDigest":null,)"
            R"("baud":null,"dataBits":null,"stopBits":null,"parity":null,"flowControl":null})");

  RovalineSerialStartup bound = RovalineSerialStartup::from_args(full());
  // Builds the expected text for the bound mode, where only the connection and the I/O permission
  // change between states. The doubled braces are fmt's escape for literal ones, and fmt writes
  // the bool as true or false, which is also its JSON form.
  const auto expect_bound = [&](const char* connection, bool io) {
    return fmt::format(
        R"({{"apiVersion":"rovaline-safe-serial-v1","mode":"safe-bound","autoDetect":"blocked",)"
        R"("connection":"{}","scanAllowed":false,"serialIoAllowed":{},"bindingDigest":"{}",)"
        R"("baud":115200,"dataBits":8,"stopBits":1,"parity":"none","flowControl":"none"}})",
        connection, io, kUsb0Digest);
  };
  EXPECT_EQ(status_text(bound), expect_bound("idle", false));
  ASSERT_TRUE(bound.authorize_connect_once());
  // Being armed does not yet permit I/O; that comes with Connected.
  EXPECT_EQ(status_text(bound), expect_bound("armed", false));
  // Called directly, without the settings comparison that admit_serial_connect makes first,
  // because the status depends only on the session state.
  ASSERT_TRUE(bound.begin_exact_serial_session());
  EXPECT_EQ(status_text(bound), expect_bound("connected", true));
}

TEST(Status, DigestCoversTheSevenCanonicalLines) {
  // Independently computed: sha256 of the seven lines joined by LF, no final LF.
  EXPECT_EQ(binding_digest({"/dev/ttyACM1", 9600, 7, 2, "even", "none"}),
            "sha256:299a243760fd7afaa41c94843fdd170cf1b65a9c9df63e3c0d1ab4a4d415754f");

  // Dereferences the optional digest, which is filled only in safe-bound mode, so it may be given
  // only argument sets that parse to a binding.
  auto digest_of = [](const Args& a) { return *RovalineSerialStartup::from_args(a).status().binding_digest; };
  EXPECT_EQ(digest_of(full()), kUsb0Digest);
  // The prefix "sha256:" has 7 characters and the hex text 64, which makes 71.
  EXPECT_EQ(digest_of(full()).size(), 71u);
  // Written from parsed values: sign, leading zeros and letter case do not count.
  EXPECT_EQ(digest_of(with_value(option::kBaud, "+00115200")), kUsb0Digest);
  EXPECT_EQ(digest_of(with_value(option::kDataBits, "008")), kUsb0Digest);
  EXPECT_EQ(digest_of(with_value(option::kParity, "NONE")), kUsb0Digest);
  // The path counts byte for byte, surrounding spaces included.
  EXPECT_EQ(digest_of(with_value(option::kPath, " /dev/ttyUSB0 ")),
            "sha256:ebb04c244366970716408d3dfa2e218b33897c8a36f21bb1b2e1333022d49b17");
}

TEST(Status, ConnectConfigKeepsThePathAsPassed) {
  // The mixed-case "Odd" must come out as "odd" in the JSON below, so the config carries the
  // parsed parity, not the argument text.
  RovalineSerialStartup s = RovalineSerialStartup::from_args(with_value(option::kParity, "Odd"));
  auto b = s.authorize_connect_once();
  ASSERT_TRUE(b);
  // The conversion renames path to port and leaves the other fields as they are in the binding
  // handed out by the authorization.
  nlohmann::ordered_json j = RovalineSafeSerialConnectConfig::from_binding(*b);
  EXPECT_EQ(j.dump(),
            R"({"port":"/dev/ttyUSB0","baud":115200,"dataBits":8,"stopBits":1,"parity":"odd","flowControl":"none"})");
}

// ---- session ----

// One step of a session script and what it must answer.
enum class Op { Authorize, Begin, Open, Revoke };
// The expected answer must hold the alternative that fits the operation, because std::get throws
// on the other one. Revoke returns nothing, so its expectation is not read and the scripts just
// put false there.
struct Step {
  Op op;
  std::variant<bool, std::string> expect;  // bool for Begin/Open, text (empty = success) for Authorize
  RovalineSessionState after;
};

// A script runs from its first step on a new object, so each case starts with an Idle session and
// does not depend on the others.
struct SessionCase {
  const char* name;
  Args args;
  std::vector<Step> steps;
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class SessionScripts : public testing::TestWithParam<SessionCase> {};

std::string connection_of(const RovalineSerialStartup& s) { return s.status().connection; }

TEST_P(SessionScripts, FollowTheSessionTransitions) {
  RovalineSerialStartup s = RovalineSerialStartup::from_args(GetParam().args);
  int i = 0;
  for (const Step& st : GetParam().steps) {
    // Adds the step number to a failure message, since all scripts share the same few assertions.
    SCOPED_TRACE(testing::Message() << "step " << i++);
    switch (st.op) {
      case Op::Authorize: {
        auto r = s.authorize_connect_once();
        // Success is mapped to an empty text, so one comparison covers both outcomes: an
        // unexpected refusal shows its message and an unexpected success shows as empty.
        EXPECT_EQ(r ? std::string() : r.error().text, std::get<std::string>(st.expect));
        if (r) {
          EXPECT_EQ(*r, *s.mode().binding());
        }
        break;
      }
      case Op::Begin: EXPECT_EQ(s.begin_exact_serial_session(), std::get<bool>(st.expect)); break;
      case Op::Open: EXPECT_EQ(s.serial_session_open(), std::get<bool>(st.expect)); break;
      case Op::Revoke: s.revoke_serial_session(); break;
    }
    // Outside safe-bound mode the connection text is "not-applicable" or "blocked" whatever the
    // session holds, so the expected state of those scripts is not compared.
    if (s.is_safe_bound()) {
      EXPECT_EQ(connection_of(s), session_state_text(st.after));
    }
  }
}

using S = RovalineSessionState;
const std::string kOk;
// Kept as std::string so that a step's variant takes its text alternative.
const std::string kUnavailable(refusal::kBindingUnavailable);
const std::string kAlready(refusal::kAlreadyArmedOrConnected);

// A refused authorization leaves the session where it was, Armed or Connected, and so does a
// refused begin; only Revoke takes it back to Idle, after which it can be authorized again. In the
// production script Begin and Open answer true without any authorization, because the mode decides
// before the session is consulted.
INSTANTIATE_TEST_SUITE_P(
    , SessionScripts,
    testing::Values(
        SessionCase{"safe_bound_full_cycle",
                    full(),
                    {{Op::Open, false, S::Idle},
                     {Op::Authorize, kOk, S::Armed},
                     {Op::Open, false, S::Armed},
                     {Op::Begin, true, S::Connected},
                     {Op::Open, true, S::Connected},
                     {Op::Revoke, false, S::Idle},
                     {Op::Open, false, S::Idle}}},
        SessionCase{"second_authorize_keeps_armed",
                    full(),
                    {{Op::Authorize, kOk, S::Armed},
                     {Op::Authorize, kAlready, S::Armed},
                     {Op::Begin, true, S::Connected},
                     {Op::Authorize, kAlready, S::Connected}}},
        SessionCase{"begin_without_authorize",
                    full(),
                    {{Op::Begin, false, S::Idle}, {Op::Open, false, S::Idle}}},
        SessionCase{"one_authorization_one_admission",
                    full(),
                    {{Op::Authorize, kOk, S::Armed}, {Op::Begin, true, S::Connected}, {Op::Begin, false, S::Connected}}},
        SessionCase{"revoke_from_armed", full(), {{Op::Authorize, kOk, S::Armed}, {Op::Revoke, false, S::Idle},
                                                  {Op::Begin, false, S::Idle}, {Op::Authorize, kOk, S::Armed}}},
        SessionCase{"production_passes_and_never_moves",
                    {},
                    {{Op::Authorize, kUnavailable, S::Idle},
                     {Op::Begin, true, S::Idle},
                     {Op::Open, true, S::Idle},
                     {Op::Revoke, false, S::Idle},
                     {Op::Open, true, S::Idle}}},
        SessionCase{"invalid_refuses_everything",
                    {"--rovaline-safe-serial-v1"},
                    {{Op::Authorize, kUnavailable, S::Idle},
                     {Op::Begin, false, S::Idle},
                     {Op::Open, false, S::Idle},
                     {Op::Revoke, false, S::Idle}}}),
    [](const testing::TestParamInfo<SessionCase>& i) { return std::string(i.param.name); });

TEST(Session, ExactMatchComparesEveryFieldByteForByte) {
  // An even parity has the wire code 2, so the matching case below passes 2 and a 0, the code for
  // none, must fail.
  const RovalineSerialStartup s = RovalineSerialStartup::from_args(with_value(option::kParity, "even"));
  struct Case {
    const char* port;
    std::uint32_t baud;
    std::uint8_t data, stop, parity;
    bool match;
  };
  // After the first, matching case, each one differs in a single field. The path with ".." could
  // name the same device, but paths are compared as text and not resolved, so it must not match.
  // Parity code 3 belongs to no parity text and fails against any binding.
  for (const Case& c : {Case{"/dev/ttyUSB0", 115200, 8, 1, 2, true}, Case{"/dev/ttyusb0", 115200, 8, 1, 2, false},
                        Case{"/dev/ttyUSB0 ", 115200, 8, 1, 2, false}, Case{"/dev/../dev/ttyUSB0", 115200, 8, 1, 2, false},
                        Case{"/dev/ttyUSB0", 9600, 8, 1, 2, false}, Case{"/dev/ttyUSB0", 115200, 7, 1, 2, false},
                        Case{"/dev/ttyUSB0", 115200, 8, 2, 2, false}, Case{"/dev/ttyUSB0", 115200, 8, 1, 0, false},
                        Case{"/dev/ttyUSB0", 115200, 8, 1, 3, false}}) {
    // The casts are needed because a stream writes a std::uint8_t as a character, and these small
    // values are control characters.
    SCOPED_TRACE(testing::Message() << c.port << " " << c.baud << " " << int(c.data) << int(c.stop) << int(c.parity));
    EXPECT_EQ(s.matches_exact_serial_binding(c.port, c.baud, c.data, c.stop, c.parity), c.match);
  }
  // Outside safe-bound mode nothing matches.
  EXPECT_FALSE(RovalineSerialStartup::from_args(Args{}).matches_exact_serial_binding("/dev/ttyUSB0", 115200, 8, 1, 0));
  // An unknown option with the reserved prefix gives invalid mode, which has no binding to compare
  // with.
  EXPECT_FALSE(RovalineSerialStartup::from_args(Args{"--rovaline-x"}).matches_exact_serial_binding("/dev/ttyUSB0", 115200, 8, 1, 0));
}

TEST(Session, PoisonedLockReadsAsClosedForTheRestOfTheRun) {
  RovalineSerialStartup s = RovalineSerialStartup::from_args(full());
  ASSERT_TRUE(s.authorize_connect_once());
  ASSERT_TRUE(s.begin_exact_serial_session());
  // Poisoned while Connected on purpose: the stored state would still permit I/O, so the closed
  // answers below can come only from the poison flag.
  RovalineSerialStartupTestPeer::poison(s);

  EXPECT_EQ(s.status().connection, "idle");
  EXPECT_FALSE(s.status().serial_io_allowed);
  EXPECT_FALSE(s.serial_session_open());
  EXPECT_EQ(s.check_serial_write().error(), (Error{ErrorCode::Refused, std::string(refusal::kSerialWriteBlocked)}));
  // Internal, not Busy: the lock gives no answer at all, which must be told apart from a session
  // that is already in use.
  EXPECT_EQ(s.authorize_connect_once().error(),
            (Error{ErrorCode::Internal, std::string(refusal::kAuthorizationLockFailed)}));
  EXPECT_FALSE(s.begin_exact_serial_session());
  // Does nothing here, since a poisoned lock does not run the callback; revoking must not bring
  // the session back into use.
  s.revoke_serial_session();
  EXPECT_EQ(s.status().connection, "idle");
  // The settings match, as the binding is read without the lock, so the refusal comes from the
  // later step that asks the session.
  EXPECT_EQ(s.admit_serial_connect(SerialLineSettings{"/dev/ttyUSB0", 115200, 8, 1, 0}).error().text,
            refusal::kConnectNotAuthorized);
}

// Eight threads compete for one authorization in each of 50 rounds. Checking for Armed and setting
// Connected happen under one lock hold, so exactly one thread may win; were they two separate
// steps, several could find Armed.
TEST(Session, RacingConnectsAfterOneAuthorizationAdmitAtMostOne) {
  RovalineSerialStartup s = RovalineSerialStartup::from_args(full());
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(s.authorize_connect_once());
    std::atomic<int> admitted = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        // Races the bare session step. Through admit_serial_connect a losing thread would also
        // revoke the session that the winner had just opened.
        if (s.begin_exact_serial_session()) ++admitted;
      });
    // Joined before the counter is read, so that all eight results are in.
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted.load(), 1);
    // Back to Idle, or the authorization at the start of the next round would be refused as
    // already connected.
    s.revoke_serial_session();
  }
}

// ---- gates for the serial consumers ----

struct ConnectCase {
  const char* name;
  Args args;
  bool authorize_first;
  // The port inside is a std::string_view that owns nothing; the cases give it string literals,
  // which live as long as the program.
  std::optional<SerialLineSettings> request;
  std::string_view error;  // empty: admitted
  std::string_view connection_after;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectGate : public testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectGate, AdmitsOnlyTheExactAuthorizedConnect) {
  const auto& c = GetParam();
  RovalineSerialStartup s = RovalineSerialStartup::from_args(c.args);
  // Set only for safe-bound cases, because in the other modes the authorization itself is refused
  // and would end the test here.
  if (c.authorize_first) {
    ASSERT_TRUE(s.authorize_connect_once());
  }
  const auto r = s.admit_serial_connect(c.request);
  EXPECT_EQ(r ? std::string() : r.error().text, c.error);
  // Every refusal of the gate is one of the mode's, whatever the settings lacked.
  if (!r) EXPECT_EQ(r.error().code, ErrorCode::Refused);
  // Checked after a refusal as well as after an admission, because a refused connect must also
  // take an armed session back to idle.
  EXPECT_EQ(connection_of(s), c.connection_after);
}

// The request that equals full() field by field, with parity code 0 for "none".
const SerialLineSettings kExact{"/dev/ttyUSB0", 115200, 8, 1, 0};

// The production request has a baud of 1 and a parity code of 9 and is still admitted, since that
// mode returns before comparing anything. In invalid mode even the exact settings are refused as
// differing, because there is no binding to equal. Missing settings are reported before the mode's
// lack of a binding, so that case gets the text about the configuration.
INSTANTIATE_TEST_SUITE_P(
    , ConnectGate,
    testing::Values(
        ConnectCase{"production_admits_anything", {}, false, SerialLineSettings{"/dev/ttyS9", 1, 5, 2, 9}, "",
                    "not-applicable"},
        ConnectCase{"production_without_settings", {}, false, std::nullopt, "", "not-applicable"},
        ConnectCase{"authorized_exact", full(), true, kExact, "", "connected"},
        ConnectCase{"exact_without_authorization", full(), false, kExact, refusal::kConnectNotAuthorized, "idle"},
        ConnectCase{"no_settings_closes_armed", full(), true, std::nullopt, refusal::kConnectNeedsSerialConfig, "idle"},
        ConnectCase{"port_case_differs", full(), true, SerialLineSettings{"/dev/ttyusb0", 115200, 8, 1, 0},
                    refusal::kConnectBindingDiffers, "idle"},
        ConnectCase{"port_trailing_space", full(), true, SerialLineSettings{"/dev/ttyUSB0 ", 115200, 8, 1, 0},
                    refusal::kConnectBindingDiffers, "idle"},
        ConnectCase{"parity_code_3", full(), true, SerialLineSettings{"/dev/ttyUSB0", 115200, 8, 1, 3},
                    refusal::kConnectBindingDiffers, "idle"},
        ConnectCase{"invalid_without_settings", {"--rovaline-safe-serial-v1"}, false, std::nullopt,
                    refusal::kConnectNeedsSerialConfig, "blocked"},
        ConnectCase{"invalid_with_settings", {"--rovaline-safe-serial-v1"}, false, kExact,
                    refusal::kConnectBindingDiffers, "blocked"}),
    [](const testing::TestParamInfo<ConnectCase>& i) { return std::string(i.param.name); });

TEST(ConnectGateSequence, SecondExactConnectWhileConnectedClosesTheSession) {
  RovalineSerialStartup s = RovalineSerialStartup::from_args(full());
  ASSERT_TRUE(s.authorize_connect_once());
  ASSERT_TRUE(s.admit_serial_connect(kExact));
  ASSERT_TRUE(s.check_serial_write());
  // The settings match, but the session is Connected and not Armed, so the request is refused and
  // the refusal sets it to Idle. The write that passed a moment ago is therefore blocked on the
  // next line.
  EXPECT_EQ(s.admit_serial_connect(kExact).error().text, refusal::kConnectNotAuthorized);
  EXPECT_EQ(s.check_serial_write().error().text, refusal::kSerialWriteBlocked);
}

TEST(Gates, DiscoveryOnlyInProduction) {
  EXPECT_TRUE(RovalineSerialStartup::from_args(Args{}).serial_discovery_allowed());
  EXPECT_FALSE(RovalineSerialStartup::from_args(full()).serial_discovery_allowed());
  // The bare prefix is a faulty option and gives invalid mode, so a mistyped option turns
  // discovery off instead of falling back to production.
  EXPECT_FALSE(RovalineSerialStartup::from_args(Args{"--rovaline-"}).serial_discovery_allowed());
}

}  // namespace
}  // namespace app_lib::safe_startup
