/*
 * Turns a driver's formats record into one target format, or into nothing when a maximum lies
 * below its minimum.
 */
#include "coinstaller/largest_format.h"

#include <algorithm>

#include "devicelib/audio_device.h"

namespace quillon {

std::optional<SpeakerFormat> largestFormat(const _QuillonSupportedDataFormats& formats) {
  // All-zero ranges pass, since 0 is not below 0, and give a rate and width of 0.
  if (formats.maxSampleRate < formats.minSampleRate ||
      formats.maxBitsPerSample < formats.minBitsPerSample) {
    return std::nullopt;
  }
  SpeakerFormat best;
  for (uint32_t i = 0; i < std::min<uint32_t>(formats.maskCount, kSupportedMaskCount); ++i)
    best.mask = std::max(best.mask, formats.masks[i]);
  best.channels = static_cast<win32::WORD>(AudioDevice::GetMaskChannelsCount(best.mask));
  best.bitsPerSample = static_cast<win32::WORD>(formats.maxBitsPerSample);
  best.sampleRate = formats.maxSampleRate;
  return best;
}

}  // namespace quillon
