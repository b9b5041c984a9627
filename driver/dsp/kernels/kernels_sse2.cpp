// The SSE2 set: four frames per vector. Built with -msse2.
#include "driver/dsp/kernels/dither_noise.h"
#include "driver/dsp/kernels/dsp_kernels.h"
#include "driver/dsp/kernels/matrix_decoder_kernel.h"
#include "driver/dsp/kernels/equalizer_narrow.h"
#include "driver/dsp/kernels/sample_conversion_sse2.h"
#include "driver/dsp/kernels/virtualizer_stage.h"

namespace quillon {

// The decoder's block pass uses the same four-lane type as its steering here, where the wider sets
// give it eight or sixteen lanes. With virtualizerMap null, the caller's plain loop maps the
// inputs. Both unpackers and the packer are set, since they must be present together.
extern const DspKernels kSse2Kernels = {
    .level = SimdLevel::kSse2,
    .virtualizerChunk = virtualizer::chunkStage<virtualizer::V4>,
    .virtualizerMap = nullptr,
    .equalizerStereo = processStereoNarrow,
    .unpack16 = unpack16Sse2,
    .unpack24 = unpack24Sse2,
    .packStereo = packStereoSse2,
    .ditherFill = ditherFillSse2,
    .decoderRun = matrix::decoderRun<matrix::F4, matrix::F4>,
    .decoderFrame = matrix::decoderFrame<matrix::F4, matrix::F4>,
    .decoderSteer = matrix::decoderSteer<matrix::F4>,
    .decoderSteeringOnly = matrix::decoderSteeringOnly<matrix::F4>,
};

}  // namespace quillon
