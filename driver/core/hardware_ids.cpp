/*
 * Maps a device's hardware ID to its model row by trying the table's prefixes in order and falling
 * back to a separate default row. The rows are static, so returned references stay valid and their
 * addresses can tell rows apart.
 */
#include "driver/core/hardware_ids.h"

namespace quillon {
namespace {

constexpr HardwareIdRow kRows[] = {
    {u"USB\\VID_6F3D&PID_5E04", 1, 1.0f, 0.25f, -1},
    {u"USB\\VID_6F3D&PID_5E03", 1, 1.0f, 0.25f, -1},
    {u"USB\\VID_6F3D&PID_5E02", 1, 1.0f, 0.25f, 8},
    {u"USB\\VID_6F3D&PID_5E01", 1, 1.0f, 0.25f, 8},
};
// Kept out of kRows because an empty prefix matches every ID.
constexpr HardwareIdRow kDefaultRow = {u"", 1, 1.0f, 0.25f, -1};

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

bool startsWithIgnoringCase(std::u16string_view id, std::u16string_view prefix) {
  // Keeps id[i] in range below.
  if (prefix.size() > id.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper(id[i]) != upper(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const HardwareIdRow> hardwareIdTable() { return kRows; }
const HardwareIdRow& defaultHardwareRow() { return kDefaultRow; }

const HardwareIdRow& matchHardwareId(std::u16string_view hardwareId) {
  for (const HardwareIdRow& row : kRows) {
    if (startsWithIgnoringCase(hardwareId, row.idPrefix)) return row;
  }
  return kDefaultRow;
}

std::u16string usbHardwareId(uint16_t vendorId, uint16_t productId) {
  constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string id = u"USB\\VID_0000&PID_0000";
  for (int i = 0; i < 4; ++i) {
    // Digits fill from the right: i = 0 puts the low nibble at index 11, so 0x6F3D ends in D, and
    // i = 3 reaches index 8.
    id[8 + 3 - i] = kHex[(vendorId >> (4 * i)) & 0xF];
    id[17 + 3 - i] = kHex[(productId >> (4 * i)) & 0xF];
  }
  return id;
}

}  // namespace quillon
