/*
 * Checks matching by the identity of the returned row, the table's layout, and that an ID built
 * from numbers finds its row. Expected rows are given as table indices, so reordering the table
 * means updating these cases.
 */
#include "driver/core/hardware_ids.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

struct MatchCase {
  // Becomes part of the generated test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  std::u16string_view id;
  int expectedRow;  // index into the table, -1 for the default row
};

class MatchHardwareIdTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchHardwareIdTest, PicksTheFirstMatchingRow) {
  const MatchCase& c = GetParam();
  const HardwareIdRow& row = matchHardwareId(c.id);
  if (c.expectedRow < 0) {
    // Compares addresses, since the first two table rows differ only in their prefix.
    EXPECT_EQ(&row, &defaultHardwareRow());
    EXPECT_EQ(row.volumeNode, -1);
    EXPECT_EQ(row.gainMode, 1u);
  } else {
    EXPECT_EQ(&row, &hardwareIdTable()[c.expectedRow]);
  }
}

// Text after the prefix, such as &REV_0102, does not matter, but an ID one digit short of the
// prefix gets the default row.
INSTANTIATE_TEST_SUITE_P(
    Ids, MatchHardwareIdTest,
    ::testing::Values(MatchCase{"row1", u"USB\\VID_6F3D&PID_5E04", 0},
                      MatchCase{"row3_with_revision", u"USB\\VID_6F3D&PID_5E02&REV_0102", 2},
                      MatchCase{"row3_lower_case", u"usb\\vid_6f3d&pid_5e02&rev_0102", 2},
                      MatchCase{"row4", u"USB\\VID_6F3D&PID_5E01&MI_00", 3},
                      MatchCase{"other_vendor", u"USB\\VID_1234&PID_5E02", -1},
                      MatchCase{"shorter_than_prefix", u"USB\\VID_6F3D&PID_5E0", -1},
                      MatchCase{"empty", u"", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HardwareIdTable, RowsWithAVolumeNodeAreTheLastTwo) {
  ASSERT_EQ(hardwareIdTable().size(), 4u);
  EXPECT_EQ(hardwareIdTable()[0].volumeNode, -1);
  EXPECT_EQ(hardwareIdTable()[1].volumeNode, -1);
  EXPECT_EQ(hardwareIdTable()[2].volumeNode, 8);
  EXPECT_EQ(hardwareIdTable()[3].volumeNode, 8);
  for (const HardwareIdRow& row : hardwareIdTable()) EXPECT_FLOAT_EQ(row.initialVolume, 0.25f);
}

TEST(UsbHardwareId, FormatsVendorAndProductInUpperCaseHex) {
  EXPECT_EQ(usbHardwareId(0x6f3d, 0x5e02), u"USB\\VID_6F3D&PID_5E02");
  // 0x0001 shows that leading zeros are kept.
  EXPECT_EQ(usbHardwareId(0x0001, 0xabcd), u"USB\\VID_0001&PID_ABCD");
  EXPECT_EQ(&matchHardwareId(usbHardwareId(0x6f3d, 0x5e03)), &hardwareIdTable()[1]);
}

}  // namespace
}  // namespace quillon
