// The equalizer bank on 4-lane vectors, for the kernel files of the sets that use it.
// Internal linkage: each set compiles its own copy with its own flags.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "driver/dsp/equalizer_bank.h"

namespace quillon {
namespace {

// The twenty filters run as a wavefront over five 4-lane vectors. Lane 4v + j holds band
// 2v + j / 2 of ear j % 2, and at step s band b works on frame s - b: its input is what band
// b - 1 produced one step earlier. Every filter keeps its own arithmetic order, so the result
// equals the plain path; only the schedule differs. The first and last nine steps of a call
// fill and drain the wavefront with masked lanes, so no state crosses calls in skewed form.
inline void processStereoNarrow(BandFilter* filters, float* samples, uint32_t frames) noexcept {
  constexpr int kBandCount = EqualizerBank::kBandCount;
  constexpr int kVectors = kBandCount * EqualizerBank::kChannelCount / 4;
  constexpr int kLatency = kBandCount - 1;
  if (frames == 0) return;

  __m128 B0[kVectors], B1[kVectors], B2[kVectors], A1[kVectors], A2[kVectors];
  __m128 X1[kVectors], X2[kVectors], Y1[kVectors], Y2[kVectors];
  __m128i band[kVectors];
  auto lane = [filters](int v, int j) -> BandFilter& {
    return filters[(j % 2) * kBandCount + 2 * v + j / 2];
  };
  for (int v = 0; v < kVectors; ++v) {
    auto gather = [&](float BandFilter::*field) {
      return _mm_setr_ps(lane(v, 0).*field, lane(v, 1).*field, lane(v, 2).*field,
                         lane(v, 3).*field);
    };
    B0[v] = gather(&BandFilter::b0);
    B1[v] = gather(&BandFilter::b1);
    B2[v] = gather(&BandFilter::b2);
    A1[v] = gather(&BandFilter::a1);
    A2[v] = gather(&BandFilter::a2);
    X1[v] = gather(&BandFilter::x1);
    X2[v] = gather(&BandFilter::x2);
    Y1[v] = gather(&BandFilter::y1);
    Y2[v] = gather(&BandFilter::y2);
    band[v] = _mm_setr_epi32(2 * v, 2 * v, 2 * v + 1, 2 * v + 1);
  }

  auto step = [&](int v, __m128 X) {
    return _mm_sub_ps(
        _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(B0[v], X), _mm_mul_ps(B1[v], X1[v])),
                              _mm_mul_ps(B2[v], X2[v])),
                   _mm_mul_ps(A1[v], Y1[v])),
        _mm_mul_ps(A2[v], Y2[v]));
  };
  auto input = [&](uint32_t s) {
    return s < frames ? _mm_setr_ps(samples[2 * s], samples[2 * s + 1], samples[2 * s],
                                    samples[2 * s + 1])
                      : _mm_setzero_ps();
  };

  // Filling and draining steps: lanes outside 0 <= s - band < frames keep their state.
  auto maskedStep = [&](uint32_t s) {
    const __m128 in = input(s);
    const __m128i sPlus1 = _mm_set1_epi32(static_cast<int>(s) + 1);
    const __m128i sMinusN = _mm_set1_epi32(static_cast<int>(s) - static_cast<int>(frames));
    for (int v = kVectors - 1; v >= 0; --v) {
      const __m128 live = _mm_castsi128_ps(
          _mm_and_si128(_mm_cmpgt_epi32(sPlus1, band[v]), _mm_cmpgt_epi32(band[v], sMinusN)));
      auto pick = [live](__m128 fresh, __m128 old) {
        return _mm_or_ps(_mm_and_ps(live, fresh), _mm_andnot_ps(live, old));
      };
      const __m128 prev = v == 0 ? in : Y1[v - 1];
      const __m128 X = _mm_shuffle_ps(prev, Y1[v], _MM_SHUFFLE(1, 0, 3, 2));
      const __m128 Y = step(v, X);
      X2[v] = pick(X1[v], X2[v]);
      X1[v] = pick(X, X1[v]);
      Y2[v] = pick(Y1[v], Y2[v]);
      Y1[v] = pick(Y, Y1[v]);
    }
    if (s >= static_cast<uint32_t>(kLatency)) {
      _mm_storeh_pi(reinterpret_cast<__m64*>(&samples[2 * (s - kLatency)]), Y1[kVectors - 1]);
    }
  };

  const uint32_t steps = frames + kLatency;
  const uint32_t steadyEnd = frames;  // steps kLatency .. frames - 1 have every lane live
  uint32_t s = 0;
  for (; s < steps && (s < static_cast<uint32_t>(kLatency) || s >= steadyEnd); ++s) {
    maskedStep(s);
  }
  if (s < steadyEnd) {
    // Every lane live: the state lives in registers (locals, not arrays) so the recurrence
    // does not go through memory.
    struct Lane {
      __m128 x1, x2, y1, y2;
    };
    Lane l0{X1[0], X2[0], Y1[0], Y2[0]}, l1{X1[1], X2[1], Y1[1], Y2[1]},
        l2{X1[2], X2[2], Y1[2], Y2[2]}, l3{X1[3], X2[3], Y1[3], Y2[3]},
        l4{X1[4], X2[4], Y1[4], Y2[4]};
    auto run = [&](Lane& l, int v, __m128 X) {
      const __m128 Y = _mm_sub_ps(
          _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(B0[v], X), _mm_mul_ps(B1[v], l.x1)),
                                _mm_mul_ps(B2[v], l.x2)),
                     _mm_mul_ps(A1[v], l.y1)),
          _mm_mul_ps(A2[v], l.y2));
      l.x2 = l.x1;
      l.x1 = X;
      l.y2 = l.y1;
      l.y1 = Y;
    };
    for (; s < steadyEnd; ++s) {
      const __m128 in = _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(&samples[2 * s])));
      const __m128 x4 = _mm_shuffle_ps(l3.y1, l4.y1, _MM_SHUFFLE(1, 0, 3, 2));
      const __m128 x3 = _mm_shuffle_ps(l2.y1, l3.y1, _MM_SHUFFLE(1, 0, 3, 2));
      const __m128 x2 = _mm_shuffle_ps(l1.y1, l2.y1, _MM_SHUFFLE(1, 0, 3, 2));
      const __m128 x1 = _mm_shuffle_ps(l0.y1, l1.y1, _MM_SHUFFLE(1, 0, 3, 2));
      const __m128 x0 = _mm_shuffle_ps(in, l0.y1, _MM_SHUFFLE(1, 0, 3, 2));
      run(l4, 4, x4);
      run(l3, 3, x3);
      run(l2, 2, x2);
      run(l1, 1, x1);
      run(l0, 0, x0);
      _mm_storeh_pi(reinterpret_cast<__m64*>(&samples[2 * (s - kLatency)]), l4.y1);
    }
    const Lane* lanes[kVectors] = {&l0, &l1, &l2, &l3, &l4};
    for (int v = 0; v < kVectors; ++v) {
      X1[v] = lanes[v]->x1;
      X2[v] = lanes[v]->x2;
      Y1[v] = lanes[v]->y1;
      Y2[v] = lanes[v]->y2;
    }
  }
  for (; s < steps; ++s) maskedStep(s);

  for (int v = 0; v < kVectors; ++v) {
    alignas(16) float x1[4], x2[4], y1[4], y2[4];
    _mm_store_ps(x1, X1[v]);
    _mm_store_ps(x2, X2[v]);
    _mm_store_ps(y1, Y1[v]);
    _mm_store_ps(y2, Y2[v]);
    for (int j = 0; j < 4; ++j) {
      BandFilter& f = lane(v, j);
      f.x1 = x1[j];
      f.x2 = x2[j];
      f.y1 = y1[j];
      f.y2 = y2[j];
    }
  }
}

}  // namespace
}  // namespace quillon
