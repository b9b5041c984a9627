// The dither generator a stream owns: deterministic for a seed, no locks, no allocation.
#pragma once

#include <cstdint>

namespace quillon {

// Sixteen interleaved xorshift32 generators, so a block of draws has no serial dependency.
class DitherNoise {
 public:
  static constexpr uint32_t kLanes = 16;

  explicit DitherNoise(uint32_t seed = 1) noexcept { reseed(seed); }
  void reseed(uint32_t seed) noexcept;

  // One draw in 0..n-1 (n <= 65536), from lane 0.
  uint32_t next(uint32_t n) noexcept;
  // count draws in 0..9 into indices. The lanes take turns, so the sequence does not depend
  // on how the draws are split into calls.
  void fillDecimal(uint8_t* indices, uint32_t count) noexcept;

 private:
  static uint32_t step(uint32_t s) noexcept {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  static uint8_t decimal(uint32_t s) noexcept {
    const uint32_t h = s >> 16;  // the high 16 bits scaled to 0..9
    return static_cast<uint8_t>(((h << 3) + (h << 1)) >> 16);
  }
  uint32_t state_[kLanes];
  uint32_t lane_ = 0;  // lane of the next draw
};

inline uint32_t DitherNoise::next(uint32_t n) noexcept {
  state_[0] = step(state_[0]);
  return ((state_[0] >> 16) * n) >> 16;
}

}  // namespace quillon
