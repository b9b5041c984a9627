// Sample conversion on 4-lane integer and float vectors, for the kernel files of the sets
// that have them. Internal linkage: each set compiles its own copy with its own flags.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "driver/dsp/kernels/dsp_kernels.h"

namespace quillon {
namespace {

// Four samples as floats times scale, plus the dither of two sample pairs.
inline void storeDithered(float* out, __m128i samples, __m128 scale, DitherPairs dither) noexcept {
  __m128 d = _mm_setzero_ps();
  d = _mm_loadl_pi(d, reinterpret_cast<const __m64*>(dither.table + 2 * dither.index[0]));
  d = _mm_loadh_pi(d, reinterpret_cast<const __m64*>(dither.table + 2 * dither.index[1]));
  _mm_storeu_ps(out, _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(samples), scale), d));
}

inline uint32_t unpack16Sse2(const uint8_t* in, float* out, uint32_t k, uint32_t count,
                             DitherPairs dither, float scale) noexcept {
  const __m128 vscale = _mm_set1_ps(scale);
  for (; k + 4 <= count; k += 4, dither.index += 2) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * k));
    storeDithered(out + k, _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16), vscale, dither);
  }
  return k;
}

// Four samples from a 16-byte load, while 18 more bytes are there to read.
inline uint32_t unpack24Sse2(const uint8_t* in, float* out, uint32_t k, uint32_t count,
                             DitherPairs dither, float scale) noexcept {
  const __m128 vscale = _mm_set1_ps(scale);
  for (; k + 6 <= count; k += 4, dither.index += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * k));
    const __m128i first = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i second = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    const __m128i wide = _mm_srai_epi32(_mm_slli_epi32(_mm_unpacklo_epi64(first, second), 8), 8);
    storeDithered(out + k, wide, vscale, dither);
  }
  return k;
}

// Two frames per step; max/min turn NaN into the lower bound as the plain path does. A lane
// clamps when the scaled value reaches +scale or is not at least -scale (NaN included); the
// all-ones compare lanes are counted by subtraction.
inline uint32_t packStereoSse2(const float* in, uint8_t* out, uint32_t frames,
                               uint32_t frameBytes, uint32_t bits, uint32_t* clipped) noexcept {
  const bool wide = bits == 24;
  const float scale = wide ? 8388608.0f : 32768.0f;
  const __m128 vscale = _mm_set1_ps(scale);
  const __m128 vlo = _mm_set1_ps(-scale);
  const __m128 vhi = _mm_set1_ps(wide ? 8388607.0f : 32767.0f);
  __m128i clamps = _mm_setzero_si128();
  uint32_t f = 0;
  for (; f + 2 <= frames; f += 2) {
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(in + 2 * f), vscale);
    const __m128 outside = _mm_or_ps(_mm_cmpge_ps(scaled, vscale), _mm_cmpnge_ps(scaled, vlo));
    clamps = _mm_sub_epi32(clamps, _mm_castps_si128(outside));
    const __m128 v = _mm_min_ps(_mm_max_ps(scaled, vlo), vhi);
    const __m128i n = _mm_cvttps_epi32(v);
    if (!wide) {
      const __m128i packed = _mm_packs_epi32(n, n);
      std::memcpy(out + f * frameBytes, &packed, 4);
      const uint32_t second = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
      std::memcpy(out + (f + 1) * frameBytes, &second, 4);
    } else {
      // Each frame's two 24-bit values as one 48-bit little-endian group: the right value
      // moves down next to the left one within its 64-bit half.
      const __m128i left = _mm_and_si128(n, _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
      const __m128i right =
          _mm_srli_epi64(_mm_and_si128(n, _mm_set_epi32(0xFFFFFF, 0, 0xFFFFFF, 0)), 8);
      const __m128i groups = _mm_or_si128(left, right);
      const uint64_t first = static_cast<uint64_t>(_mm_cvtsi128_si64(groups));
      const uint64_t second =
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(groups, groups)));
      std::memcpy(out + f * frameBytes, &first, 6);
      std::memcpy(out + (f + 1) * frameBytes, &second, 6);
    }
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), clamps);
  *clipped += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  return f;
}

}  // namespace
}  // namespace quillon
