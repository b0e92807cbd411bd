/*
 * Checks the choice of service and characteristics on small made-up peripherals, and the texts
 * formed for the log. The table cases run resolve_service_candidates without a service hint and
 * feed its result to choose_characteristics; service hints and their refusal have a separate test.
 * Short ids are widened to full UUIDs on the way in and cut back to four characters for
 * comparison.
 */
#include "vantorel/bluetooth/gatt_choice.hpp"

#include <gtest/gtest.h>

namespace vantorel::bluetooth {
namespace {

// Full UUID text of a 16-bit assigned number, lower case as the platform reports it.
std::string full(std::string_view short_id) { return "0000" + std::string(short_id) + "-0000-1000-8000-00805f9b34fb"; }

// The path is a made-up handle; the choice does not look at it.
CharacteristicInfo ch(std::string_view id, std::uint8_t props) { return {full(id), props, "/c/" + std::string(id)}; }

// Keeps the characteristics in the order given, which matters because the walk takes the first
// match.
ServiceInfo svc(std::string_view id, std::vector<CharacteristicInfo> chars) {
  return {full(id), std::move(chars), "/s/" + std::string(id)};
}

// One peripheral with the caller's hints as typed, before upper-casing, and the expected outcome.
struct ChoiceCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  std::vector<ServiceInfo> services;
  std::optional<std::string> tx_hint, rx_hint;
  const char* want_tx;  // short id, or nullptr when none is chosen
  const char* want_rx;
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, PicksTxAndRx) {
  const auto& c = GetParam();
  // The candidates point into the parameter's own services, which outlive the test body.
  auto candidates = resolve_service_candidates(c.services, std::nullopt, kDefaultServiceUuid);
  ASSERT_TRUE(candidates);
  auto got = choose_characteristics(*candidates, upper_hint(c.tx_hint), upper_hint(c.rx_hint));
  // Characters 4 to 7 hold the short id: "0000ffe1-0000-..." gives "ffe1".
  auto id_of = [](const CharacteristicInfo* x) { return x ? x->uuid.substr(4, 4) : std::string("none"); };
  EXPECT_EQ(id_of(got.tx), c.want_tx ? c.want_tx : "none");
  EXPECT_EQ(id_of(got.rx), c.want_rx ? c.want_rx : "none");
}

constexpr std::uint8_t W = kPropWrite, WNR = kPropWriteWithoutResponse, N = kPropNotify, I = kPropIndicate,
                       R = kPropRead;

// In earlier_service_keeps_its_side, service aaaa offers a001, taken as TX for its write flag, and
// nothing for RX. Service bbbb then matches both defaults, but only RX is still open, so the
// result is a001 with ffe2. In the short-hint case the four characters "FFE1" are compared with a
// 36-character UUID and fail; RX is found by its default, so no side calls for the property
// fallback and TX stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Choice,
    ::testing::Values(
        ChoiceCase{"defaults", {svc("ffe0", {ch("ffe1", W), ch("ffe2", N)})}, {}, {}, "ffe1", "ffe2"},
        ChoiceCase{"one_characteristic_both_ways", {svc("ffe0", {ch("ffe1", W | N)})}, {}, {}, "ffe1", "ffe1"},
        // Without FFE0 every service is a candidate; FFE1/FFE2 beat other characteristics.
        ChoiceCase{"no_default_service_by_properties",
                   {svc("1800", {ch("2a00", R)}), svc("aaaa", {ch("b001", WNR), ch("b002", I)})}, {}, {}, "b001", "b002"},
        ChoiceCase{"defaults_win_over_properties", {svc("aaaa", {ch("a001", W | N), ch("ffe1", W), ch("ffe2", N)})},
                   {}, {}, "ffe1", "ffe2"},
        // A side chosen in an earlier service is not replaced by a later one.
        ChoiceCase{"earlier_service_keeps_its_side",
                   {svc("aaaa", {ch("a001", W)}), svc("bbbb", {ch("ffe1", W), ch("ffe2", N)})}, {}, {}, "a001", "ffe2"},
        ChoiceCase{"short_hint_matches_nothing_and_no_fallback",
                   {svc("ffe0", {ch("ffe1", W), ch("ffe2", N)})}, std::string("FFE1"), {}, nullptr, "ffe2"},
        ChoiceCase{"lower_case_full_hint_matches",
                   {svc("ffe0", {ch("ffe1", W), ch("ffe3", W), ch("ffe2", N)})}, full("ffe3"), {}, "ffe3", "ffe2"},
        // The fallback runs for RX (no hint, no FFE2) and then fills TX too, despite its hint.
        ChoiceCase{"fallback_fills_hinted_side",
                   {svc("ffe0", {ch("ffe1", W), ch("ffe3", N)})}, full("aaaa"), {}, "ffe1", "ffe3"},
        ChoiceCase{"nothing_usable", {svc("ffe0", {ch("ffe3", R)})}, {}, {}, nullptr, nullptr}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ServiceCandidates, HintsDefaultsAndRefusal) {
  const std::vector<ServiceInfo> services = {svc("1800", {}), svc("ffe0", {}), svc("ffe5", {})};
  auto ids = [](const std::vector<const ServiceInfo*>& v) {
    std::vector<std::string> out;
    for (auto* s : v) out.push_back(s->uuid.substr(4, 4));
    return out;
  };
  auto by_default = resolve_service_candidates(services, std::nullopt, kDefaultServiceUuid);
  EXPECT_EQ(ids(*by_default), std::vector<std::string>{"ffe0"});
  auto hinted = resolve_service_candidates(services, upper_hint(full("ffe5")), kDefaultServiceUuid);
  EXPECT_EQ(ids(*hinted), std::vector<std::string>{"ffe5"});
  // With no FFE0 among them, the services come back complete and in their given order.
  const std::vector<ServiceInfo> others = {svc("1800", {}), svc("aaaa", {})};
  auto all = resolve_service_candidates(others, std::nullopt, kDefaultServiceUuid);
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"1800", "aaaa"}));
  // A hint that matches nothing fails even where the default service exists.
  auto missing = resolve_service_candidates(services, upper_hint(full("abcd")), kDefaultServiceUuid);
  // Stops the test here if a value came back, since reading error() would then be undefined.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Service UUID 0000ABCD-0000-1000-8000-00805F9B34FB not found");
  auto blank = resolve_service_candidates(services, std::string(""), kDefaultServiceUuid);
  EXPECT_EQ(blank.error(), "Service UUID  not found") << "a present hint counts whatever its content";
}

TEST(LogForms, CharacteristicsAndOptionals) {
  // The flags appear in ascending bit order: 0x04, 0x08, 0x10.
  EXPECT_EQ(describe_characteristic(ch("ffe1", WNR | W | N)),
            full("ffe1") + " CharPropFlags(WRITE_WITHOUT_RESPONSE | WRITE | NOTIFY)");
  EXPECT_EQ(describe_characteristic(ch("ffe1", 0)), full("ffe1") + " CharPropFlags(0x0)");
  EXPECT_EQ(debug_list({"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("FFE0")), R"(Some("FFE0"))");
}

}  // namespace
}  // namespace vantorel::bluetooth
