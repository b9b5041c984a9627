// The stream-level records the processing frame reads: the client's wave format and the
// kernel-streaming header of one write, in the byte layouts the audio stack uses.
#pragma once

#include <cstdint>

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

// One stream header of a write request (64-bit layout). Headers follow each other, each
// Size bytes after the previous one.
struct StreamHeader {
  uint32_t Size = sizeof(StreamHeader);
  uint32_t TypeSpecificFlags = 0;
  int64_t PresentationTime = 0;
  uint32_t PresentationNumerator = 1;
  uint32_t PresentationDenominator = 1;
  int64_t Duration = 0;
  uint32_t FrameExtent = 0;
  uint32_t DataUsed = 0;
  void* Data = nullptr;
  uint32_t OptionsFlags = 0;
  uint32_t Reserved = 0;
};
static_assert(sizeof(StreamHeader) == 56);

}  // namespace quillon
