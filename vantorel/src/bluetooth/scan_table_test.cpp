/*
 * Checks the merge rules case by case, then the path from table to list to signature. The
 * parameterized Refresh suite feeds each RefreshCase to refreshed_record and compares the whole
 * record with the wanted one. The ScanList test fills a table, sorts it and compares the exact
 * signature text.
 */
#include "vantorel/bluetooth/scan_table.hpp"

#include <gtest/gtest.h>

namespace vantorel::bluetooth {
namespace {

const std::string kId = "AA:BB:CC:DD:EE:01";

struct RefreshCase {
  const char* name;
  std::optional<BluetoothDevice> existing;
  std::optional<Advertised> advertised;
  BluetoothDevice want;
};

class Refresh : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(Refresh, Record) {
  const auto& c = GetParam();
  EXPECT_EQ(refreshed_record(c.existing, kId, kId, c.advertised), c.want);
}

// Must stay below kId, which it copies: globals in one file are initialized from top to bottom.
const BluetoothDevice kSeen{kId, "Sensor", kId, std::int16_t{-60}};

// The lambda makes each case's name part of its test name, so names must be unique and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refresh,
    ::testing::Values(
        RefreshCase{"first_sight_without_properties", std::nullopt, std::nullopt, {kId, "Unknown", kId, std::nullopt}},
        RefreshCase{"properties_gone_keep_the_record", kSeen, std::nullopt, kSeen},
        RefreshCase{"blank_name_is_unknown", std::nullopt, Advertised{"   ", std::nullopt}, {kId, "Unknown", kId, std::nullopt}},
        RefreshCase{"name_trimmed", std::nullopt, Advertised{" DTU-1 \t", -70}, {kId, "DTU-1", kId, std::int16_t{-70}}},
        RefreshCase{"earlier_name_and_rssi_kept", kSeen, Advertised{std::nullopt, std::nullopt}, kSeen},
        RefreshCase{"new_rssi", kSeen, Advertised{"", -40}, {kId, "Sensor", kId, std::int16_t{-40}}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ScanList, SortedByIdWithSignature) {
  DeviceTable t;
  for (const auto& d : std::vector<BluetoothDevice>{{"B1", "b", "B1", -50}, {"A", "a", std::nullopt, std::nullopt},
                                                    {"AB", "ab", "AB", -1}})
    t[d.id] = d;
  auto list = sorted_devices(t);
  // Asserted rather than expected, because the lines below index the list.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "A");
  EXPECT_EQ(list[1].id, "AB") << "a prefix sorts before the longer text";
  EXPECT_EQ(list[2].id, "B1");
  // A has no rssi and so prints 0.
  EXPECT_EQ(scan_signature(list), "A|a|0;AB|ab|-1;B1|b|-50");
  EXPECT_EQ(scan_signature({}), "");
}

}  // namespace
}  // namespace vantorel::bluetooth
