// The gateway commands through their rows: the load calculator's figures and refusals, the
// query's safe-startup gate and the credentials' refusal before the keychain.
#include "api/commands/gateway.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "api/commands/link_test_support.hpp"
#include "base/testing/error.hpp"
#include "base/testing/fake_app_handle.hpp"
#include "base/testing/run.hpp"

namespace app_lib::api {
namespace {

using testing::call_row;
constexpr auto call = call_row;

// Fills GatewayLoadInput by position, so the order must follow its declaration: bw and period are
// both 32-bit, and a swap of the two would still compile. cr, crc, explicit_header and lead_code
// are fixed at 1, true, true and 8, since the figures do not depend on them.
GatewayLoadInput input(std::uint8_t typ, std::uint8_t sf, std::uint32_t bw, std::uint32_t period,
                       std::uint8_t payload, std::uint8_t channel, bool adr) {
  return {typ, sf, bw, period, payload, channel, 1, adr, true, true, 8};
}

TEST(GatewayLoad, Figures) {
  struct Case {
    std::string_view name;
    GatewayLoadInput in;
    // Compared as text, so the rounding to three decimals and any trailing digits are checked too.
    std::string toa;
    std::uint32_t up_max, up_min, up_rec, down;
  };
  // The first row shows how the figures hang together. 60 s holds 60000 / 102.656 = 584.5 uplinks
  // on one channel, which gives down 584; over 8 channels that is 4675.8, which gives up_max 4676,
  // and up_rec is half of up_max. With typ 1 all four stop at 500. A period of 0 is not refused
  // but yields zeros. The last row fits about 2 * 10^12 uplinks on a single channel, so each
  // figure must stop at the largest 32-bit value instead of wrapping round.
  const Case cases[] = {
      {"SF7 125 kHz 51 B", input(0, 7, 125000, 60, 51, 8, false), "102.656", 4676, 883, 2338, 584},
      {"edge gateway caps at 500", input(1, 7, 125000, 60, 51, 8, false), "102.656", 500, 500, 500, 500},
      {"SF12", input(0, 12, 125000, 60, 51, 8, false), "2138.112", 225, 42, 112, 28},
      {"SF12 with ADR", input(0, 12, 125000, 60, 51, 8, true), "2465.792", 195, 36, 97, 24},
      {"SF5 500 kHz", input(0, 5, 500000, 1, 222, 16, false), "30.224", 530, 100, 265, 33},
      {"unused flags change nothing", {0, 7, 125000, 60, 51, 8, 4, false, false, false, 0}, "102.656", 4676, 883,
       2338, 584},
      {"period 0", input(0, 7, 125000, 0, 51, 8, false), "102.656", 0, 0, 0, 0},
      {"figures past 32 bits saturate", input(0, 5, 500000, 4294967295u, 1, 255, false), "2.064",
       4294967295u, 4294967295u, 4294967295u, 4294967295u},
  };
  for (const auto& c : cases) {
    const auto out = calculate_gateway_load(c.in);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->toa, c.toa) << c.name;
    EXPECT_EQ((std::array{out->up_max, out->up_min, out->up_rec, out->down}),
              (std::array{c.up_max, c.up_min, c.up_rec, c.down}))
        << c.name;
  }
  // toa is rounded text, while tim is the raw double, so it needs a comparison that allows a few
  // units in the last place.
  EXPECT_DOUBLE_EQ(calculate_gateway_load(input(0, 7, 125000, 60, 51, 8, false))->tim, 102.656);
}

TEST(GatewayLoad, RefusesInputsWithoutMeaning) {
  struct Case {
    std::string_view name;
    GatewayLoadInput in;
    std::string want;  // refused as invalid_argument
  };
  // Each row breaks one rule and keeps the other fields valid, so the refusal can only come from
  // that field. 13 is the first value past the upper bound, and 12, the last accepted one, has its
  // rows in Figures; 0 and 255 are the ends of the 8-bit type. The number must appear as digits,
  // although iostreams would print a std::uint8_t as a character.
  const Case cases[] = {
      {"bandwidth 0", input(0, 7, 0, 60, 51, 8, false), "Bandwidth must be greater than 0"},
      {"SF 0", input(0, 0, 125000, 60, 51, 8, false), "Spreading factor 0 is outside SF5 to SF12"},
      {"SF 2 with ADR", input(0, 2, 125000, 60, 51, 8, true), "Spreading factor 2 is outside SF5 to SF12"},
      {"SF 13", input(0, 13, 125000, 60, 51, 8, false), "Spreading factor 13 is outside SF5 to SF12"},
      {"SF 255", input(0, 255, 125000, 60, 51, 8, false), "Spreading factor 255 is outside SF5 to SF12"},
  };
  for (const auto& c : cases) {
    const auto out = calculate_gateway_load(c.in);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), (base::Error{base::ErrorCode::InvalidArgument, c.want, ""})) << c.name;
  }
}

