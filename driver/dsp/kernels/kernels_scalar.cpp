// The plain set: one frame at a time, in the arithmetic every other set reproduces. Built
// with the baseline flags.
#include "driver/dsp/equalizer_bank.h"
#include "driver/dsp/kernels/dither_noise.h"
#include "driver/dsp/kernels/dsp_kernels.h"
#include "driver/dsp/kernels/matrix_decoder_kernel.h"
#include "driver/dsp/kernels/virtualizer_stage.h"

namespace quillon {
namespace {

void equalizerPlain(BandFilter* filters, float* samples, uint32_t frames) noexcept {
  for (uint32_t i = 0; i < frames; ++i) {
    samples[2 * i] = cascadeBands(filters, samples[2 * i]);
    samples[2 * i + 1] = cascadeBands(filters + EqualizerBank::kBandCount, samples[2 * i + 1]);
  }
}

}  // namespace

extern const DspKernels kScalarKernels = {
    .level = SimdLevel::kScalar,
    .virtualizerChunk = virtualizer::chunkStage<virtualizer::V1>,
    .virtualizerMap = nullptr,
    .equalizerStereo = equalizerPlain,
    .unpack16 = nullptr,
    .unpack24 = nullptr,
    .packStereo = nullptr,
    .ditherFill = ditherFillPlain,
    .decoderRun = matrix::decoderRun<matrix::P4, matrix::P4>,
    .decoderFrame = matrix::decoderFrame<matrix::P4, matrix::P4>,
    .decoderSteer = matrix::decoderSteer<matrix::P4>,
    .decoderSteeringOnly = matrix::decoderSteeringOnly<matrix::P4>,
};

}  // namespace quillon
