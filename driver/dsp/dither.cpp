#include "driver/dsp/dither.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillon {

void DitherNoise::reseed(uint32_t seed) noexcept {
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

void DitherNoise::fill(uint8_t* indices, uint32_t count, uint32_t n) noexcept {
  uint32_t i = 0;
  for (; i < count && lane_ != 0; ++i) {
    state_[lane_] = step(state_[lane_]);
    indices[i] = scaled(state_[lane_], n);
    lane_ = (lane_ + 1) % kLanes;
  }
#if defined(__SSE2__)
  // The same lanes, four at a time.
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state_[0]));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state_[4]));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state_[8]));
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state_[12]));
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
  for (; i + kLanes <= count; i += kLanes) {
    a = advance(a);
    b = advance(b);
    c = advance(c);
    d = advance(d);
    const __m128i low = scale(a, b);
    const __m128i high = scale(c, d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + i), _mm_packus_epi16(low, high));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state_[0]), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state_[4]), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state_[8]), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state_[12]), d);
#else
  uint32_t s[kLanes];
  for (uint32_t l = 0; l < kLanes; ++l) s[l] = state_[l];
  for (; i + kLanes <= count; i += kLanes) {
    for (uint32_t l = 0; l < kLanes; ++l) {
      s[l] = step(s[l]);
      indices[i + l] = scaled(s[l], n);
    }
  }
  for (uint32_t l = 0; l < kLanes; ++l) state_[l] = s[l];
#endif
  for (; i < count; ++i) {
    state_[lane_] = step(state_[lane_]);
    indices[i] = scaled(state_[lane_], n);
    lane_ = (lane_ + 1) % kLanes;
  }
}

}  // namespace quillon
