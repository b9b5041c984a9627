// Requests sonavexd answers itself, outside the driver's routed codes, and the event it raises
// itself beside the driver's QuillonDriverEvents. The daemon serves them and the client
// library sends them (devicelib/speaker_config.h).
#pragma once

#include <cstdint>

#include "protocol/control_protocol.h"

namespace quillon {

// Output: u32 channel mask of the configuration in force.
constexpr uint32_t IOCTL_SONAVEXD_GET_SPEAKER_CONFIG =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 4001, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// Input: u32 channel mask, one of the five supported ones (0 changes nothing).
constexpr uint32_t IOCTL_SONAVEXD_SET_SPEAKER_CONFIG =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 4002, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// Output: ClippingReport (16 bytes).
constexpr uint32_t IOCTL_SONAVEXD_GET_CLIPPING =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 4003, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

// Input: up to eight u32 speaker-position bits, each one of the configuration in force; a
// noise burst plays at each in turn through the whole chain. No input: every position of the
// configuration but the low-frequency one, in bit order. Surround must be on
// (STATUS_INVALID_DEVICE_STATE otherwise).
constexpr uint32_t IOCTL_SONAVEXD_TEST_SPEAKERS =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 4004, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

static_assert(!isRoutedCode(IOCTL_SONAVEXD_GET_SPEAKER_CONFIG));
static_assert(!isRoutedCode(IOCTL_SONAVEXD_SET_SPEAKER_CONFIG));
static_assert(!isRoutedCode(IOCTL_SONAVEXD_GET_CLIPPING));
static_assert(!isRoutedCode(IOCTL_SONAVEXD_TEST_SPEAKERS));

// Output samples clamped at full scale after the equalizer and the volume. Both fields are
// little-endian u64.
struct ClippingReport {
  uint64_t totalSamples = 0;       // since the daemon began serving the headset
  uint64_t lastSecondSamples = 0;  // in the last one-second look (0: no clipping now)
};
static_assert(sizeof(ClippingReport) == 16);

// The daemon's event: samples clipped during the last second. Payload: ClippingReport.
// Raised at most once a second and only while clipping goes on; reaches every handle.
constexpr uint32_t kSonavexdClippingEvent = 0x100;

}  // namespace quillon
