// The equalizer bank on 8-lane vectors, for the kernel files of the sets that have them.
// Internal linkage: each set compiles its own copy with its own flags.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "driver/dsp/equalizer_bank.h"

namespace quillon {
namespace {

constexpr int kEqualizerBands = EqualizerBank::kBandCount;

// The bank on 8-lane vectors. Lane 8v + j holds band 4v + j / 2 of ear j % 2;
// bands 10 and 11 are idle. Band b works on frame s - 2b at step s, so its input is what band
// b - 1 produced two steps earlier: a step then waits only on each filter's own feedback, not
// on the band before it. Every filter keeps its own arithmetic order, so the result equals
// the plain path.
inline __m256 wideBiquad(__m256 b0, __m256 b1, __m256 b2, __m256 a1, __m256 a2,
                                      __m256 x, __m256 x1, __m256 x2, __m256 y1, __m256 y2) {
  return _mm256_sub_ps(
      _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b0, x), _mm256_mul_ps(b1, x1)),
                                  _mm256_mul_ps(b2, x2)),
                    _mm256_mul_ps(a1, y1)),
      _mm256_mul_ps(a2, y2));
}

// Lanes 6, 7 of prev followed by lanes 0..5 of cur: each band's input from the band below.
inline __m256 wideShiftIn(__m256 prev, __m256 cur) {
  const __m256 t = _mm256_permute2f128_ps(prev, cur, 0x21);
  return _mm256_shuffle_ps(t, cur, _MM_SHUFFLE(1, 0, 3, 2));
}

