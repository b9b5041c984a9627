/*
 * Seeds sixteen xorshift32 lanes from one number and hands out their scaled draws in lane order,
 * through scalar loops at the ends and the kernel set's ditherFill for whole groups.
 */
#include "driver/dsp/dither.h"


namespace quillon {

void DitherNoise::reset(uint32_t seed) noexcept {
  // splitmix32 spreads one seed over the lanes; xorshift needs non-zero states.
  lane_ = 0;
  uint32_t z = seed;
  for (uint32_t& s : state_) {
    z += 0x9E3779B9u;
    uint32_t x = z;
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    x ^= x >> 16;
    s = x ? x : 0x6D2B79F5u;
  }
}

void DitherNoise::process(uint8_t* indices, uint32_t count, uint32_t n,
                          const DspKernels& kernels) noexcept {
  uint32_t i = 0;
  for (; i < count && lane_ != 0; ++i) {
    state_[lane_] = step(state_[lane_]);
    indices[i] = scaled(state_[lane_], n);
    lane_ = (lane_ + 1) % kLanes;
  }
  // Either lane_ is 0 here or no draws remain. From lane 14, count 40 splits into 2, two groups of
  // 16, and 6.
  const uint32_t groups = (count - i) / kLanes;
  kernels.ditherFill(state_, indices + i, groups, n);
  i += groups * kLanes;
  for (; i < count; ++i) {
    state_[lane_] = step(state_[lane_]);
    indices[i] = scaled(state_[lane_], n);
    lane_ = (lane_ + 1) % kLanes;
  }
}

}  // namespace quillon
