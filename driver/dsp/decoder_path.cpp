#include "driver/dsp/decoder_path.h"

#include "driver/dsp/stream_context.h"

namespace quillon {

void decoderSetup(StreamContext& context) noexcept {
  context.pl2Dirty.exchange(0, std::memory_order_acquire);
  context.decoderReady = context.decoder.setup(context.format.nSamplesPerSec,
                                               context.host.settings->loadPl2Settings());
}

int32_t renderDecoded(StreamContext& context, float* block, uint32_t frames,
                      uint32_t channels, uint32_t detectedMask, float gainLeft,
                      float gainRight) noexcept {
  if (context.pl2Dirty.load(std::memory_order_relaxed) != 0) decoderSetup(context);
  const bool pl2Auto = context.host.settings->pl2Auto.load(std::memory_order_acquire) != 0;
  return context.decoder.render(
      block, frames, channels, context.channelMask, detectedMask, pl2Auto,
      [&](const float* frames8, uint32_t count, uint32_t first) {
        context.virtualizer.render(frames8, block + 2 * first, count, 8,
                                   MatrixDecoder::kOutputChannels, MatrixDecoder::kOutputMask,
                                   gainLeft, gainRight);
      });
}

}  // namespace quillon
