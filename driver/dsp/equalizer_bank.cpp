#include "driver/dsp/equalizer_bank.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUILLON_EQ_WIDE 1
#endif

namespace quillon {

EqualizerBank::EqualizerBank() {
  const float r = std::pow(static_cast<float>(kHighestCentreHz) / kLowestCentreHz,
                           1.0f / static_cast<float>(kBandCount - 1));
  const float g = std::pow(1.6f, 1.0f / static_cast<float>(kBandCount - 1));
  for (int c = 0; c < kChannelCount; ++c) {
    BandFilter* bands = &filters_[c * kBandCount];
    bands[0].centreHz = static_cast<float>(kLowestCentreHz);
    bands[0].bandwidthOctaves = 0.5f;
    for (int b = 1; b < kBandCount - 1; ++b) {
      bands[b].centreHz = bands[b - 1].centreHz * r;
      bands[b].bandwidthOctaves = bands[b - 1].bandwidthOctaves * g;
    }
    bands[kBandCount - 1].centreHz = static_cast<float>(kHighestCentreHz);
    bands[kBandCount - 1].bandwidthOctaves = 0.8f;
  }
  useWidePath(true);
}

void EqualizerBank::useWidePath(bool on) noexcept {
#if defined(QUILLON_EQ_WIDE)
  __builtin_cpu_init();
  wide_ = on && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
  wide_ = false;
#endif
}

void EqualizerBank::computeCoefficients(BandFilter& f) {
  ++coefficientUpdates_;
  const float A = static_cast<float>(std::pow(10.0, static_cast<double>(f.level) / 80.0));
  const float w0 = static_cast<float>(2.0 * M_PI * f.centreHz / sampleRate_);
  const float s = std::sin(w0);
  const float c = std::cos(w0);
  float alpha = static_cast<float>(
      s * std::sinh(0.34657359027997264 * f.bandwidthOctaves * w0 / s));
  // w0 at (or rounding just past) Nyquist makes the sinh overflow: the band then passes its
  // input. The formula with alpha 0 would put both poles on the unit circle, where rounding
  // noise rings forever, so the pass is stored as the identity filter.
  // A level of 0 is the identity too. Storing it as such keeps the poles (close to z = 1 in
  // the low bands) from amplifying single-precision rounding of a flat bank.
  if (!std::isfinite(alpha) || A == 1.0f) {
    f.b0 = 1.0f;
    f.b1 = f.b2 = f.a1 = f.a2 = 0.0f;
    return;
  }
  const double a0 = 1.0 + static_cast<double>(alpha / A);
  f.b0 = static_cast<float>((1.0 + static_cast<double>(alpha * A)) / a0);
  f.b1 = f.a1 = static_cast<float>(-2.0 * c / a0);
  f.b2 = static_cast<float>((1.0 - static_cast<double>(alpha * A)) / a0);
  f.a2 = static_cast<float>((1.0 - static_cast<double>(alpha / A)) / a0);
}

void EqualizerBank::setSampleRate(int32_t rate) {
  if (rate == sampleRate_ || rate <= 0) return;
  sampleRate_ = rate;
  for (int b = 0; b < kBandCount; ++b) recomputeBand(b);
}

void EqualizerBank::recomputeBand(int band) {
  if (sampleRate_ <= 0) return;
  for (int c = 0; c < kChannelCount; ++c) computeCoefficients(filters_[c * kBandCount + band]);
}

void EqualizerBank::setBandLevel(int band, int32_t level) {
  if (band < 0 || band >= kBandCount) return;
  const float value = static_cast<float>(level);
  for (int c = 0; c < kChannelCount; ++c) {
    BandFilter& f = filters_[c * kBandCount + band];
    if (f.level == value) return;
    f.level = value;
    recomputeBand(band);
  }
}

float EqualizerBank::processSample(float x, int channel) noexcept {
  BandFilter* bands = &filters_[channel * kBandCount];
  for (int b = 0; b < kBandCount; ++b) {
    BandFilter& f = bands[b];
    const float y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    x = y;
  }
  return x;
}

void EqualizerBank::reset() noexcept {
  for (BandFilter& f : filters_) f.x1 = f.x2 = f.y1 = f.y2 = 0.0f;
}

#if defined(QUILLON_EQ_WIDE)
namespace {

// The bank on 8-lane vectors, for processors that have them (chosen at run time, so the
// build keeps the baseline instruction set). Lane 8v + j holds band 4v + j / 2 of ear j % 2;
// bands 10 and 11 are idle. Band b works on frame s - 2b at step s, so its input is what band
// b - 1 produced two steps earlier: a step then waits only on each filter's own feedback, not
// on the band before it. Every filter keeps its own arithmetic order, so the result equals
// the plain path.
#define QUILLON_WIDE __attribute__((target("avx512f,avx512vl")))

QUILLON_WIDE inline __m256 wideBiquad(__m256 b0, __m256 b1, __m256 b2, __m256 a1, __m256 a2,
                                      __m256 x, __m256 x1, __m256 x2, __m256 y1, __m256 y2) {
  return _mm256_sub_ps(
      _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b0, x), _mm256_mul_ps(b1, x1)),
                                  _mm256_mul_ps(b2, x2)),
                    _mm256_mul_ps(a1, y1)),
      _mm256_mul_ps(a2, y2));
}

