// The hardware-ID table: which headset model a device is, and the gains and volume handling
// that follow from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

struct HardwareIdRow {
  std::u16string_view idPrefix;  // empty for the default row
  uint32_t gainMode;             // 1: virtualizer gain doubled; 2: downmix gain halved
  float baseGain;                // starting value of both stream gains
  float initialVolume;           // initial output gain for models with a volume node
  int32_t volumeNode;            // topology node whose volume the driver takes over, -1: none
};

// The table in search order, without the default row.
std::span<const HardwareIdRow> hardwareIdTable();
const HardwareIdRow& defaultHardwareRow();

// The first row whose prefix matches the start of hardwareId, compared case-insensitively
// (ASCII) over the prefix's length; the default row when none does.
const HardwareIdRow& matchHardwareId(std::u16string_view hardwareId);

// "USB\VID_vvvv&PID_pppp" with upper-case hex digits, as the USB bus names a device.
std::u16string usbHardwareId(uint16_t vendorId, uint16_t productId);

}  // namespace quillon
