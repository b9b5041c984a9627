// Headphone virtualizer: renders up to seven speaker signals to two ears through per-pair
// ear filters and a small room of four feedback delay lines. One engine per stream; all of
// its memory lives in the object, so rendering never allocates, locks or blocks.
#pragma once

#include <array>
#include <cstdint>

#include "driver/dsp/kernels/dsp_kernels.h"
#include "driver/dsp/virtualizer_tables.h"

namespace quillon {

class Virtualizer {
 public:
  // Most frames one process() call takes.
  static constexpr uint32_t kMaxFrames = 500;

  // Starts at rate code 0 with no channels and cleared memory.
  Virtualizer() noexcept;
  Virtualizer(const Virtualizer&) = delete;
  Virtualizer& operator=(const Virtualizer&) = delete;

  // Rate code for a stream rate (48000->0, 44100->1, 32000->2, 96000->16, 88200->17,
  // other->0).
  static uint32_t rateCode(uint32_t sampleRate);
  // True for the rates that are rendered: 32000, 44100, 48000, 88200.
  static bool rateSupported(uint32_t sampleRate);

  // Requests a configuration for the stream's format; it takes effect at the next process().
  void prepare(uint32_t sampleRate, uint32_t channelsWithoutLfe) noexcept;

  // Maps each input frame (`step` floats apart, client channel `mask`; `channels` is the
  // stream's channel count without the low-frequency channel) to the engine inputs, applies
  // a pending configuration, renders `frames` (<= kMaxFrames; more are ignored) stereo
  // frames into output (2 * frames floats, interleaved L R), left times gainLeft and right
  // times gainRight, after saturation. output may alias input. A mask the engine does not
  // map renders silence. Call from the stream's processing thread only; never allocates,
  // locks or blocks.
  void process(const float* input, float* output, uint32_t frames, uint32_t step, uint32_t channels,
               uint32_t mask, float gainLeft, float gainRight) noexcept;

  // Processes with another kernel set than the chain's own (dspKernels()); the results are
  // identical. For tests and benchmarks; not while rendering.
  void useKernels(const DspKernels& kernels) noexcept;
  const DspKernels& kernels() const { return *kernels_; }

  uint32_t activeRate() const { return activeRate_; }
  uint32_t activeChannels() const { return activeChannels_; }
  uint32_t requestedRate() const { return requestedRate_; }
  uint32_t requestedChannels() const { return requestedChannels_; }

 private:
  // Engine inputs by name.
  enum Input { kFL, kFR, kC, kLS, kRS, kSL, kSR, kInputCount };
  // Frames per chunk; a chunk is also never longer than the shortest line delay, so its line
  // reads all come before its line writes.
  static constexpr uint32_t kChunk = 400;
  static constexpr uint32_t kEarHistory = 44;   // >= longest ear filter - 1, keeps alignment
  static constexpr uint32_t kShortHistory = 4;  // >= 2 previous values, keeps alignment

  // Clears the room's memory and every filter history for the table in use.
  void reset() noexcept;
  void mapInputs(const float* input, uint32_t frames, uint32_t step, uint32_t channels,
                 uint32_t mask) noexcept;
  void processChunk(uint32_t offset, uint32_t n, float* output, float gainLeft,
                    float gainRight) noexcept;
  void readLines(uint32_t n) noexcept;

  uint32_t activeRate_ = 0;
  uint32_t activeChannels_ = 0;
  uint32_t requestedRate_ = 0;
  uint32_t requestedChannels_ = 0;
  const virtualizer::RateTable* table_;
  uint32_t memoryLength_ = 0;
  uint32_t position_ = 0;
  uint32_t lineStart_[virtualizer::kLineCount] = {};  // region offsets behind position
  uint32_t chunkLimit_ = kChunk;
  const DspKernels* kernels_;

  // Circular memory of the reverberation lines.
  alignas(64) std::array<float, virtualizer::kMaxMemoryLength + 4> memory_{};  // + vector overrun

  // Filter histories, kept in front of each chunk's values so the filters read linearly:
  // feed high-pass sections (x1, x2, y1, y2 per feed), ear filter inputs, the inputs of the
  // three-tap filters (C', FL', FR', SL', SR', LS', RS') and the two ear sums.
  alignas(16) float highPass_[4][4] = {};
  alignas(64) float earIn_[virtualizer::kEarFilterCount][kEarHistory + kChunk] = {};
  alignas(64) float primed_[kInputCount][kShortHistory + kChunk] = {};
  alignas(64) float earSum_[2][kShortHistory + kChunk] = {};

  // Per call: named inputs of the block, line outputs and line inputs of the chunk.
  alignas(64) float named_[kInputCount][kMaxFrames + 16] = {};
  alignas(64) float lineOut_[virtualizer::kLineCount][kChunk] = {};
  alignas(64) float lineIn_[kChunk][virtualizer::kLineCount] = {};
};

}  // namespace quillon
