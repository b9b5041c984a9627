/*
 * Turns each speaker call into one GetSetData request, with the caller's own variable as the input
 * or output buffer and that request's error code as the result.
 */
#include "devicelib/speaker_config.h"

#include "protocol/daemon_requests.h"

namespace quillon {

using win32::DWORD;

DWORD GetSpeakerConfig(QuillonDevice& device, DWORD& mask) {
  return device.GetSetData(IOCTL_SONAVEXD_GET_SPEAKER_CONFIG, nullptr, 0, &mask, sizeof mask,
                           nullptr);
}

DWORD SetSpeakerConfig(QuillonDevice& device, DWORD mask) {
  return device.GetSetData(IOCTL_SONAVEXD_SET_SPEAKER_CONFIG, &mask, sizeof mask, nullptr, 0,
                           nullptr);
}

DWORD GetClipping(QuillonDevice& device, ClippingReport& report) {
  return device.GetSetData(IOCTL_SONAVEXD_GET_CLIPPING, nullptr, 0, &report, sizeof report,
                           nullptr);
}

DWORD TestSpeakers(QuillonDevice& device, std::span<const DWORD> positions) {
  constexpr size_t kMostPositions = 8;
  if (positions.size() > kMostPositions) {
    // No request is sent on this path, so the error is stored here for GetError.
    device.lastError = ERROR_INVALID_PARAMETER;
    return device.lastError;
  }
  // Two positions make an 8-byte input; an empty span sends length 0.
  return device.GetSetData(IOCTL_SONAVEXD_TEST_SPEAKERS, const_cast<DWORD*>(positions.data()),
                           static_cast<DWORD>(positions.size_bytes()), nullptr, 0, nullptr);
}

}  // namespace quillon
