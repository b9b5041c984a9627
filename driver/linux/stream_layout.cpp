/*
 * Works out which of the sink's channels are in use and copies just those, numbering channels by
 * their rank among the set bits of the sink's mask.
 */
#include "driver/linux/stream_layout.h"

#include <cstring>

#include "driver/dsp/downmix.h"

namespace quillon {

uint32_t chainLayout(uint32_t sinkMask, uint32_t streamsMask) {
  const uint32_t used = streamsMask & sinkMask;
  return used != 0 && downmixHasRow(used) ? used : sinkMask;
}

uint32_t pickChannels(uint32_t sinkMask, uint32_t chainMask, uint8_t picks[32]) {
  uint32_t count = 0;
  uint8_t index = 0;
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (!(sinkMask & bit)) continue;
    // The index counts set bits, not bit positions: with sink 0x63F and chain 0x60F, bits 9 and 10
    // get picks 6 and 7.
    if (chainMask & bit) picks[count++] = index;
    ++index;
  }
  return count;
}

void copyPickedChannels(const uint8_t* in, uint32_t frames, uint32_t inChannels,
                        uint32_t bytesPerSample, const uint8_t* picks, uint32_t pickCount,
                        uint8_t* out) noexcept {
  const uint32_t inFrame = inChannels * bytesPerSample;
  for (uint32_t f = 0; f < frames; ++f, in += inFrame) {
    for (uint32_t c = 0; c < pickCount; ++c, out += bytesPerSample) {
      std::memcpy(out, in + picks[c] * bytesPerSample, bytesPerSample);
    }
  }
}

}  // namespace quillon
