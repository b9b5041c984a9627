// The AVX2 set: eight frames per vector, the eight-lane input transpose and equalizer, and
// the byte-shuffle 24-bit unpacking. Built with -mavx2 (no FMA: results stay those of the
// plain set).
#include "driver/dsp/kernels/dither_noise.h"
#include "driver/dsp/kernels/dsp_kernels.h"
#include "driver/dsp/kernels/matrix_decoder_kernel.h"
#include "driver/dsp/kernels/equalizer_wide.h"
#include "driver/dsp/kernels/sample_conversion_ssse3.h"
#include "driver/dsp/kernels/virtualizer_stage.h"
#include "driver/dsp/kernels/virtualizer_transpose.h"

namespace quillon {

extern const DspKernels kAvx2Kernels = {
    .level = SimdLevel::kAvx2,
    .virtualizerChunk = virtualizer::chunkStage<virtualizer::V8>,
    .virtualizerMap = virtualizer::mapByTranspose,
    .equalizerStereo = processStereoWide,
    .unpack16 = unpack16Sse2,
    .unpack24 = unpack24Ssse3,
    .packStereo = packStereoSse2,
    .ditherFill = ditherFillSse2,
    .decoderRun = matrix::decoderRun<matrix::F4, matrix::F8>,
    .decoderFrame = matrix::decoderFrame<matrix::F4, matrix::F8>,
    .decoderSteer = matrix::decoderSteer<matrix::F4>,
    .decoderSteeringOnly = matrix::decoderSteeringOnly<matrix::F4>,
};

}  // namespace quillon
