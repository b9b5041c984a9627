/*
 * Builds the wave format record for interleaved PCM and derives its size fields.
 */
#include "driver/dsp/stream_format.h"

namespace quillon {

WaveFormat makePcmFormat(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t mask) {
  WaveFormat f;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  // Six channels of 24 bits make 18 bytes, so 48000 Hz gives 864000 bytes per second.
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  if (mask != 0) {
    // KSDATAFORMAT_SUBTYPE_PCM
    static constexpr uint8_t kPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.wFormatTag = kWaveFormatExtensible;
    // Bytes after the first 18: 40 - 18.
    f.cbSize = 22;
    f.wValidBitsPerSample = bits;
    f.dwChannelMask = mask;
    for (int i = 0; i < 16; ++i) f.SubFormat[i] = kPcm[i];
  }
  return f;
}

}  // namespace quillon
