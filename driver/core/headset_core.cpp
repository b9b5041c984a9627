/*
 * Applies the speaker, render format and volume rules of one headset to the shared settings and
 * volume state. A speaker change is stored in the settings and then raised as an event, while
 * volume changes go through the free persistence functions to the store. The identified row is
 * handed to the initial volume step, so identify must come before applyInitialVolume.
 */
#include "driver/core/headset_core.h"

#include <algorithm>
#include <bit>

namespace quillon {

namespace {

void raiseAtLeast(std::atomic<uint32_t>& field, uint32_t value) {
  uint32_t old = field.load();
  // A failed exchange reloads old, so the loop ends once the field holds value or more, even if
  // another thread raised it.
  while (old < value && !field.compare_exchange_weak(old, value)) {
  }
}

}  // namespace

HeadsetCore::HeadsetCore(const SystemClock& clock, InterfaceLinkSource& links,
                         KeyValueStore& store)
    : events(clock), requests(settings, events, streams, links), store_(store) {}

void HeadsetCore::identify(std::u16string_view hardwareId) { row_ = &matchHardwareId(hardwareId); }

uint32_t HeadsetCore::speakerConfig() const {
  const uint32_t mask = settings.speakerMask.load();
  return mask == 0 ? kDefaultSpeakerMask : mask;
}

NTSTATUS HeadsetCore::setSpeakerConfig(uint32_t mask, SpeakerMasks accepted) {
  if (mask == 0) return STATUS_SUCCESS;
  const bool quad = accepted == SpeakerMasks::Endpoint && mask == kQuadSpeakerMask;
  if (!quad && !isSupportedSpeakerMask(mask)) return STATUS_NO_MATCH;
  // Compares with the stored mask, not speakerConfig(), so a first explicit 0x63F over a stored 0
  // still counts as a change.
  if (mask == settings.speakerMask.load()) return STATUS_SUCCESS;
  const uint32_t count = static_cast<uint32_t>(std::popcount(mask));
  settings.speakerChannelCount.store(count);
  // Stored after the count, so a reader that sees the new mask and then loads the count does not
  // get the older count.
  settings.speakerMask.store(mask);
  const uint32_t payload[2] = {count, mask};
  events.raiseEvent(SpeakerConfigChanged, payload, sizeof payload, nullptr);
  return STATUS_SUCCESS;
}

uint32_t HeadsetCore::offerRenderRange(const PcmRange& range) {
  const uint32_t minRate = std::max(range.minSampleRate, kMinimumSampleRate);
  if (SupportedFormats* formats = settings.supportedFormats.get()) {
    raiseAtLeast(formats->maxChannels, kOfferedChannels);
    raiseAtLeast(formats->minSampleRate, minRate);
    raiseAtLeast(formats->maxSampleRate, range.maxSampleRate);
    raiseAtLeast(formats->minBitsPerSample, range.minBitsPerSample);
    raiseAtLeast(formats->maxBitsPerSample, range.maxBitsPerSample);
  }
  return minRate;
}

// The quillon:: prefix is needed because the member of the same name hides the free function.
void HeadsetCore::applyInitialVolume() { quillon::applyInitialVolume(volume, *row_, store_); }

void HeadsetCore::loadVolumeLevels() { quillon::loadVolumeLevels(volume, store_); }

void HeadsetCore::setVolumeLevel(uint32_t channel, int32_t level) {
  quillon::setVolumeLevel(volume, channel, level, store_);
}

void HeadsetCore::setVolumeLevels(int32_t left, int32_t right) {
  const int32_t levels[2] = {left, right};
  bool changed = false;
  for (uint32_t channel = 0; channel < 2; ++channel) {
    const int32_t level = std::clamp(levels[channel], kVolumeLevelMin, kVolumeLevelMax);
    // Compared after clamping, so repeating -200 dB at the minimum changes nothing and causes no
    // save.
    if (level == volume.levels[channel].load()) continue;
    storeVolumeLevel(volume, channel, level);
    changed = true;
  }
  if (changed) saveVolumeLevels(volume, store_);
}

}  // namespace quillon
