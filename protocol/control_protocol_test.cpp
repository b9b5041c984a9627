/*
 * Pins the control interface's codes, default records and class identifiers to literal values, so
 * that a changed code, default or field position fails a test. Records are compared as raw bytes,
 * since they travel just as they lie in memory. The last test does the same for the mapping from
 * NT statuses to Win32 errors.
 */
#include "protocol/control_protocol.h"

#include <gtest/gtest.h>

#include <cstring>

#include "protocol/nt_status.h"

namespace quillon {
namespace {

struct CodeRow {
  const char* name;
  uint32_t code;
  uint32_t expected;
};

// A code packs device type, access, function and method. Function 3000 with read access gives
// 0x220000 + 0x4000 + (3000 << 2 = 0x2EE0) = 0x226EE0; function 3504 with write access gives
// 0x220000 + 0x8000 + 0x36C0 = 0x22B6C0.
TEST(ControlProtocol, RequestCodesMatchTheTable) {
  const CodeRow rows[] = {
      {"GetDriverVersion", IOCTL_QUILLON_GET_DRIVER_VERSION, 0x226EE0},
      {"GetInterfaceLink", IOCTL_QUILLON_GET_INTERFACE_LINK, 0x226EE4},
      {"GetDataFormatRange", IOCTL_QUILLON_GET_DATA_FORMAT_RANGE, 0x226EE8},
      {"GetChannelMask", IOCTL_QUILLON_GET_CHANNEL_MASK, 0x226EEC},
      {"GetEQState", IOCTL_QUILLON_GET_EQ_STATE, 0x226EF0},
      {"GetEQBands", IOCTL_QUILLON_GET_EQ_BANDS, 0x226EF4},
      {"GetEQSingleBand", IOCTL_QUILLON_GET_EQ_SINGLE_BAND, 0x226EF8},
      {"GetDolbyState", IOCTL_QUILLON_GET_DOLBY_STATE, 0x226EFC},
      {"GetDolbyPL2State", IOCTL_QUILLON_GET_DOLBY_PL2_STATE, 0x226F00},
      {"GetDolbyPL2Settings", IOCTL_QUILLON_GET_DOLBY_PL2_SETTINGS, 0x226F04},
      {"GetDolbyPL2Auto", IOCTL_QUILLON_GET_DOLBY_PL2_AUTO, 0x226F08},
      {"EnableEQ", IOCTL_QUILLON_ENABLE_EQ, 0x22B6C0},
      {"SetEQBands", IOCTL_QUILLON_SET_EQ_BANDS, 0x22B6C4},
      {"SetEQSingleBand", IOCTL_QUILLON_SET_EQ_SINGLE_BAND, 0x22B6C8},
      {"SetDolbyState", IOCTL_QUILLON_SET_DOLBY_STATE, 0x22B6CC},
      {"SetDolbyPL2State", IOCTL_QUILLON_SET_DOLBY_PL2_STATE, 0x22B6D0},
      {"SetDolbyPL2Settings", IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS, 0x22B6D4},
      {"SetDolbyPL2Auto", IOCTL_QUILLON_SET_DOLBY_PL2_AUTO, 0x22B6D8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.code, row.expected);
    EXPECT_TRUE(isRoutedCode(row.code));
    EXPECT_EQ(isSetCode(row.code), row.expected >= 0x22B6C0);
  }
  // Neighbouring function numbers lie 4 apart, so these two codes are one step outside each end of
  // the range; the last code itself is inside.
  EXPECT_FALSE(isRoutedCode(0x226EDC));
  EXPECT_FALSE(isRoutedCode(0x22BE84));
  EXPECT_TRUE(isRoutedCode(0x22BE80));
}

TEST(ControlProtocol, DefaultRecordsAreAsSent) {
  _QuillonPL2Settings pl2;
  const int32_t expectedPl2[7] = {1, 0, 7, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(&pl2, expectedPl2, sizeof expectedPl2), 0);

  _QuillonSupportedDataFormats formats;
  // The first word is the record's own size: seven u32 fields and five masks, 12 * 4 = 48 bytes.
  const uint32_t expectedFormats[12] = {48, 0, 0, 0, 0, 0, 5, 0x3, 0x3F, 0x60F, 0xFF, 0x63F};
  EXPECT_EQ(std::memcmp(&formats, expectedFormats, sizeof expectedFormats), 0);
}

// The three integer fields lie little-endian, so 0xD75CC945 begins 45 C9 5C D7, while the eight
// Data4 bytes keep their written order.
TEST(ControlProtocol, InterfaceClassesHaveTheirWireBytes) {
  const uint8_t control[16] = {0x45, 0xC9, 0x5C, 0xD7, 0x6E, 0x5C, 0x51, 0x4F,
                               0x83, 0xEB, 0x62, 0xFC, 0x11, 0x7D, 0x78, 0x74};
  EXPECT_EQ(std::memcmp(&kControlInterfaceClass, control, 16), 0);
  const uint8_t audio[16] = {0x04, 0xAD, 0x94, 0x69, 0xEF, 0x93, 0xD0, 0x11,
                             0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96};
  EXPECT_EQ(std::memcmp(&KSCATEGORY_AUDIO, audio, 16), 0);
}

TEST(NtStatus, MapsToWin32AsWindowsDoes) {
  // Apart from the last row, which has no table entry and takes the fallback, the expected errors
  // are plain numbers, so a wrong ERROR_ constant fails too.
  const struct {
    NTSTATUS status;
    uint32_t error;
  } rows[] = {
      {STATUS_SUCCESS, 0},
      {STATUS_BUFFER_TOO_SMALL, 122},
      {STATUS_BUFFER_OVERFLOW, 234},
      {STATUS_INVALID_PARAMETER, 87},
      {STATUS_NOT_IMPLEMENTED, 1},
      {STATUS_OBJECT_NAME_NOT_FOUND, 2},
      {STATUS_INSUFFICIENT_RESOURCES, 1450},
      {STATUS_NOT_FOUND, 1168},
      {STATUS_CANCELLED, 995},
      {STATUS_UNSUCCESSFUL, 31},
      {STATUS_NO_MEMORY, 8},
      {STATUS_INVALID_DEVICE_REQUEST, 1},
      {STATUS_INVALID_DEVICE_STATE, 22},
      {STATUS_DEVICE_NOT_READY, 21},
      {STATUS_NO_MATCH, 1169},
      {STATUS_DEVICE_REMOVED, 1617},
      {0xC0DEC0DE, ERROR_MR_MID_NOT_FOUND},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(win32ErrorFromNtStatus(row.status), row.error);
  }
  EXPECT_EQ(win32ErrorName(87), "ERROR_INVALID_PARAMETER");
  EXPECT_EQ(win32ErrorName(123456), "");
  EXPECT_FALSE(NT_SUCCESS(STATUS_BUFFER_OVERFLOW));  // a warning, not a success
  // 0x80000005 is negative as int32_t, which fails NT_SUCCESS, but its top two bits are 10, not
  // the 11 that NT_ERROR asks for.
  EXPECT_FALSE(NT_ERROR(STATUS_BUFFER_OVERFLOW));
  EXPECT_TRUE(NT_ERROR(STATUS_CANCELLED));
}

}  // namespace
}  // namespace quillon
