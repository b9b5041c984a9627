// Packed 24-bit unpacking with one byte shuffle, for the kernel files of the sets that have
// it. Internal linkage: each set compiles its own copy with its own flags.
#pragma once

#include <tmmintrin.h>

#include "driver/dsp/kernels/sample_conversion_sse2.h"

namespace quillon {
namespace {

// Four samples at a time, while 18 more bytes are there to read.
inline uint32_t unpack24Ssse3(const uint8_t* in, float* out, uint32_t k, uint32_t count,
                              DitherPairs dither, float scale) noexcept {
  const __m128 vscale = _mm_set1_ps(scale);
  // Each sample's three bytes to the top of its lane; the arithmetic shift extends the sign.
  const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  for (; k + 6 <= count; k += 4, dither.index += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * k));
    storeDithered(out + k, _mm_srai_epi32(_mm_shuffle_epi8(v, spread), 8), vscale, dither);
  }
  return k;
}

}  // namespace
}  // namespace quillon
