// The dither generator a stream owns: deterministic for a seed, no locks, no allocation.
#pragma once

#include <cstdint>

#include "driver/dsp/kernels/dsp_kernels.h"

namespace quillon {

// Sixteen interleaved xorshift32 generators, so a block of draws has no serial dependency.
class DitherNoise {
 public:
  static constexpr uint32_t kLanes = 16;

  explicit DitherNoise(uint32_t seed = 1) noexcept { reset(seed); }
  // Starts the sequence of a seed again.
  void reset(uint32_t seed) noexcept;

  // One draw in 0..n-1 (n <= 65536), from lane 0.
  uint32_t next(uint32_t n) noexcept;
  // count draws in 0..n-1 (n <= 256) into indices, whole groups of kLanes draws with the
  // kernel set's ditherFill. The lanes take turns, so the sequence does not depend on how
  // the draws are split into calls, nor on the kernel set.
  void process(uint8_t* indices, uint32_t count, uint32_t n, const DspKernels& kernels) noexcept;

 private:
  static uint32_t step(uint32_t s) noexcept {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // The high 16 bits scaled to 0..n-1.
  static uint8_t scaled(uint32_t s, uint32_t n) noexcept {
    return static_cast<uint8_t>(((s >> 16) * n) >> 16);
  }
  uint32_t state_[kLanes];
  uint32_t lane_ = 0;  // lane of the next draw
};

inline uint32_t DitherNoise::next(uint32_t n) noexcept {
  state_[0] = step(state_[0]);
  return ((state_[0] >> 16) * n) >> 16;
}

}  // namespace quillon
