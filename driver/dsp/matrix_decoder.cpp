/*
 * Turns a stream rate and settings into two configuration words, then uses them to decode one
 * channel pair into 8-value frames. Setup has to succeed before decoding, since it also sizes the
 * two delay lines. Each chunk is copied into the shared work frames, run through the engine in
 * place, optionally delayed, and for a multichannel source merged with its own fronts. Delay
 * positions carry over from chunk to chunk.
 */
#include "driver/dsp/matrix_decoder.h"

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

constexpr uint32_t kMaskStereo = 0x3;
constexpr uint32_t kMaskQuad = 0x33;
constexpr uint32_t kMask51 = 0x3F;
constexpr uint32_t kMask51Side = 0x60F;
constexpr uint32_t kModeCodeDelayedSurround = 3;

int rateIndexOf(uint32_t rate) {
  switch (rate) {
    case 32000:
      return 0;
    case 44100:
      return 1;
    case 48000:
      return 2;
    case 64000:
      return 3;
    case 88200:
      return 4;
    case 96000:
      return 5;
    case 176400:
      return 6;
    case 192000:
      return 7;
    default:
      return -1;
  }
}

int modeCodeOf(int32_t mode) {
  switch (mode) {
    case 0:
      return 2;
    case 1:
      return 3;
    case 2:
      return 7;
    default:
      return -1;
  }
}

}  // namespace

bool buildDecoderWords(uint32_t sampleRate, const _QuillonPL2Settings& s,
                       DecoderWords& words) noexcept {
  const int rateIndex = rateIndexOf(sampleRate);
  const int modeCode = modeCodeOf(s.mode);
  if (rateIndex < 0 || modeCode < 0) return false;
  // The 25 stays below bit 5, so the mode code can be read back from bits 5 to 8. Mode 1 at 48000
  // gives 96 + 8192 + 25 = 8313, and (8313 >> 5) & 15 is 3 again.
  words.first = uint32_t(modeCode) * 32 + uint32_t(rateIndex) * 4096 + 25;
  // Only the low four bits of param1 and param2 go in, so 18 becomes 2. Bit 0 is inverted: it is
  // set when param4 is zero.
  words.second = (uint32_t(s.param1) & 15) << 4 | (uint32_t(s.param2) & 15) << 8 |
                 (s.param5 != 0 ? 1u << 12 : 0) | (s.param3 != 0 ? 1u << 3 : 0) |
                 (s.param6 != 0 ? 1u << 1 : 0) | (s.param4 == 0 ? 1u : 0);
  return true;
}

int decodedPairStart(uint32_t channels, uint32_t channelMask, uint32_t detectedMask,
                     bool pl2Auto) noexcept {
  // Tested first, so a wider layout detected as stereo decodes its front pair, not its surrounds.
  if (channels == 2 || (channels > 2 && pl2Auto && detectedMask == kMaskStereo)) return 0;
  if (channelMask == kMaskQuad && channels >= 4) return 2;
  if ((channelMask == kMask51 || channelMask == kMask51Side) && channels >= 6) return 4;
  return -1;
}

void MatrixDecoder::DelayLines::clear(uint32_t newLength) noexcept {
  for (auto& row : line) row.fill(0.0f);
  length = newLength;
  position = 0;
}

bool MatrixDecoder::setup(uint32_t sampleRate, const _QuillonPL2Settings& settings) noexcept {
  ready_ = buildDecoderWords(sampleRate, settings, words_);
  const uint32_t rate = ready_ ? sampleRate : 0;
  // 192000 / 100 is 1920, exactly the line capacity. A failed setup leaves both lengths at 0.
  surroundDelay_.clear(rate / 100);
  frontDelay_.clear(rate / 200);
  engine_.reset();
  return ready_;
}

void MatrixDecoder::decodeChunk(const float* input, uint32_t frames, uint32_t channels, int pair,
                                uint32_t channelMask) noexcept {
  // The engine reads slots 0 and 1, keeps slot 3 and writes the others.
  float* f = frames_.data();
  for (uint32_t n = 0; n < frames; ++n) {
    float* slot = f + 8 * n;
    const float* in = input + size_t(n) * channels;
    slot[0] = in[pair];
    slot[1] = in[pair + 1];
    slot[3] = 0.0f;
  }
  engine_.process(f, frames);

  if (((words_.first >> 5) & 15) == kModeCodeDelayedSurround) {
    // Slots 4 to 7 swap with the row at the position, in runs up to the end of the lines.
    DelayLines& d = surroundDelay_;
    // Needs a nonzero length, or run would stay 0 and the loop never end. At 48000 a 500-frame
    // chunk from position 0 takes runs of 480 and 20.
    for (uint32_t n = 0; n < frames;) {
      const uint32_t run = std::min(frames - n, d.length - d.position);
      float* slot = f + 8 * n + 4;
      auto* row = d.line[d.position].data();
      for (uint32_t i = 0; i < run; ++i, slot += 8, row += 4) {
        float out[4];
        std::memcpy(out, row, sizeof out);
        std::memcpy(row, slot, sizeof out);
        std::memcpy(slot, out, sizeof out);
      }
      n += run;
      d.position += run;
      if (d.position == d.length) d.position = 0;
    }
  }

  if (pair == 0) return;
  // A multichannel source: its own fronts, delayed by the look-ahead, take slots 0 onward; the
  // decoded surround pair goes to the surrounds (4, 5) and the decoded left and right to the
  // sides (6, 7). A quadraphonic source has no centre or low-frequency channel.
  const uint32_t fronts = channelMask == kMaskQuad ? 2 : 4;
  DelayLines& d = frontDelay_;
  for (uint32_t n = 0; n < frames; ++n) {
    float* slot = f + 8 * n;
    const float* in = input + size_t(n) * channels;
    // The order matters: slots 6 and 7 move out before 0 and 1 replace them, and those move before
    // the fronts overwrite them.
    slot[4] = slot[6];
    slot[5] = slot[7];
    slot[6] = slot[0];
    slot[7] = slot[1];
    slot[2] = slot[3] = 0.0f;
    for (uint32_t j = 0; j < fronts; ++j) {
      slot[j] = d.line[d.position][j];
      d.line[d.position][j] = in[j];
    }
    if (++d.position == d.length) d.position = 0;
    for (int j = 4; j < 8; ++j) slot[j] *= kSurroundGain;
  }
}

}  // namespace quillon
