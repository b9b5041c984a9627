// A stream's Pro Logic II path: the matrix decoder in front of the virtualizer. It decodes the
// pair a source layout offers into seven speakers and has the stream's virtualizer render
// them to the ears. Its configuration follows the settings at each setup; its memory is taken
// with it. Only the stream's processing thread calls it.
#pragma once

#include <cstdint>

#include "driver/dsp/matrix_decoder.h"
#include "driver/dsp/virtualizer.h"
#include "protocol/control_protocol.h"

namespace quillon {

class DecoderPath {
 public:
  // Rebuilds the configuration for the stream's rate and the settings and clears the
  // decoder's history; ready() tells whether the rate and mode are decoded at all.
  void setup(uint32_t sampleRate, const _QuillonPL2Settings& settings) noexcept {
    decoder_.setup(sampleRate, settings);
  }
  bool ready() const noexcept { return decoder_.ready(); }
  void useKernels(const DspKernels& kernels) noexcept { decoder_.useKernels(kernels); }

  // Decodes `frames` frames of `channels` interleaved values in block (at most
  // MatrixDecoder::kChunkFrames per chunk) and renders them with virtualizer as seven
  // speakers, writing stereo in place, left times gainLeft and right times gainRight. Returns
  // frames, or -1 (block untouched) when the layout is not one the decoder takes or it is not
  // ready. Never allocates.
  int32_t render(float* block, uint32_t frames, uint32_t channels, uint32_t channelMask,
                 uint32_t detectedMask, bool pl2Auto, Virtualizer& virtualizer, float gainLeft,
                 float gainRight) noexcept;

  const MatrixDecoder& decoder() const noexcept { return decoder_; }

 private:
  MatrixDecoder decoder_;
};

}  // namespace quillon
