// The plain set: one frame at a time, in the arithmetic every other set reproduces. Built
// with the baseline flags.
#include "driver/dsp/equalizer_bank.h"
#include "driver/dsp/kernels/dsp_kernels.h"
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
};

}  // namespace quillon