inline void processStereoWide(BandFilter* filters, float* samples,
                                    uint32_t frames) noexcept {
  constexpr int kVectors = 3;
  constexpr int kBands = kEqualizerBands;
  constexpr uint32_t kSkew = 2;
  constexpr uint32_t kLatency = kSkew * (kBands - 1);

  __m256 B0[kVectors], B1[kVectors], B2[kVectors], A1[kVectors], A2[kVectors];
  __m256 X1[kVectors], X2[kVectors], Y1[kVectors], Y2[kVectors];
  // Every lane's output of the last two steps, live or not.
  __m256 R1[kVectors], R2[kVectors];
  __m256 delay[kVectors];  // steps each lane's band lags the input
  for (int v = 0; v < kVectors; ++v) {
    alignas(32) float f[9][8];
    for (int j = 0; j < 8; ++j) {
      const int band = 4 * v + j / 2;
      if (band >= kBands) {
        for (auto& field : f) field[j] = 0.0f;
        continue;
      }
      const BandFilter& b = filters[(j % 2) * kBands + band];
      const float values[9] = {b.b0, b.b1, b.b2, b.a1, b.a2, b.x1, b.x2, b.y1, b.y2};
      for (int k = 0; k < 9; ++k) f[k][j] = values[k];
    }
    B0[v] = _mm256_load_ps(f[0]);
    B1[v] = _mm256_load_ps(f[1]);
    B2[v] = _mm256_load_ps(f[2]);
    A1[v] = _mm256_load_ps(f[3]);
    A2[v] = _mm256_load_ps(f[4]);
    X1[v] = _mm256_load_ps(f[5]);
    X2[v] = _mm256_load_ps(f[6]);
    Y1[v] = _mm256_load_ps(f[7]);
    Y2[v] = _mm256_load_ps(f[8]);
    R1[v] = R2[v] = _mm256_setzero_ps();
    alignas(32) float d[8];
    for (int j = 0; j < 8; ++j) {
      const int band = 4 * v + j / 2;
      d[j] = band < kBands ? static_cast<float>(kSkew * band) : 1e30f;  // idle: never live
    }
    delay[v] = _mm256_load_ps(d);
  }

  // Filling and draining steps: lanes outside 0 <= s - 2 * band < frames keep their state.
  const uint32_t steps = frames + kLatency;
  auto maskedStep = [&](uint32_t s) {
    const __m256 in =
        s < frames ? _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(&samples[2 * s])))
                   : _mm256_setzero_ps();
    // Small whole numbers, so the float compares are exact.
    const __m256 started = _mm256_set1_ps(static_cast<float>(s < 64 ? s : 64));
    const __m256 ended = _mm256_set1_ps(s >= frames ? static_cast<float>(s - frames) : -1.0f);
    for (int v = kVectors - 1; v >= 0; --v) {
      const __m256 live = _mm256_and_ps(_mm256_cmp_ps(delay[v], started, _CMP_LE_OQ),
                                        _mm256_cmp_ps(delay[v], ended, _CMP_GT_OQ));
      const __m256 X = wideShiftIn(v == 0 ? in : R2[v - 1], R2[v]);
      const __m256 Y = wideBiquad(B0[v], B1[v], B2[v], A1[v], A2[v], X, X1[v], X2[v], Y1[v], Y2[v]);
      X2[v] = _mm256_blendv_ps(X2[v], X1[v], live);
      X1[v] = _mm256_blendv_ps(X1[v], X, live);
      Y2[v] = _mm256_blendv_ps(Y2[v], Y1[v], live);
      Y1[v] = _mm256_blendv_ps(Y1[v], Y, live);
      R2[v] = R1[v];
      R1[v] = Y;
    }
    if (s >= kLatency) {
      _mm_storeh_pi(reinterpret_cast<__m64*>(&samples[2 * (s - kLatency)]),
                    _mm256_castps256_ps128(Y1[2]));
    }
  };

  uint32_t s = 0;
  for (; s < steps && (s < kLatency || s >= frames); ++s) maskedStep(s);
  if (s < frames) {
    // Every lane live: the outputs of two steps back are the filters' own y2.
    __m256 x1a = X1[0], x2a = X2[0], y1a = Y1[0], y2a = Y2[0];
    __m256 x1b = X1[1], x2b = X2[1], y1b = Y1[1], y2b = Y2[1];
    __m256 x1c = X1[2], x2c = X2[2], y1c = Y1[2], y2c = Y2[2];
    for (; s < frames; ++s) {
      const __m256 in =
          _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(&samples[2 * s])));
      const __m256 xc = wideShiftIn(y2b, y2c);
      const __m256 xb = wideShiftIn(y2a, y2b);
      const __m256 xa = wideShiftIn(in, y2a);
      const __m256 yc = wideBiquad(B0[2], B1[2], B2[2], A1[2], A2[2], xc, x1c, x2c, y1c, y2c);
      const __m256 yb = wideBiquad(B0[1], B1[1], B2[1], A1[1], A2[1], xb, x1b, x2b, y1b, y2b);
      const __m256 ya = wideBiquad(B0[0], B1[0], B2[0], A1[0], A2[0], xa, x1a, x2a, y1a, y2a);
      x2c = x1c, x1c = xc, y2c = y1c, y1c = yc;
      x2b = x1b, x1b = xb, y2b = y1b, y1b = yb;
      x2a = x1a, x1a = xa, y2a = y1a, y1a = ya;
      _mm_storeh_pi(reinterpret_cast<__m64*>(&samples[2 * (s - kLatency)]),
                    _mm256_castps256_ps128(y1c));
    }
    X1[0] = x1a, X2[0] = x2a, Y1[0] = y1a, Y2[0] = y2a;
    X1[1] = x1b, X2[1] = x2b, Y1[1] = y1b, Y2[1] = y2b;
    X1[2] = x1c, X2[2] = x2c, Y1[2] = y1c, Y2[2] = y2c;
    for (int v = 0; v < kVectors; ++v) {
      R1[v] = Y1[v];
      R2[v] = Y2[v];
    }
  }
  for (; s < steps; ++s) maskedStep(s);

  for (int v = 0; v < kVectors; ++v) {
    alignas(32) float x1[8], x2[8], y1[8], y2[8];
    _mm256_store_ps(x1, X1[v]);
    _mm256_store_ps(x2, X2[v]);
    _mm256_store_ps(y1, Y1[v]);
    _mm256_store_ps(y2, Y2[v]);
    for (int j = 0; j < 8; ++j) {
      if (4 * v + j / 2 >= kBands) continue;
      BandFilter& f = filters[(j % 2) * kBands + 4 * v + j / 2];
      f.x1 = x1[j];
      f.x2 = x2[j];
      f.y1 = y1[j];
      f.y2 = y2[j];
    }
  }
}

}  // namespace
}  // namespace quillon
