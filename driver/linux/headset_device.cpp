#include "driver/linux/headset_device.h"

#include <cstring>

#include "driver/core/volume_law.h"
#include "protocol/daemon_requests.h"

namespace quillon {

std::u16string hardwareIdOf(const HeadsetIdentity& identity) {
  if (identity.vendorId == 0 && identity.productId == 0) return {};
  return usbHardwareId(identity.vendorId, identity.productId);
}

HeadsetDevice::HeadsetDevice(HeadsetIdentity identity, const SystemClock& clock,
                             KeyValueStore& store)
    : core(clock, *this, store), identity_(std::move(identity)) {
  core.identify(hardwareIdOf(identity_));
  core.applyInitialVolume();
  core.loadVolumeLevels();
}

NTSTATUS HeadsetDevice::firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) {
  link.clear();
  if (interfaceClass == KSCATEGORY_AUDIO) {
    link = makeAudioInterfaceLink(
        {identity_.instanceName, identity_.virtualSinkName, identity_.sourceName});
  }
  return STATUS_SUCCESS;
}

std::optional<ControlResult> HeadsetDevice::daemonRequest(uint32_t code, uint8_t* buffer,
                                                          uint32_t inputLength,
                                                          uint32_t outputLength) {
  if (code == IOCTL_SONAVEXD_GET_SPEAKER_CONFIG) {
    if (!buffer || outputLength < 4) return ControlResult{STATUS_BUFFER_TOO_SMALL, 0};
    const uint32_t mask = core.speakerConfig();
    std::memcpy(buffer, &mask, 4);
    return ControlResult{STATUS_SUCCESS, 4};
  }
  if (code == IOCTL_SONAVEXD_SET_SPEAKER_CONFIG) {
    if (!buffer || inputLength < 4) return ControlResult{STATUS_INVALID_PARAMETER, 0};
    uint32_t mask;
    std::memcpy(&mask, buffer, 4);
    return ControlResult{core.setSpeakerConfig(mask), 0};
  }
  if (code == IOCTL_SONAVEXD_GET_CLIPPING) {
    if (!buffer || outputLength < sizeof(ClippingReport)) {
      return ControlResult{STATUS_BUFFER_TOO_SMALL, 0};
    }
    const ClippingReport report = clipping.report();
    std::memcpy(buffer, &report, sizeof report);
    return ControlResult{STATUS_SUCCESS, sizeof report};
  }
  return std::nullopt;
}

void HeadsetDevice::setOfferedFormats(uint32_t rate, uint32_t minBits, uint32_t maxBits) {
  core.offerRenderRange({rate, rate, minBits, maxBits});
}

void HeadsetDevice::setVolumeFromSink(float left, float right) {
  core.setVolumeLevels(volumeLevelFromGain(left), volumeLevelFromGain(right));
}

}  // namespace quillon
