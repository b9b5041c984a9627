// The dither generator's whole groups of draws: sixteen xorshift32 lanes advanced together,
// each draw's high 16 bits scaled to 0..n-1. Written plainly and with SSE2 integer vectors;
// the kernel files instantiate the one their set takes. Internal linkage per set.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillon {
namespace {

constexpr uint32_t kDitherLanes = 16;

// `groups` groups of sixteen draws in 0..n-1 (n <= 256) into indices; lane l gives draw l of
// every group.
inline void ditherFillPlain(uint32_t* lanes, uint8_t* indices, uint32_t groups,
                            uint32_t n) noexcept {
  uint32_t s[kDitherLanes];
  for (uint32_t l = 0; l < kDitherLanes; ++l) s[l] = lanes[l];
  for (uint32_t g = 0; g < groups; ++g) {
    for (uint32_t l = 0; l < kDitherLanes; ++l) {
      uint32_t x = s[l];
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s[l] = x;
      indices[kDitherLanes * g + l] = static_cast<uint8_t>(((x >> 16) * n) >> 16);
    }
  }
  for (uint32_t l = 0; l < kDitherLanes; ++l) lanes[l] = s[l];
}

#if defined(__SSE2__)
inline void ditherFillSse2(uint32_t* lanes, uint8_t* indices, uint32_t groups,
                           uint32_t n) noexcept {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 4));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 8));
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 12));
  auto advance = [](__m128i v) {
    v = _mm_xor_si128(v, _mm_slli_epi32(v, 13));
    v = _mm_xor_si128(v, _mm_srli_epi32(v, 17));
    return _mm_xor_si128(v, _mm_slli_epi32(v, 5));
  };
  // High halves as 16-bit lanes (the arithmetic shift keeps them exact through the signed
  // pack), then (h * n) >> 16 as an unsigned high multiply.
  const __m128i factor = _mm_set1_epi16(static_cast<int16_t>(n));
  auto scale = [factor](__m128i x, __m128i y) {
    return _mm_mulhi_epu16(_mm_packs_epi32(_mm_srai_epi32(x, 16), _mm_srai_epi32(y, 16)), factor);
  };
  for (uint32_t g = 0; g < groups; ++g) {
    a = advance(a);
    b = advance(b);
    c = advance(c);
    d = advance(d);
    const __m128i low = scale(a, b);
    const __m128i high = scale(c, d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + kDitherLanes * g),
                     _mm_packus_epi16(low, high));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 8), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 12), d);
}
#endif

}  // namespace
}  // namespace quillon
