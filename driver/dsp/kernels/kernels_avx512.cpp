// The AVX-512 set: sixteen frames per vector; the eight-lane routines of the AVX2 set gain
// the extra registers. Built with -mavx512f -mavx512vl and contraction off, so no fused
// multiply-add changes a result.
#include "driver/dsp/kernels/dither_noise.h"
#include "driver/dsp/kernels/dsp_kernels.h"
#include "driver/dsp/kernels/matrix_decoder_kernel.h"
#include "driver/dsp/kernels/equalizer_wide.h"
#include "driver/dsp/kernels/sample_conversion_ssse3.h"
#include "driver/dsp/kernels/virtualizer_stage.h"
#include "driver/dsp/kernels/virtualizer_transpose.h"

namespace quillon {

extern const DspKernels kAvx512Kernels = {
    .level = SimdLevel::kAvx512,
    .virtualizerChunk = virtualizer::chunkStage<virtualizer::V16>,
    .virtualizerMap = virtualizer::mapByTranspose,
    .equalizerStereo = processStereoWide,
    .unpack16 = unpack16Sse2,
    .unpack24 = unpack24Ssse3,
    .packStereo = packStereoSse2,
    .ditherFill = ditherFillSse2,
    .decoderRun = matrix::decoderRun<matrix::F4, matrix::F16>,
    .decoderFrame = matrix::decoderFrame<matrix::F4, matrix::F16>,
    .decoderSteer = matrix::decoderSteer<matrix::F4>,
    .decoderSteeringOnly = matrix::decoderSteeringOnly<matrix::F4>,
};

}  // namespace quillon
