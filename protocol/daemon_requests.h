// Requests sonavexd answers itself, outside the driver's routed codes: the speaker
// configuration of the headset's sink, which on Linux no audio client property carries. The
// daemon serves them and the client library sends them (devicelib/speaker_config.h).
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

static_assert(!isRoutedCode(IOCTL_SONAVEXD_GET_SPEAKER_CONFIG));
static_assert(!isRoutedCode(IOCTL_SONAVEXD_SET_SPEAKER_CONFIG));

}  // namespace quillon
