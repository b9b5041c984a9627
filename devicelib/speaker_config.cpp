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

}  // namespace quillon