// Lanes 6, 7 of prev followed by lanes 0..5 of cur: each band's input from the band below.
QUILLON_WIDE inline __m256 wideShiftIn(__m256 prev, __m256 cur) {
  const __m256 t = _mm256_permute2f128_ps(prev, cur, 0x21);
  return _mm256_shuffle_ps(t, cur, _MM_SHUFFLE(1, 0, 3, 2));
}

QUILLON_WIDE void processStereoWide(BandFilter* filters, float* samples,
                                    uint32_t frames) noexcept {
  constexpr int kVectors = 3;
  constexpr int kBands = EqualizerBank::kBandCount;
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
  auto maskedStep = [&](uint32_t s) QUILLON_WIDE {
    const __m256 in =
        s < frames ? _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(&samples[2 * s])))
                   : _mm256_setzero_ps();
    // Small whole numbers, so the float compares are exact.
    const __m256 started = _mm256_set1_ps(static_cast<float>(std::min<uint32_t>(s, 64)));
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

#undef QUILLON_WIDE

}  // namespace
#endif

#if defined(__SSE2__)

// The twenty filters run as a wavefront over five 4-lane vectors. Lane 4v + j holds band
// 2v + j / 2 of ear j % 2, and at step s band b works on frame s - b: its input is what band
// b - 1 produced one step earlier. Every filter keeps its own arithmetic order, so the result
// equals the plain path; only the schedule differs. The first and last nine steps of a call
// fill and drain the wavefront with masked lanes, so no state crosses calls in skewed form.
void EqualizerBank::processStereo(float* samples, uint32_t frames) noexcept {
  constexpr int kVectors = kBandCount * kChannelCount / 4;
  constexpr int kLatency = kBandCount - 1;
  if (frames == 0) return;
#if defined(QUILLON_EQ_WIDE)
  if (wide_) {
    processStereoWide(filters_.data(), samples, frames);
    return;
  }
#endif

  __m128 B0[kVectors], B1[kVectors], B2[kVectors], A1[kVectors], A2[kVectors];
  __m128 X1[kVectors], X2[kVectors], Y1[kVectors], Y2[kVectors];
  __m128i band[kVectors];
  auto lane = [this](int v, int j) -> BandFilter& {
    return filters_[(j % 2) * kBandCount + 2 * v + j / 2];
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

#else

void EqualizerBank::processStereo(float* samples, uint32_t frames) noexcept {
  for (uint32_t i = 0; i < frames; ++i) {
    samples[2 * i] = processSample(samples[2 * i], 0);
    samples[2 * i + 1] = processSample(samples[2 * i + 1], 1);
  }
}

#endif

}  // namespace quillon