TEST(GatewayCommandRows, ArgumentsGatesAndResults) {
  const auto app = std::make_shared<base::testing::FakeAppHandle>();
  // The two states differ only in their startup mode, so a different answer to the same command
  // comes from the gate.
  const ManagedState production{app, testing::production(), nullptr};
  const ManagedState invalid{app, testing::invalid_mode(), nullptr};
  const char* load = R"({"config":{"typ":0,"sf":7,"bw":125000,"period":60,"payload_len":51,"channel":8,"cr":1,)"
                     R"("adr":false,"crc":true,"explicit_header":true,"lead_code":8}})";
  struct Case {
    const ManagedState* state;
    const char* command;
    const char* args;
    // A refusal is the error text in std::unexpected; an answer is a JSON value, null when the
    // command has nothing to return. The config is decoded before the calculator runs, so a period
    // of 60.5 is refused rather than truncated, and of several absent fields the first in
    // declaration order, bw, is named. Cancelling a request nobody started is no error.
    CommandResult want;
  } cases[] = {
      {&production, "calculate_gateway_load",
       R"({"config":{"typ":0,"sf":7,"bw":125000,"period":60.5,"payload_len":51,"channel":8,"cr":1,"adr":false,)"
       R"("crc":true,"explicit_header":true,"lead_code":8}})",
       std::unexpected("invalid args `config` for command `calculate_gateway_load`: invalid type: floating point "
                       "`60.5`, expected u32")},
      {&production, "calculate_gateway_load", R"({"config":{"typ":0,"sf":7}})",
       std::unexpected("invalid args `config` for command `calculate_gateway_load`: missing field `bw`")},
      // The safe-startup gate comes before the credentials are even looked at.
      {&invalid, "gateway_address_query", R"({"credentials":{"port":"","username":"","password":""},"requestId":"r"})",
       std::unexpected("desktop.gatewayAddress.errors.disabled")},
      {&production, "gateway_address_query",
       R"({"credentials":{"port":"/dev/ttyUSB0","username":" ","password":""},"requestId":"r"})",
       std::unexpected("desktop.gatewayAddress.errors.invalidInput")},
      // Refused before the keychain is touched: this test has no Secret Service at all.
      {&production, "gateway_address_credentials_save",
       R"({"credentials":{"port":"/dev/ttyUSB0","username":"","password":"x"}})",
       std::unexpected("desktop.gatewayAddress.errors.invalidInput")},
      {&production, "gateway_address_cancel", R"({"requestId":"nobody"})", Json(nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(call(*c.state, c.command, c.args), c.want) << c.command << " " << c.args;

  // The gate's refusal and a refused input, as callers branch on them.
  auto services = std::make_shared<Services>();
  // The aliasing constructor makes links point at the member while sharing ownership of the whole
  // Services, so whoever holds links keeps the object around it alive.
  std::shared_ptr<LinkState> links{services, &services->links};
  tools::GatewayQueries& queries = services->gateway;
  // A single space counts as no user name. The same value is queried under both modes below:
  // disabled in the invalid one, invalidInput in production, which shows that the gate answers
  // first.
  const GatewayConsoleCredentials blank_user{"/dev/ttyUSB0", " ", ""};
  using base::testing::error_of;
  using base::testing::run_to_completion;
  // The coroutines run while this array is filled, each to its end inside its own initialiser.
  // gateway_address_query takes the startup by reference, and the pointer from invalid_mode() is
  // only held for the length of that expression.
  const struct {
    const char* what;
    std::optional<base::Error> got;
    base::Error want;
  } coded[] = {
      {"disabled",
       error_of(run_to_completion(gateway_address_query(blank_user, "r", *testing::invalid_mode(), links, queries))),
       {base::ErrorCode::Refused, "desktop.gatewayAddress.errors.disabled", ""}},
      {"query of a blank user",
       error_of(run_to_completion(gateway_address_query(blank_user, "r", *testing::production(), links, queries))),
       {base::ErrorCode::InvalidArgument, "desktop.gatewayAddress.errors.invalidInput", ""}},
      {"save of a blank user", error_of(run_to_completion(gateway_address_credentials_save(blank_user, services->runtime))),
       {base::ErrorCode::InvalidArgument, "desktop.gatewayAddress.errors.invalidInput", ""}},
  };
  for (const auto& c : coded) EXPECT_EQ(c.got, c.want) << c.what;

  // The result's keys in order; `tim` is the unrounded double (102.65599999999999).
  const struct {
    // The second entry gives config as an array, which is read by position in the order of the
    // record's fields: the leading 1 is typ, hence the cap of 500.
    const char* args;
    // Ends at 102.65 because the printed double goes on with 5999 and not with 6; the EXPECT_NEAR
    // below checks the remaining digits.
    const char* head;
  } loads[] = {
      {load, R"({"up_max":4676,"up_min":883,"up_rec":2338,"down":584,"toa":"102.656","tim":102.65)"},
      {R"({"config":[1,7,125000,60,51,8,1,false,true,true,8]})",
       R"({"up_max":500,"up_min":500,"up_rec":500,"down":500,"toa":"102.656","tim":102.65)"},
  };
  for (const auto& l : loads) {
    const auto reply = call(production, "calculate_gateway_load", l.args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->dump().starts_with(l.head)) << reply->dump();
    EXPECT_NEAR(reply->at("tim").get<double>(), 102.656, 1e-9);
  }
}

}  // namespace
}  // namespace app_lib::api
