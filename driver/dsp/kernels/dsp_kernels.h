// The processing chain's vector kernels, one set per instruction set. Each set is built in a
// translation unit of its own with that set's compiler flags; the chain calls them through
// one table chosen once, so no code depends on the optimiser inlining across targets. Every
// set gives the plain set's results bit for bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "driver/dsp/virtualizer_tables.h"

namespace quillon {

struct BandFilter;
struct MatrixEngineState;
struct MatrixEngineConfig;

enum class SimdLevel : uint8_t { kScalar, kSse2, kAvx2, kAvx512 };

// "scalar", "sse2", "avx2", "avx512".
std::string_view simdLevelName(SimdLevel level) noexcept;
std::optional<SimdLevel> parseSimdLevel(std::string_view name) noexcept;

namespace virtualizer {

// Where an engine input comes from: a channel of the client frame, optionally mixed with the
// low-frequency channel (x + lfe - x * lfe), optionally scaled.
struct Source {
  int8_t channel = -1;  // -1: silent
  int8_t lfe = -1;
  float scale = 1.0f;
};

// Pointers of one chunk; index 0 is the chunk's first frame and the histories lie before
// it. Buffers hold n rounded up to a whole vector of the widest set.
struct ChunkWork {
  const float* named[7];  // FL, FR, C, LS, RS, SL, SR
  const float* lineOut[kLineCount];
  float (*lineIn)[kLineCount];  // per frame, the four line inputs
  float (*highPass)[4];         // x1, x2, y1, y2 of the four feed sections
  float* primed[7];
  float* earIn[kEarFilterCount];
  float* earSum[2];
  const RateTable* table;
  float* output;  // interleaved L R
  float gainLeft;
  float gainRight;
};

}  // namespace virtualizer

// Dither for sample conversion: sample pair p gets table[2 * index[p]] and the value after it.
struct DitherPairs {
  const uint8_t* index;
  const float* table;
};

struct DspKernels {
  SimdLevel level;
  // Virtualizer: the feed sections and the ear stage of one chunk of n frames.
  void (*virtualizerChunk)(const virtualizer::ChunkWork& w, uint32_t n) noexcept;
  // Virtualizer: maps whole groups of eight frames of 4..8 floats (`step` apart, eight values
  // readable from the start of each frame) to the seven named inputs. Returns the frames
  // done, a multiple of eight. Null where the caller's plain loop maps every frame.
  uint32_t (*virtualizerMap)(const float* input, uint32_t frames, uint32_t step,
                             const virtualizer::Source* named, float* const* outs) noexcept;
  // Equalizer: the twenty filters (channel-major, ten per ear) over interleaved stereo in
  // place, each in the plain order of its arithmetic.
  void (*equalizerStereo)(BandFilter* filters, float* samples, uint32_t frames) noexcept;
  // Packed 16- or 24-bit samples k.. of `count` to floats times scale plus dither (pair p of
  // the dither is the pair of samples k, k + 1). Return the first sample left undone. Null
  // where the caller's plain loop converts every sample; likewise packStereo.
  uint32_t (*unpack16)(const uint8_t* in, float* out, uint32_t k, uint32_t count,
                       DitherPairs dither, float scale) noexcept;
  uint32_t (*unpack24)(const uint8_t* in, float* out, uint32_t k, uint32_t count,
                       DitherPairs dither, float scale) noexcept;
  // Interleaved stereo floats to device frames of two 16- or 24-bit values (bits 16 or 24),
  // truncated toward zero and clamped, NaN to the lower bound. Returns the frames done and
  // adds the samples it clamped (countClipped's rule) to *clipped.
  uint32_t (*packStereo)(const float* in, uint8_t* out, uint32_t frames, uint32_t frameBytes,
                         uint32_t bits, uint32_t* clipped) noexcept;
  // Dither noise: `groups` groups of sixteen draws in 0..n-1 (n <= 256) from the sixteen
  // generator lanes, lane l giving draw l of each group.
  void (*ditherFill)(uint32_t* lanes, uint8_t* indices, uint32_t groups, uint32_t n) noexcept;
  // Matrix decoder engine (configured state and configuration): the frame path and the
  // steering over `count` 8-value frames; one frame's frame path; one steering; and the
  // steering recursion alone, which writes no outputs.
  void (*decoderRun)(MatrixEngineState& state, const MatrixEngineConfig& config, float* frames,
                     uint32_t count) noexcept;
  void (*decoderFrame)(MatrixEngineState& state, const MatrixEngineConfig& config,
                       float* frame) noexcept;
  void (*decoderSteer)(MatrixEngineState& state, const MatrixEngineConfig& config) noexcept;
  void (*decoderSteeringOnly)(MatrixEngineState& state, const MatrixEngineConfig& config,
                              const float* frames, uint32_t count) noexcept;
};

// The set the chain uses: the widest this processor runs, or the one QUILLON_SIMD names
// (narrowed to what the processor runs). Chosen on the first call; later calls are cheap.
const DspKernels& dspKernels() noexcept;

// The set of one level, or null where this build or processor lacks it.
const DspKernels* dspKernelsFor(SimdLevel level) noexcept;

// Every set this build and processor run, narrowest first.
std::span<const DspKernels* const> availableDspKernels() noexcept;

// The set a QUILLON_SIMD value selects (null or empty: the widest). Where the value names no
// set, or one this processor or build lacks, `problem` says so and the set is the widest
// available one no wider than the value names.
struct KernelChoice {
  const DspKernels* kernels;
  const char* problem;
};
KernelChoice chooseDspKernels(const char* forced) noexcept;

}  // namespace quillon
