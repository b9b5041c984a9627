#include "driver/linux/headset_device.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "driver/core/volume_law.h"
#include "protocol/daemon_requests.h"

namespace quillon {

bool isSupportedSpeakerMask(uint32_t mask) {
  for (uint32_t supported : kSupportedMasks) {
    if (mask == supported) return true;
  }
  return false;
}

std::u16string hardwareIdOf(const HeadsetIdentity& identity) {
  if (identity.vendorId == 0 && identity.productId == 0) return {};
  return usbHardwareId(identity.vendorId, identity.productId);
}

HeadsetDevice::HeadsetDevice(HeadsetIdentity identity, const SystemClock& clock,
                             KeyValueStore& store)
    : events(clock),
      handler(settings, events, streams, *this),
      identity_(std::move(identity)),
      row_(matchHardwareId(hardwareIdOf(identity_))),
      store_(store) {
  applyInitialVolume(volume, row_, store_);
  loadVolumeLevels(volume, store_);
}

NTSTATUS HeadsetDevice::firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) {
  link.clear();
  if (interfaceClass == KSCATEGORY_AUDIO) {
    link = makeAudioInterfaceLink(
        {identity_.instanceName, identity_.virtualSinkName, identity_.sourceName});
  }
  return STATUS_SUCCESS;
}

NTSTATUS HeadsetDevice::setSpeakerConfig(uint32_t mask) {
  if (mask == 0) return STATUS_SUCCESS;
  if (!isSupportedSpeakerMask(mask)) return STATUS_NO_MATCH;
  if (mask == settings.speakerMask.load()) return STATUS_SUCCESS;
  const uint32_t count = static_cast<uint32_t>(std::popcount(mask));
  settings.speakerChannelCount.store(count);
  settings.speakerMask.store(mask);
  const uint32_t payload[2] = {count, mask};
  events.raiseEvent(SpeakerConfigChanged, payload, sizeof payload, nullptr);
  return STATUS_SUCCESS;
}

uint32_t HeadsetDevice::speakerConfig() const {
  const uint32_t mask = settings.speakerMask.load();
  return mask == 0 ? 0x63F : mask;
}

std::optional<ControlResult> HeadsetDevice::daemonRequest(uint32_t code, uint8_t* buffer,
                                                          uint32_t inputLength,
                                                          uint32_t outputLength) {
  if (code == IOCTL_SONAVEXD_GET_SPEAKER_CONFIG) {
    if (!buffer || outputLength < 4) return ControlResult{STATUS_BUFFER_TOO_SMALL, 0};
    const uint32_t mask = speakerConfig();
    std::memcpy(buffer, &mask, 4);
    return ControlResult{STATUS_SUCCESS, 4};
  }
  if (code == IOCTL_SONAVEXD_SET_SPEAKER_CONFIG) {
    if (!buffer || inputLength < 4) return ControlResult{STATUS_INVALID_PARAMETER, 0};
    uint32_t mask;
    std::memcpy(&mask, buffer, 4);
    return ControlResult{setSpeakerConfig(mask), 0};
  }
  return std::nullopt;
}

void HeadsetDevice::setOfferedFormats(uint32_t rate, uint32_t minBits, uint32_t maxBits) {
  SupportedFormats* formats = settings.supportedFormats.get();
  if (!formats) return;
  formats->maxChannels.store(8);
  formats->minSampleRate.store(std::max<uint32_t>(rate, 44100));
  formats->maxSampleRate.store(rate);
  formats->minBitsPerSample.store(minBits);
  formats->maxBitsPerSample.store(maxBits);
}

void HeadsetDevice::setVolumeFromSink(float left, float right) {
  const float sides[2] = {left, right};
  bool changed = false;
  for (uint32_t ch = 0; ch < 2; ++ch) {
    int32_t level = volumeLevelFromGain(sides[ch]);
    level = std::clamp(level, kVolumeLevelMin, kVolumeLevelMax);
    if (level == volume.levels[ch].load()) continue;
    volume.levels[ch].store(level);
    volume.gain(ch).store(volumeGainFromLevel(level));
    changed = true;
  }
  if (changed) saveVolumeLevels(volume, store_);
}

}  // namespace quillon
