// The stream-level record the processing frame reads: the client's wave format, in the byte
// layout the audio stack uses.
#pragma once

#include <cstdint>
#include <cstring>

namespace quillon {

constexpr uint16_t kWaveFormatPcm = 0x0001;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// WAVEFORMATEX followed by the extensible fields. A plain format has cbSize 0 and only its
// first 18 bytes are meaningful.
#pragma pack(push, 1)
struct WaveFormat {
  uint16_t wFormatTag = kWaveFormatPcm;
  uint16_t nChannels = 2;
  uint32_t nSamplesPerSec = 48000;
  uint32_t nAvgBytesPerSec = 192000;
  uint16_t nBlockAlign = 4;
  uint16_t wBitsPerSample = 16;
  uint16_t cbSize = 0;
  uint16_t wValidBitsPerSample = 0;
  uint32_t dwChannelMask = 0;
  uint8_t SubFormat[16] = {};
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 40);
constexpr uint32_t kWaveFormatExSize = 18;

// PCM format of `channels` interleaved samples of `bits` (16 or 24) each; mask 0 makes a plain
// WAVEFORMATEX, any other mask an extensible format.
WaveFormat makePcmFormat(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t mask);

// One 16-bit or 24-bit (bytes 2 or 3) little-endian PCM sample, sign-extended.
inline int32_t readPcmSample(const uint8_t* p, uint32_t bytes) noexcept {
  if (bytes == 2) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
  }
  return static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                              (uint32_t(p[2]) << 24)) >> 8;
}

}  // namespace quillon
