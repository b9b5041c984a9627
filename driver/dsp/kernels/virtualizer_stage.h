// The virtualizer's chunk stage and input transpose, written once over a vector type and
// instantiated by each instruction set's kernel file with that set's flags. Everything here
// has internal linkage, so no set's compiled copy can stand in for another's.
#pragma once

#include <cstring>

#include "driver/dsp/kernels/dsp_kernels.h"

namespace quillon::virtualizer {
namespace {

using V1 = float __attribute__((vector_size(4)));
using V4 = float __attribute__((vector_size(16)));
using V8 = float __attribute__((vector_size(32)));
using V16 = float __attribute__((vector_size(64)));

// Feed weights: feed1 from FR and RS, feed2 from FL and LS, feed3 from SL and C, feed4 from
// SR and C.
constexpr float kFeedFront = 0.5517f;
constexpr float kFeedSurround = 0.61895f;
constexpr float kFeedSide = 0.56515f;
constexpr float kFeedCentre = 0.32965f;

// Input weights of the ear filter inputs.
constexpr float kInCentre = 1.0f;
constexpr float kInFront = 1.0f;
constexpr float kInFrontLine = 0.84066f;
constexpr float kInSide = 0.82001f;
constexpr float kInSurround = 0.90997f;
constexpr float kInSurroundLine = 1.0f;

constexpr float kPair = 0.5f;

constexpr float kSmooth[3] = {0.5f, 1.0f, 0.5f};

// Feedback rows; the matrix is orthogonal.
constexpr float kFeedback[kLineCount][kLineCount] = {
    {-0.1525f, -0.1003f, 0.2981f, 0.9369f},
    {-0.9058f, 0.2111f, -0.3674f, -0.0079f},
    {0.0163f, 0.8822f, 0.4677f, -0.0517f},
    {-0.3951f, -0.4088f, 0.7466f, -0.3456f},
};

constexpr float kClipAt = 0.9999847f;
constexpr float kClipHigh = 0.99996948f;
constexpr float kClipLow = -1.0f;

template <class V>
[[gnu::always_inline]] inline V loadV(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
[[gnu::always_inline]] inline void storeV(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Writes `count` frames of left and right interleaved.
template <class V>
[[gnu::always_inline]] inline void storeInterleaved(float* out, V left, V right, uint32_t count) {
  constexpr uint32_t kLanes = sizeof(V) / sizeof(float);
  if constexpr (kLanes > 1) {
    if (count == kLanes) {
      if constexpr (kLanes == 4) {
        storeV(out, __builtin_shufflevector(left, right, 0, 4, 1, 5));
        storeV(out + 4, __builtin_shufflevector(left, right, 2, 6, 3, 7));
      } else if constexpr (kLanes == 8) {
        storeV(out, __builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11));
        storeV(out + 8, __builtin_shufflevector(left, right, 4, 12, 5, 13, 6, 14, 7, 15));
      } else {
        storeV(out, __builtin_shufflevector(left, right, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                            21, 6, 22, 7, 23));
        storeV(out + 16, __builtin_shufflevector(left, right, 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                 28, 13, 29, 14, 30, 15, 31));
      }
      return;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

// One chunk in vectors of V frames. Per vector of frames: the feeds through their
// high-pass sections into the line inputs (the four sections side by side, frame after
// frame), then the ear stage: filter inputs, ear filters, smoothing, three-tap filters and
// saturation. The recursive feed sections are latency-bound and the ear stage is not, so
// doing both per vector lets the processor overlap them. Every lane computes its frame as a
// lone frame would be computed: the result depends neither on V nor on the chunking.
template <class V>
void chunkStage(const ChunkWork& w, uint32_t n) noexcept {
  constexpr uint32_t kLanes = sizeof(V) / sizeof(float);
  enum { FL, FR, C, LS, RS, SL, SR };
  const RateTable& t = *w.table;

  // y = 2 (c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2), the doubling distributed over the sum
  // (exact in binary floating point) so that the chain from y1 is one multiply and two adds.
  const float* hp = t.highPass;
  const V4 c0 = V4{} + hp[0];
  const V4 c1 = V4{} + hp[1];
  const V4 c2 = V4{} + hp[2];
  const V4 c3 = V4{} + 2.0f * hp[3];
  const V4 c4 = V4{} + 2.0f * hp[4];
  V4 column[kLineCount];
  for (int j = 0; j < kLineCount; ++j) {
    column[j] = V4{kFeedback[0][j], kFeedback[1][j], kFeedback[2][j], kFeedback[3][j]};
  }
  V4 x1 = loadV<V4>(w.highPass[0]);
  V4 x2 = loadV<V4>(w.highPass[1]);
  V4 y1 = loadV<V4>(w.highPass[2]);
  V4 y2 = loadV<V4>(w.highPass[3]);

  const auto& tl = t.threeTap[0];
  const auto& tr = t.threeTap[1];
  auto tap3 = [](const float(&k)[3], const float* x) {
    return k[0] * loadV<V>(x) + k[1] * loadV<V>(x - 1) + k[2] * loadV<V>(x - 2);
  };
  auto smooth = [](const float* x) {
    return kSmooth[0] * loadV<V>(x) + kSmooth[1] * loadV<V>(x - 1) + kSmooth[2] * loadV<V>(x - 2);
  };
  auto saturate = [](V v) {
    v = v >= kClipAt ? V{} + kClipHigh : v;
    return v < -kClipAt ? V{} + kClipLow : v;
  };

  for (uint32_t i = 0; i < n; i += kLanes) {
    const uint32_t end = n - i < kLanes ? n : i + kLanes;
    for (uint32_t f = i; f < end; ++f) {
      const V4 x = {-kFeedFront * w.named[FR][f] + kFeedSurround * w.named[RS][f],
                    kFeedFront * w.named[FL][f] + kFeedSurround * w.named[LS][f],
                    kFeedSide * w.named[SL][f] + kFeedCentre * w.named[C][f],
                    kFeedSide * w.named[SR][f] + kFeedCentre * w.named[C][f]};
      const V4 y = (2.0f * (c0 * x + c1 * x1 + c2 * x2) + c3 * y1) + c4 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      const V4 feed = y + V4{w.lineOut[0][f], w.lineOut[1][f], w.lineOut[2][f], w.lineOut[3][f]};
      const V4 next =
          column[0] * feed[0] + column[1] * feed[1] + column[2] * feed[2] + column[3] * feed[3];
      storeV(w.lineIn[f], next);
    }

    const V cP = kInCentre * loadV<V>(w.named[C] + i);
    const V flP = kInFront * loadV<V>(w.named[FL] + i) + kInFrontLine * loadV<V>(w.lineOut[3] + i);
    const V frP = kInFront * loadV<V>(w.named[FR] + i) + kInFrontLine * loadV<V>(w.lineOut[0] + i);
    const V slP = kInSide * loadV<V>(w.named[SL] + i);
    const V srP = kInSide * loadV<V>(w.named[SR] + i);
    const V lsP =
        kInSurround * loadV<V>(w.named[LS] + i) + kInSurroundLine * loadV<V>(w.lineOut[1] + i);
    const V rsP =
        kInSurround * loadV<V>(w.named[RS] + i) + kInSurroundLine * loadV<V>(w.lineOut[2] + i);
    storeV(w.primed[C] + i, cP);
    storeV(w.primed[FL] + i, flP);
    storeV(w.primed[FR] + i, frP);
    storeV(w.primed[SL] + i, slP);
    storeV(w.primed[SR] + i, srP);
    storeV(w.primed[LS] + i, lsP);
    storeV(w.primed[RS] + i, rsP);
    storeV(w.earIn[0] + i, cP);
    storeV(w.earIn[1] + i, kPair * flP + kPair * frP);
    storeV(w.earIn[2] + i, kPair * flP - kPair * frP);
    storeV(w.earIn[3] + i, kPair * slP + kPair * srP);
    storeV(w.earIn[4] + i, kPair * slP - kPair * srP);
    storeV(w.earIn[5] + i, kPair * lsP + kPair * rsP);
    storeV(w.earIn[6] + i, kPair * lsP - kPair * rsP);

    // Ear filters; the tap lists are zero-padded to an even count. Sum filters go to the
    // common part of both ears, difference filters to the part the right ear subtracts.
    V common = {};
    V difference = {};
    for (int f = 0; f < kEarFilterCount; ++f) {
      const float* taps = t.earTaps[f];
      const uint32_t count = (t.earTapCount[f] + 1) & ~1u;
      const float* x = w.earIn[f] + i;
      V a0 = {};
      V a1 = {};
#pragma GCC unroll 4
      for (uint32_t k = 0; k < count; k += 2) {
        a0 += taps[k] * loadV<V>(x - k);
        a1 += taps[k + 1] * loadV<V>(x - k - 1);
      }
      if (f == 0 || f % 2 == 1) {
        common += a0 + a1;
      } else {
        difference += a0 + a1;
      }
    }
    storeV(w.earSum[0] + i, common + difference);
    storeV(w.earSum[1] + i, common - difference);

    V left = smooth(w.earSum[0] + i);
    V right = smooth(w.earSum[1] + i);
    left += tap3(tl[0], w.primed[C] + i) + tap3(tl[1], w.primed[FL] + i) +
            tap3(tl[2], w.primed[SL] + i) + tap3(tl[3], w.primed[LS] + i);
    right += tap3(tr[0], w.primed[C] + i) + tap3(tr[1], w.primed[FR] + i) +
             tap3(tr[2], w.primed[SR] + i) + tap3(tr[3], w.primed[RS] + i);
    storeInterleaved(w.output + 2 * i, saturate(left) * w.gainLeft, saturate(right) * w.gainRight,
                     end - i);
  }

  storeV(w.highPass[0], x1);
  storeV(w.highPass[1], x2);
  storeV(w.highPass[2], y1);
  storeV(w.highPass[3], y2);
}

}  // namespace
}  // namespace quillon::virtualizer
