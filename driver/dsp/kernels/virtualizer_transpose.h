// The virtualizer's input transpose for eight-lane vectors, included by the kernel files of
// the sets that have them. Internal linkage, as in virtualizer_stage.h.
#pragma once

#include "driver/dsp/kernels/virtualizer_stage.h"

namespace quillon::virtualizer {
namespace {

// Frames of up to eight channels, eight frames at a time: eight values from the start of
// each frame go through a transpose into channel vectors, from which the named inputs are
// formed as the plain mapping forms them. Maps whole groups of eight frames from whose last
// frame eight values can be read, and returns how many frames that is.
uint32_t mapByTranspose(const float* input, uint32_t frames, uint32_t step, const Source* named,
                        float* const* outs) noexcept {
  if (step < 4 || step > 8 || frames < 8) return 0;
  const uint32_t readable = (frames * step - 8) / step + 1;
  frames = (readable < frames ? readable : frames) & ~7u;
  // FL, FR, C, LS, RS, SL, SR of the 7.1 layouts, formed without looking at each source.
  static constexpr Source kSevenOne[7] = {{0, 3},         {1, 3}, {2}, {4, -1, 0.75f},
                                          {5, -1, 0.75f}, {6},    {7}};
  bool sevenOne = step == 8;
  for (int name = 0; name < 7; ++name) {
    sevenOne = sevenOne && named[name].channel == kSevenOne[name].channel &&
               named[name].lfe == kSevenOne[name].lfe && named[name].scale == kSevenOne[name].scale;
  }
  for (uint32_t i = 0; i < frames; i += 8) {
    const float* frame = input + size_t(i) * step;
    const V8 r0 = loadV<V8>(frame);
    const V8 r1 = loadV<V8>(frame + step);
    const V8 r2 = loadV<V8>(frame + 2 * step);
    const V8 r3 = loadV<V8>(frame + 3 * step);
    const V8 r4 = loadV<V8>(frame + 4 * step);
    const V8 r5 = loadV<V8>(frame + 5 * step);
    const V8 r6 = loadV<V8>(frame + 6 * step);
    const V8 r7 = loadV<V8>(frame + 7 * step);
    // Pairs of frames interleaved, then fours, then the two halves of eight.
    const V8 t0 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 t1 = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
    const V8 t2 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 t3 = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
    const V8 t4 = __builtin_shufflevector(r4, r5, 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 t5 = __builtin_shufflevector(r4, r5, 2, 10, 3, 11, 6, 14, 7, 15);
    const V8 t6 = __builtin_shufflevector(r6, r7, 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 t7 = __builtin_shufflevector(r6, r7, 2, 10, 3, 11, 6, 14, 7, 15);
    const V8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const V8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const V8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const V8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const V8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const V8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const V8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const V8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    const V8 channel[8] = {
        __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11),
        __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11),
        __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11),
        __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11),
        __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15),
        __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15),
        __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15),
        __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15),
    };
    if (sevenOne) {
      const V8 lfe = channel[3];
      storeV(outs[0] + i, channel[0] + lfe - channel[0] * lfe);
      storeV(outs[1] + i, channel[1] + lfe - channel[1] * lfe);
      storeV(outs[2] + i, channel[2]);
      storeV(outs[3] + i, 0.75f * channel[4]);
      storeV(outs[4] + i, 0.75f * channel[5]);
      storeV(outs[5] + i, channel[6]);
      storeV(outs[6] + i, channel[7]);
      continue;
    }
    for (int name = 0; name < 7; ++name) {
      const Source& s = named[name];
      V8 x = {};
      if (s.channel >= 0) {
        x = channel[s.channel];
        if (s.lfe >= 0) {
          const V8 l = channel[s.lfe];
          x = x + l - x * l;
        } else if (s.scale != 1.0f) {
          x = s.scale * x;
        }
      }
      storeV(outs[name] + i, x);
    }
  }
  return frames;
}

}  // namespace
}  // namespace quillon::virtualizer
