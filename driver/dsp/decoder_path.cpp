/*
 * Gives the matrix decoder a callback that passes its decoded frames to the virtualizer, which
 * writes stereo back into the caller's block.
 */
#include "driver/dsp/decoder_path.h"

namespace quillon {

int32_t DecoderPath::render(float* block, uint32_t frames, uint32_t channels,
                            uint32_t channelMask, uint32_t detectedMask, bool pl2Auto,
                            Virtualizer& virtualizer, float gainLeft, float gainRight) noexcept {
  return decoder_.render(block, frames, channels, channelMask, detectedMask, pl2Auto,
                         [&](const float* frames8, uint32_t count, uint32_t first) {
                           // The output is stereo whatever channels is, so the offset counts two
                           // values per frame: with first = 256, writing starts at block[512].
                           virtualizer.process(frames8, block + 2 * first, count, 8,
                                               MatrixDecoder::kOutputChannels,
                                               MatrixDecoder::kOutputMask, gainLeft, gainRight);
                         });
}

}  // namespace quillon
