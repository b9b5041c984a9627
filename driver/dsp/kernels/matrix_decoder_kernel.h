// The Pro Logic II matrix engine's frame path and steering, written once over a four-lane
// type and instantiated by each instruction set's kernel file with that set's flags. Lanes
// hold the four control signals (left, right, sum, difference) or four coefficients; the
// coefficient targets use the widest vector of the set. Every lane goes through the same IEEE
// operations in the same order in every set (no contraction; rounding to nearest by
// instruction where the set has one, by adding 1.5 x 2^23 where not, which is the same), so
// all sets agree bit for bit. Internal linkage: no set's compiled copy can stand in for
// another's.
//
// The steering recursion (envelope -> logarithm -> dominance -> smoothing -> exponential ->
// weight -> envelope) is kept short; what does not feed the next frame hangs off it:
// - the envelope is carried as e + eps (the logarithm's offset), and k |y| is formed from the
//   control filters before the weight arrives: e' = (k|y| + eps k) + (1 - k) e' - k|y| w;
// - the logarithms are one exponent read and a degree-2 polynomial in Estrin form whose
//   constants carry the final scale (0.795683 x 128 / 4); only their differences are used,
//   so the constant term cancels and the exponents are subtracted as integers;
// - the smoothing is carried in the exponential's own argument t = 16 x - 1/2 (one affine
//   map of s per lane), so the dominance map's constants carry A, the weight's slope and the
//   offset, and the new argument is B t + m;
// - the exponential splits t by rounding to nearest, and its polynomial is the definition's,
//   re-centred on the rounding interval and scaled by the power of two first, in Estrin form;
// - the coefficient targets, x5, p1, p2 and the back spread feed no later steering: the
//   targets are formed one frame late, beside the next steering, and the coefficients take
//   them whole (the definition's c + (T - c), equal to T whenever T - c is exact).
// The definition rounds differently, so outputs differ from it by rounding that the loop
// integrates (see MatchesTheDefinitionWithinTolerance).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "driver/dsp/matrix_decoder_engine.h"

namespace quillon::matrix {
namespace {

// Four plain floats or ints: the scalar set's lane type, one value at a time.
template <class T>
struct Plain4 {
  T v[4];
};
using P4 = Plain4<float>;
using PI4 = Plain4<int32_t>;

#define QUILLON_PLAIN_BINARY(OP, T)                                                       \
  inline Plain4<T> operator OP(Plain4<T> a, Plain4<T> b) noexcept {                      \
    return {{T(a.v[0] OP b.v[0]), T(a.v[1] OP b.v[1]), T(a.v[2] OP b.v[2]),               \
             T(a.v[3] OP b.v[3])}};                                                       \
  }                                                                                       \
  inline Plain4<T> operator OP(Plain4<T> a, T b) noexcept { return a OP Plain4<T>{{b, b, b, b}}; } \
  inline Plain4<T> operator OP(T a, Plain4<T> b) noexcept { return Plain4<T>{{a, a, a, a}} OP b; }
QUILLON_PLAIN_BINARY(+, float)
QUILLON_PLAIN_BINARY(-, float)
QUILLON_PLAIN_BINARY(*, float)
QUILLON_PLAIN_BINARY(+, int32_t)
QUILLON_PLAIN_BINARY(-, int32_t)
QUILLON_PLAIN_BINARY(&, int32_t)
QUILLON_PLAIN_BINARY(|, int32_t)
QUILLON_PLAIN_BINARY(^, int32_t)
#undef QUILLON_PLAIN_BINARY

#define QUILLON_PLAIN_COMPARE(OP)                                                         \
  inline PI4 operator OP(P4 a, P4 b) noexcept {                                           \
    return {{a.v[0] OP b.v[0] ? -1 : 0, a.v[1] OP b.v[1] ? -1 : 0, a.v[2] OP b.v[2] ? -1 : 0, \
             a.v[3] OP b.v[3] ? -1 : 0}};                                                 \
  }                                                                                       \
  inline PI4 operator OP(P4 a, float b) noexcept { return a OP P4{{b, b, b, b}}; }
QUILLON_PLAIN_COMPARE(<)
QUILLON_PLAIN_COMPARE(>)
#undef QUILLON_PLAIN_COMPARE

inline P4 operator-(P4 a) noexcept { return {{-a.v[0], -a.v[1], -a.v[2], -a.v[3]}}; }
inline PI4 operator<<(PI4 a, int n) noexcept {
  PI4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = int32_t(uint32_t(a.v[i]) << n);
  return r;
}
inline PI4 operator>>(PI4 a, int n) noexcept {
  PI4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = int32_t(uint32_t(a.v[i]) >> n);
  return r;
}

// The vector sets' lane types.
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));
using F2 = float __attribute__((vector_size(8)));
using F8 = float __attribute__((vector_size(32)));
using F16 = float __attribute__((vector_size(64)));

// What the kernel needs of a lane type, for both kinds.
template <class V>
struct Lanes;

template <>
struct Lanes<P4> {
  using M = PI4;
  [[gnu::always_inline]] static P4 splat(float x) noexcept { return {{x, x, x, x}}; }
  [[gnu::always_inline]] static P4 make(float a, float b, float c, float d) noexcept { return {{a, b, c, d}}; }
  [[gnu::always_inline]] static float lane(P4 x, int i) noexcept { return x.v[i]; }
  [[gnu::always_inline]] static P4 load(const float* p) noexcept {
    P4 r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  [[gnu::always_inline]] static void store(float* p, P4 x) noexcept { std::memcpy(p, x.v, sizeof x.v); }
  [[gnu::always_inline]] static P4 select(PI4 m, P4 a, P4 b) noexcept {
    return {{m.v[0] ? a.v[0] : b.v[0], m.v[1] ? a.v[1] : b.v[1], m.v[2] ? a.v[2] : b.v[2],
             m.v[3] ? a.v[3] : b.v[3]}};
  }
  [[gnu::always_inline]] static PI4 bits(P4 x) noexcept {
    PI4 r;
    std::memcpy(r.v, x.v, sizeof r.v);
    return r;
  }
  [[gnu::always_inline]] static P4 fromBits(PI4 x) noexcept {
    P4 r;
    std::memcpy(r.v, x.v, sizeof r.v);
    return r;
  }
  [[gnu::always_inline]] static P4 toFloat(PI4 x) noexcept {
    return {{float(x.v[0]), float(x.v[1]), float(x.v[2]), float(x.v[3])}};
  }
  // {a0, a0, a2, a2} and {a1, a1, a3, a3}.
  [[gnu::always_inline]] static P4 pairTwice(const float* p) noexcept { return {{p[0], p[1], p[0], p[1]}}; }
  // {a0, a2, a1, x} and {a2, a3, a0, a1}.
  [[gnu::always_inline]] static P4 frontSlots(P4 a, float x) noexcept { return {{a.v[0], a.v[2], a.v[1], x}}; }
  [[gnu::always_inline]] static P4 backSlots(P4 a) noexcept { return {{a.v[2], a.v[3], a.v[0], a.v[1]}}; }
  [[gnu::always_inline]] static P4 evenPairs(P4 a) noexcept { return {{a.v[0], a.v[0], a.v[2], a.v[2]}}; }
  [[gnu::always_inline]] static PI4 evenPairs(PI4 a) noexcept { return {{a.v[0], a.v[0], a.v[2], a.v[2]}}; }
  [[gnu::always_inline]] static PI4 oddPairs(PI4 a) noexcept { return {{a.v[1], a.v[1], a.v[3], a.v[3]}}; }
  // g = t - round(t) and 2^(round(t) + 1), for |t| < 2^22 (t + kRound keeps round(t) + 128 in
  // its low bits).
  [[gnu::always_inline]] static void roundParts(P4 t, P4& g, P4& scale) noexcept;
  // {a0, a1, a0, a0} and {a0, a0, a1, a1}.
  [[gnu::always_inline]] static P4 pairs0100(P4 a) noexcept { return {{a.v[0], a.v[1], a.v[0], a.v[0]}}; }
  [[gnu::always_inline]] static P4 pairs0011(P4 a) noexcept { return {{a.v[0], a.v[0], a.v[1], a.v[1]}}; }
  [[gnu::always_inline]] static P4 oddPairs(P4 a) noexcept { return {{a.v[1], a.v[1], a.v[3], a.v[3]}}; }
  // {a0, a2, b0, b2} and {a1, a3, b1, b3}.
  [[gnu::always_inline]] static P4 evens(P4 a, P4 b) noexcept { return {{a.v[0], a.v[2], b.v[0], b.v[2]}}; }
  [[gnu::always_inline]] static P4 odds(P4 a, P4 b) noexcept { return {{a.v[1], a.v[3], b.v[1], b.v[3]}}; }
};

template <>
struct Lanes<F4> {
  using M = I4;
  [[gnu::always_inline]] static F4 splat(float x) noexcept { return F4{x, x, x, x}; }
  [[gnu::always_inline]] static F4 make(float a, float b, float c, float d) noexcept { return F4{a, b, c, d}; }
  [[gnu::always_inline]] static float lane(F4 x, int i) noexcept { return x[i]; }
  [[gnu::always_inline]] static F4 load(const float* p) noexcept {
    F4 r;
    std::memcpy(&r, p, sizeof r);
    return r;
  }
  [[gnu::always_inline]] static void store(float* p, F4 x) noexcept { std::memcpy(p, &x, sizeof x); }
  [[gnu::always_inline]] static F4 select(I4 m, F4 a, F4 b) noexcept {
    return m ? a : b;
  }
  [[gnu::always_inline]] static I4 bits(F4 x) noexcept { return reinterpret_cast<I4>(x); }
  [[gnu::always_inline]] static F4 fromBits(I4 x) noexcept { return reinterpret_cast<F4>(x); }
  [[gnu::always_inline]] static F4 toFloat(I4 x) noexcept { return __builtin_convertvector(x, F4); }
  [[gnu::always_inline]] static F4 pairTwice(const float* p) noexcept {
    F2 t;
    std::memcpy(&t, p, sizeof t);
    return __builtin_shufflevector(t, t, 0, 1, 0, 1);
  }
  [[gnu::always_inline]] static F4 frontSlots(F4 a, float x) noexcept {
    F4 r = __builtin_shufflevector(a, a, 0, 2, 1, 3);
    r[3] = x;
    return r;
  }
  [[gnu::always_inline]] static F4 backSlots(F4 a) noexcept { return __builtin_shufflevector(a, a, 2, 3, 0, 1); }
  [[gnu::always_inline]] static F4 evenPairs(F4 a) noexcept { return __builtin_shufflevector(a, a, 0, 0, 2, 2); }
  [[gnu::always_inline]] static I4 evenPairs(I4 a) noexcept { return __builtin_shufflevector(a, a, 0, 0, 2, 2); }
  [[gnu::always_inline]] static I4 oddPairs(I4 a) noexcept { return __builtin_shufflevector(a, a, 1, 1, 3, 3); }
  [[gnu::always_inline]] static void roundParts(F4 t, F4& g, F4& scale) noexcept;
  [[gnu::always_inline]] static F4 pairs0100(F4 a) noexcept { return __builtin_shufflevector(a, a, 0, 1, 0, 0); }
  [[gnu::always_inline]] static F4 pairs0011(F4 a) noexcept { return __builtin_shufflevector(a, a, 0, 0, 1, 1); }
  [[gnu::always_inline]] static F4 oddPairs(F4 a) noexcept { return __builtin_shufflevector(a, a, 1, 1, 3, 3); }
  [[gnu::always_inline]] static F4 evens(F4 a, F4 b) noexcept { return __builtin_shufflevector(a, b, 0, 2, 4, 6); }
  [[gnu::always_inline]] static F4 odds(F4 a, F4 b) noexcept { return __builtin_shufflevector(a, b, 1, 3, 5, 7); }
};

// Logical shifts on the vector sets' ints (the values shifted right are never negative).
[[gnu::always_inline]] inline I4 shiftRight(I4 x, int n) noexcept {
  return reinterpret_cast<I4>(reinterpret_cast<U4>(x) >> n);
}
[[gnu::always_inline]] inline PI4 shiftRight(PI4 x, int n) noexcept { return x >> n; }
[[gnu::always_inline]] inline I4 shiftLeft(I4 x, int n) noexcept {
  return reinterpret_cast<I4>(reinterpret_cast<U4>(x) << n);
}
[[gnu::always_inline]] inline PI4 shiftLeft(PI4 x, int n) noexcept { return x << n; }

template <class V>
[[gnu::always_inline]] inline V sat(V x) noexcept {
  using L = Lanes<V>;
  const V floored = L::select(x < -1.0f, L::splat(-1.0f), x);
  return L::select(x > 1.0f, L::splat(kDecoderSatMax), floored);
}

template <class V>
[[gnu::always_inline]] inline V absV(V x) noexcept {
  using L = Lanes<V>;
  return L::fromBits(L::bits(x) & int32_t(0x7FFFFFFF));
}

[[gnu::always_inline]] inline float satScalar(float x) noexcept { return decoderSat(x); }

// The saturation on a wider vector of the set's own (the targets' type).
template <class W>
[[gnu::always_inline]] inline W satWide(W x) noexcept {
  if constexpr (sizeof(W) == sizeof(P4) && !__is_same(W, F4)) {
    return sat(x);
  } else {
    const W floored = x < -1.0f ? W{} - 1.0f : x;
    return x > 1.0f ? W{} + kDecoderSatMax : floored;
  }
}

// Balance table, by balance step k.
constexpr float kBalanceW[7] = {0.8125f, 0.875f, 0.9375f, 0.999969f, 0.9375f, 0.875f, 0.8125f};
constexpr float kBalanceV[7] = {-0.1875f, -0.125f, -0.0625f, 0.0f, 0.0625f, 0.125f, 0.1875f};

// The logarithm: 0.795683 x 128 x fastLog2(x) = K (p(m) / 4 + (E - 126) / 16) for x = m 2^(E-126)
// with m in [0.5, 1), as logC0 + logS E + logC1 m + logC2 m^2.
constexpr double kLogScale = 0.795683 * 128.0;
constexpr float kLogC2 = float(kLogScale * -0.3309498131275177 / 4);
constexpr float kLogC1 = float(kLogScale * 0.996424674987793 / 4);
constexpr float kLogC0 = float(kLogScale * (-0.6654748916625977 / 4 - 126.0 / 16));
constexpr float kLogS = float(kLogScale / 16);

// The exponential's argument t = 16 x - 1/2 rounds to nearest by adding and taking away
// kRound; the low bits of t + kRound then hold round(t) + 128, the biased exponent of
// 2^(round(t) + 1). The definition's q(f), f = g - 1/2 for g = t - round(t) in [-1/2, 1/2]:
constexpr float kRound = 12582912.0f + 128.0f;
constexpr double kExpA = 0.17157289385795593, kExpB = 0.6715729236602783,
                 kExpC = 0.9999690055847168;
constexpr float kExpQ2 = float(kExpA);
constexpr float kExpQ1 = float(kExpB - kExpA);
constexpr float kExpQ0 = float(kExpC - 0.5 * kExpB + 0.25 * kExpA);

[[gnu::always_inline]] inline void Lanes<P4>::roundParts(P4 t, P4& g, P4& scale) noexcept {
  const P4 u = t + kRound;
  g = t - (u - kRound);
  scale = fromBits(shiftLeft(bits(u), 23));
}

[[gnu::always_inline]] inline void Lanes<F4>::roundParts(F4 t, F4& g, F4& scale) noexcept {
#if defined(__SSE4_1__)
  const F4 r = reinterpret_cast<F4>(
      _mm_round_ps(reinterpret_cast<__m128>(t), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  g = t - r;
  scale = fromBits(shiftLeft(__builtin_convertvector(r, I4) + 128, 23));
#else
  const F4 u = t + kRound;
  g = t - (u - kRound);
  scale = fromBits(shiftLeft(bits(u), 23));
#endif
}

// 2^(t + 1/2) for -17 < t < 0. The rounding is to nearest, ties to even, in every set.
template <class V>
[[gnu::always_inline]] inline V exp2Shifted(V t) noexcept {
  using L = Lanes<V>;
  V g, scale;
  L::roundParts(t, g, scale);
  const V g2 = g * g;
  return (kExpQ0 * scale + g * (kExpQ1 * scale)) + g2 * (kExpQ2 * scale);
}

// The surround and back rows' scales, rounded to f32.
constexpr float kSurroundScale = float(0.81752303794365);
constexpr float kBackScale = float(0.74989420933246);

// Per-lane constants of one configuration, formed once per call.
template <class V>
struct SteerConstants {
  // Envelope.
  float k, epsK;
  V keep;
  // Dominance map into the smoothed argument: lanes carry +3.8 and -3.8 times A.
  V inSlope, outSlope, offset, outPos, outNeg, clampHigh, clampLow;
  V smoothB;
  // Argument back to s: s = (t - tRest) sScale.
  V tRest, sScale;
  V stage1[5], stage2[5];
  // The basis vectors of the table set, each padded to sixteen lanes.
  alignas(64) float basis[7][16];
  bool balance;
  float bw, bv;
};

// s as the definition maps it (before the final saturation, which never applies).
inline double dominanceOf(double z) noexcept {
  if (z < -1.0) z = -1.0;
  if (z > double(kDecoderSatMax)) z = kDecoderSatMax;
  const double az = z < 0 ? -z : z;
  if (az < double(0.240714f)) return z * double(2.871432f);
  return z > 0 ? z * double(0.406707f) + double(0.593293f) : z * double(0.406707f) - double(0.593293f);
}

template <class V>
SteerConstants<V> steerConstants(const MatrixEngineConfig& cfg) noexcept {
  using L = Lanes<V>;
  const MatrixRateConstants& rc = *cfg.rate;
  SteerConstants<V> c;
  c.k = rc.envelope;
  c.keep = L::splat(rc.envelopeKeep);
  c.epsK = float(1.5556349182e-05 * (1.0 - double(rc.envelopeKeep)));
  // t = 16 (-0.24 -/+ (-0.2375 s)) - 1/2 = tRest + slope s, slope = +3.8, -3.8, +3.8, -3.8.
  const double tRest = 16.0 * -0.24 - 0.5;
  const double slope[4] = {3.8, -3.8, 3.8, -3.8};
  const double a = rc.smoothA, b = rc.smoothB;
  const double rest = tRest * (1.0 - b);
  auto lanes = [](auto f) { return L::make(float(f(0)), float(f(1)), float(f(2)), float(f(3))); };
  c.inSlope = lanes([&](int i) { return slope[i] * a * double(2.871432f); });
  c.outSlope = lanes([&](int i) { return slope[i] * a * double(0.406707f); });
  c.offset = L::splat(float(rest));
  c.outPos = lanes([&](int i) { return rest + slope[i] * a * double(0.593293f); });
  c.outNeg = lanes([&](int i) { return rest - slope[i] * a * double(0.593293f); });
  c.clampHigh = lanes([&](int i) { return rest + slope[i] * a * dominanceOf(kDecoderSatMax); });
  c.clampLow = lanes([&](int i) { return rest + slope[i] * a * dominanceOf(-1.0); });
  c.smoothB = L::splat(float(b));
  c.tRest = L::splat(float(tRest));
  c.sScale = lanes([&](int i) { return 1.0 / slope[i]; });
  for (int i = 0; i < 5; ++i) {
    c.stage1[i] = L::splat(rc.stage1[i]);
    c.stage2[i] = L::splat(rc.stage2[i]);
  }
  c.balance = cfg.balanceStep != 3;
  c.bw = kBalanceW[cfg.balanceStep];
  c.bv = kBalanceV[cfg.balanceStep];
  const MatrixBasis& basis = matrixBasis(cfg.tableSet);
  for (int v = 0; v < 7; ++v) {
    for (int j = 0; j < 16; ++j) c.basis[v][j] = j < 12 ? basis[v][j] : 0.0f;
  }
  return c;
}

// A biquad stage on the left and right channels side by side (lanes 0 and 1; lanes 2 and 3
// carry zeros).
template <class V>
struct BiquadPair {
  V x1, x2, y1, y2;
  [[gnu::always_inline]] V run(const V* c, V x) noexcept {
    const V y = sat(c[2] * x + c[3] * x1 + c[4] * x2 - c[0] * y1 - c[1] * y2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The carried state in locals, so the per-frame loop keeps it in registers.
template <class V>
struct Carried {
  float gainL, gainR;
  int32_t hold;
  BiquadPair<V> stage1, stage2;
  V e;  // envelopes + eps
  V w;  // w1 ... w4
  V t;  // smoothed arguments
  V c0, c1, c2;
  bool targetsDue;
  float x5, p1, p2;
  V shelfX, shelfY;
  int pos;

  [[gnu::always_inline]] void load(const MatrixEngineState& s) noexcept {
    using L = Lanes<V>;
    gainL = s.gainL;
    gainR = s.gainR;
    hold = s.holdCounter;
    auto pair = [](const std::array<MatrixBiquadState, 2>& st) {
      return BiquadPair<V>{L::make(st[0].x1, st[1].x1, 0.0f, 0.0f),
                           L::make(st[0].x2, st[1].x2, 0.0f, 0.0f),
                           L::make(st[0].y1, st[1].y1, 0.0f, 0.0f),
                           L::make(st[0].y2, st[1].y2, 0.0f, 0.0f)};
    };
    stage1 = pair(s.stage1);
    stage2 = pair(s.stage2);
    e = L::load(s.e.data());
    w = L::load(&s.w[1]);
    t = L::load(s.t.data());
    c0 = L::load(&s.c[0]);
    c1 = L::load(&s.c[4]);
    c2 = L::load(&s.c[8]);
    targetsDue = s.targetsDue != 0;
    x5 = s.x5;
    p1 = s.p1;
    p2 = s.p2;
    shelfX = L::make(s.shelf[0].x1, s.shelf[1].x1, s.shelf[2].x1, s.shelf[3].x1);
    shelfY = L::make(s.shelf[0].y1, s.shelf[1].y1, s.shelf[2].y1, s.shelf[3].y1);
    pos = s.ringPos;
  }

  [[gnu::always_inline]] void store(MatrixEngineState& s) const noexcept {
    using L = Lanes<V>;
    s.gainL = gainL;
    s.gainR = gainR;
    s.holdCounter = hold;
    auto unpair = [](const BiquadPair<V>& p, std::array<MatrixBiquadState, 2>& st) {
      for (int i = 0; i < 2; ++i) {
        st[i] = {L::lane(p.x1, i), L::lane(p.x2, i), L::lane(p.y1, i), L::lane(p.y2, i)};
      }
    };
    unpair(stage1, s.stage1);
    unpair(stage2, s.stage2);
    L::store(s.e.data(), e);
    L::store(&s.w[1], w);
    L::store(s.t.data(), t);
    L::store(&s.c[0], c0);
    L::store(&s.c[4], c1);
    L::store(&s.c[8], c2);
    s.targetsDue = targetsDue ? 1 : 0;
    s.x5 = x5;
    s.p1 = p1;
    s.p2 = p2;
    for (int i = 0; i < 4; ++i) s.shelf[i] = {L::lane(shelfX, i), L::lane(shelfY, i)};
    s.ringPos = int16_t(pos);
  }
};

// One frame of automatic balance, from that frame's s1 and s2.
[[gnu::always_inline]] inline void stepBalance(float& gainL, float& gainR, int32_t& hold, float s1, float s2,
                        const MatrixRateConstants& rc) noexcept {
  const float step = rc.balanceStep;
  if (s2 < 0.87515f) {
    if (hold == 0) {
      if (gainL > gainR) {
        gainL -= step;
        gainR += step;
      } else if (gainR > gainL) {
        gainR -= step;
        gainL += step;
      }
    } else {
      --hold;
    }
  } else if (s1 > 0.00084f && gainL > 0.54657686f) {
    gainL -= step;
    gainR += step;
    hold = rc.hold;
  } else if (s1 < -0.00084f && gainR > 0.54657686f) {
    gainL += step;
    gainR -= step;
    hold = rc.hold;
  } else {
    hold = rc.hold;
  }
}

// The input side of a frame: gain, balance, control filters and the envelopes (which take
// the weights of the previous steering). Returns the pair after gain and balance.
template <class V>
[[gnu::always_inline]] inline void controlPath(Carried<V>& r, const SteerConstants<V>& k,
                                              const float* frame, float& xL, float& xR) noexcept {
  using L = Lanes<V>;
  xL = satScalar(r.gainL * frame[0]);
  xR = satScalar(r.gainR * frame[1]);
  if (k.balance) {
    const float left = satScalar(k.bw * xL + k.bv * xR);
    const float right = satScalar(k.bw * xR + k.bv * xL);
    xL = left;
    xR = right;
  }
  const V y = r.stage2.run(k.stage2, r.stage1.run(k.stage1, L::make(xL, xR, 0.0f, 0.0f)));
  // Left, right, 0.5 yL + 0.5 yR and -0.5 yL + 0.5 yR (every value within -1 ... 1).
  const V control = L::pairs0100(y) * L::make(1.0f, 1.0f, 0.5f, -0.5f) +
                    L::pairs0011(y) * L::make(0.0f, 0.0f, 0.5f, 0.5f);
  // |y - y w| = |y| (1 - w) for 0 < w < 1.
  const V ky = absV(k.k * control);
  // The weight arrives last: one product and one subtraction after it.
  r.e = ((ky + k.epsK) + k.keep * r.e) - ky * r.w;
}

// The recursion's steering step: envelopes to new smoothed arguments and weights.
template <class V>
[[gnu::always_inline]] inline void steerRecursion(Carried<V>& r, const SteerConstants<V>& k) noexcept {
  using L = Lanes<V>;
  // The differences of the logarithms, in which their constant term cancels: mantissa
  // polynomials and exponents apart.
  const auto bits = L::bits(r.e);
  const auto exponent = shiftRight(bits, 23);
  const V m = L::fromBits((bits & int32_t(0x007FFFFF)) | int32_t(126 << 23));
  const V p = kLogC2 * (m * m) + kLogC1 * m;
  const V z = (L::evenPairs(p) - L::oddPairs(p)) +
              kLogS * L::toFloat(L::evenPairs(exponent) - L::oddPairs(exponent));
  const V inner = z * k.inSlope + k.offset;
  const V outer = z * k.outSlope + L::select(z < 0.0f, k.outNeg, k.outPos);
  V mapped = L::select(absV(z) < 0.240714f, inner, outer);
  const auto high = z > kDecoderSatMax;
  const auto clamped = high | (z < -1.0f);
  mapped = L::select(clamped, L::select(high, k.clampHigh, k.clampLow), mapped);
  r.t = k.smoothB * r.t + mapped;
  r.w = exp2Shifted(r.t);
}

// The matrix on the look-ahead pair with the coefficients in use, which then take their
// increments; then the shelves.
template <class V>
[[gnu::always_inline]] inline void matrixOutputs(Carried<V>& r, const MatrixEngineConfig& cfg, MatrixEngineState& s,
                          float xL, float xR, float* frame) noexcept {
  using L = Lanes<V>;
  const MatrixRateConstants& rc = *cfg.rate;
  constexpr int kMask = MatrixEngineState::kRingSize - 1;
  const int lookAhead = int(rc.lookAhead);
  float* ring = s.ring.data();
  // The position and the look-ahead are even, so a frame's pair lies side by side.
  float* in = ring + ((r.pos + lookAhead) & kMask);
  in[0] = xL;
  in[1] = xR;
  const V pair = L::pairTwice(ring + r.pos);
  r.pos = (r.pos + 2) & kMask;
  const V a = r.c0 * pair, b = r.c1 * pair, c = r.c2 * pair;
  const V rows = L::evens(a, b) + L::odds(a, b);  // left, centre, right, i
  const V fronts = sat(2.0f * rows);
  float h = L::lane(c, 0) + L::lane(c, 1);
  if (cfg.invertRightSurround) h = -h;
  const float i = L::lane(rows, 3);
  V surround = L::make(i, h, i, h) * L::make(kSurroundScale, kSurroundScale, kBackScale, kBackScale);
  if (r.x5 > 0.0f) surround = surround * L::make(r.p1, r.p1, r.p2, r.p2);
  surround = sat(2.0f * surround);


  if (cfg.surroundShelf && !cfg.param3Flag) {
    const V y = sat(rc.shelf[1] * surround + rc.shelf[2] * r.shelfX - rc.shelf[0] * r.shelfY);
    r.shelfX = surround;
    r.shelfY = y;
    surround = y;
  }
  // The decoder gain is 1.0. Slots: left, right, centre, (slot 3 as it was), left back, right
  // back, left surround, right surround.
  static_assert(MatrixSlots::kCentre == 2 && MatrixSlots::kLeftBack == 4 &&
                MatrixSlots::kLeftSurround == 6);
  L::store(frame, L::frontSlots(fronts, frame[MatrixSlots::kLowFrequency]));
  L::store(frame + 4, L::backSlots(surround));
}

// The targets' adjustments for the width and shift settings; w3 as scaled for the targets.
inline void adjustTargets(float* t, float w3, const MatrixEngineConfig& cfg) noexcept {
  const uint32_t b = cfg.param2Value;
  const float g = cfg.shiftGain;
  if (b <= 3) {
    t[6] = satScalar(0.94155973f * t[0] - 0.87166834f * t[2] + t[6]);
    t[7] = g * t[7];
    t[8] = g * t[8];
    t[9] = satScalar(0.94155973f * t[5] - 0.87166834f * t[3] + t[9]);
  }
  const float spread = (w3 - 0.0696137f) * 0.27124056f * cfg.spreadGain;
  t[0] = satScalar(t[0] + spread);
  t[1] = satScalar(t[1] + spread);
  t[4] = satScalar(t[4] + spread);
  t[5] = satScalar(t[5] + spread);
  t[2] = satScalar(cfg.centreScale * t[2]);
  t[3] = satScalar(cfg.centreScale * t[3]);
  if (b <= 3) {
    t[0] = g * g * t[0];
    t[1] = g * t[1];
    t[2] = (2.0f - g) * g * t[2];
    t[3] = (2.0f - g) * g * t[3];
    t[4] = g * t[4];
    t[5] = g * g * t[5];
  } else if (b >= 11) {
    t[0] = satScalar(t[0] + g * t[6] / 3.0f);
    t[1] = satScalar(t[1] + g * t[7] / 3.0f);
    t[4] = satScalar(t[4] + g * t[8] / 3.0f);
    t[5] = satScalar(t[5] + g * t[9] / 3.0f);
    const float fade = 1.0f - g * g;
    for (int j = 6; j < 10; ++j) t[j] = fade * t[j];
  }
}

// What the steering derives from s1 and s2 for the next frame's outputs and input: x5, p1,
// p2 and the automatic balance. Writes s1 and s2 for diagnostics.
template <class V>
[[gnu::always_inline]] inline void steerScalars(Carried<V>& r, const SteerConstants<V>& k,
                                               const MatrixEngineConfig& cfg,
                                               MatrixEngineState& s) noexcept {
  using L = Lanes<V>;
  const V sv = (r.t - k.tRest) * k.sScale;
  const float s1 = L::lane(sv, 0), s2 = L::lane(sv, 2);
  float x5 = 0.0f;
  if (s2 < 0.0f) {
    const float x = -s2 - (0.75f * s1 < 0.0f ? -(0.75f * s1) : 0.75f * s1);
    x5 = x > 0.0f ? x : 0.0f;
  }
  r.x5 = x5;
  r.p1 = r.p2 = 1.0f;  // their value at x5 = 0
  if (x5 > 0.0f) {
    const double x5d = x5;
    r.p1 = float(1.0 - 0.87511008700272 * x5d + 0.27321725755621 * x5d * x5d);
    r.p2 = float(1.0 + 0.22914840541369 * x5d + 0.02977700638048 * x5d * x5d);
  }
  s.s1 = s1;
  s.s2 = s2;
  if (cfg.autoBalance) stepBalance(r.gainL, r.gainR, r.hold, s1, s2, *cfg.rate);
  r.targetsDue = true;
}

// The coefficient targets of a steering (its w1 ... w4 and t), which the coefficients take
// after the next frame's outputs: the definition's c + (T - c), which is T whenever T - c is
// exact (T within c/2 ... 2c), as it is from frame to frame. Formed one frame late, beside
// the next steering instead of after it. Writes the scaled w5 and w6 for diagnostics.
template <class V, class W>
[[gnu::always_inline]] inline void takeTargets(Carried<V>& r, const SteerConstants<V>& k,
                                              const MatrixEngineConfig& cfg, MatrixEngineState& s,
                                              V weights, V t) noexcept {
  using L = Lanes<V>;
  if (!r.targetsDue) return;
  r.targetsDue = false;
  const V sv = (t - k.tRest) * k.sScale;
  const float s1 = L::lane(sv, 0), s2 = L::lane(sv, 2);

  float v = 0.79f * s2;
  if (cfg.param5Flag) v = -v;
  const float m1 = 0.7255f * (v > -s1 ? v : -s1);
  const float m2 = 0.7255f * (v > s1 ? v : s1);
  const float q1 = 0.0f < m1 ? 0.0f : m1;
  const float q2 = 0.0f < m2 ? 0.0f : m2;
  // Arguments of the spread exponential, in its t = 16 x - 1/2.
  const float a1 = q1 * -0.15415f * 2.0f - 0.15415f;
  const float a2 = q2 * -0.15415f * 2.0f - 0.15415f;
  const V spread = exp2Shifted(L::make(16.0f * a1 - 0.5f, 16.0f * a2 - 0.5f, -4.0f, -4.0f));
  constexpr float kSpreadBase = float(0.1798371156511683);
  float w5 = (L::lane(spread, 0) - kSpreadBase) * 1.21927f;
  float w6 = (L::lane(spread, 1) - kSpreadBase) * 1.21927f;
  if (cfg.param3Flag) w5 = w6 = 0.0f;

  // Scaled weights for the targets; the control path keeps the unscaled w1 ... w4.
  const uint32_t b = cfg.param2Value;
  const float g = cfg.shiftGain;
  float w1 = L::lane(weights, 0), w2 = L::lane(weights, 1), w3 = L::lane(weights, 2),
        w4 = L::lane(weights, 3);
  if (b <= 3) {
    w3 = g * g * w3;
    w4 = g * g * w4;
    w5 = g * w5;
    w6 = g * w6;
  } else if (b >= 11) {
    w4 = (1.0f - g) * w4;
    w5 = (1.0f - g) * w5;
    w6 = (1.0f - g) * w6;
  }

  // The targets in vectors of W, as wide as the set has: the same arithmetic per lane.
  auto loadW = [](const float* p) __attribute__((always_inline)) {
    W x;
    std::memcpy(&x, p, sizeof x);
    return x;
  };
  constexpr int kStep = int(sizeof(W) / sizeof(float));
  constexpr int kParts = (12 + kStep - 1) / kStep;
  W x[kParts];
  for (int i = 0; i < kParts; ++i) {
    const int j = i * kStep;
    x[i] = satWide(loadW(&k.basis[0][j]) + w1 * loadW(&k.basis[1][j]) +
                   w2 * loadW(&k.basis[2][j]) + w3 * loadW(&k.basis[3][j]) +
                   w4 * loadW(&k.basis[4][j]) + w5 * loadW(&k.basis[5][j]) +
                   w6 * loadW(&k.basis[6][j]));
  }
  if (cfg.param1Index != 0 || b <= 3 || b >= 11) {
    alignas(64) float tt[16];
    std::memcpy(tt, x, sizeof x);
    adjustTargets(tt, w3, cfg);
    std::memcpy(x, tt, sizeof x);
  }
  // The three groups of four coefficients, taken from the wide vectors in registers.
  if constexpr (kStep == 4) {
    r.c0 = x[0];
    r.c1 = x[1];
    r.c2 = x[2];
  } else if constexpr (kStep == 8) {
    r.c0 = __builtin_shufflevector(x[0], x[0], 0, 1, 2, 3);
    r.c1 = __builtin_shufflevector(x[0], x[0], 4, 5, 6, 7);
    r.c2 = __builtin_shufflevector(x[1], x[1], 0, 1, 2, 3);
  } else {
    r.c0 = __builtin_shufflevector(x[0], x[0], 0, 1, 2, 3);
    r.c1 = __builtin_shufflevector(x[0], x[0], 4, 5, 6, 7);
    r.c2 = __builtin_shufflevector(x[0], x[0], 8, 9, 10, 11);
  }
  s.w[5] = w5;
  s.w[6] = w6;
}

// The kernel entries.

template <class V, class W>
void decoderFrame(MatrixEngineState& s, const MatrixEngineConfig& cfg, float* frame) noexcept {
  const SteerConstants<V> k = steerConstants<V>(cfg);
  Carried<V> r;
  r.load(s);
  float xL, xR;
  controlPath(r, k, frame, xL, xR);
  matrixOutputs(r, cfg, s, xL, xR, frame);
  takeTargets<V, W>(r, k, cfg, s, r.w, r.t);
  r.store(s);
}

template <class V>
void decoderSteer(MatrixEngineState& s, const MatrixEngineConfig& cfg) noexcept {
  const SteerConstants<V> k = steerConstants<V>(cfg);
  Carried<V> r;
  r.load(s);
  steerRecursion(r, k);
  steerScalars(r, k, cfg, s);
  r.store(s);
}

// Frame path and steering over `count` frames of 8 values in one loop, with the same results
// as decoderFrame and decoderSteer frame by frame. The targets of each steering are formed
// after the next one has started, so that work waits on nothing and runs beside the
// recursion.
template <class V, class W>
void decoderRun(MatrixEngineState& s, const MatrixEngineConfig& cfg, float* frames,
                uint32_t count) noexcept {
  if (count == 0) return;
  const SteerConstants<V> k = steerConstants<V>(cfg);
  Carried<V> r;
  r.load(s);
  for (uint32_t n = 0; n < count; ++n) {
    float* frame = frames + 8 * size_t(n);
    float xL, xR;
    controlPath(r, k, frame, xL, xR);
    matrixOutputs(r, cfg, s, xL, xR, frame);
    const V weights = r.w, t = r.t;
    steerRecursion(r, k);
    takeTargets<V, W>(r, k, cfg, s, weights, t);
    steerScalars(r, k, cfg, s);
  }
  r.store(s);
}

// The recursion alone (control path, steering and balance), for measuring its own speed.
template <class V>
void decoderSteeringOnly(MatrixEngineState& s, const MatrixEngineConfig& cfg, const float* frames,
                         uint32_t count) noexcept {
  using L = Lanes<V>;
  const SteerConstants<V> k = steerConstants<V>(cfg);
  Carried<V> r;
  r.load(s);
  for (uint32_t n = 0; n < count; ++n) {
    float xL, xR;
    controlPath(r, k, frames + 8 * size_t(n), xL, xR);
    steerRecursion(r, k);
    if (cfg.autoBalance) {
      const V sv = (r.t - k.tRest) * k.sScale;
      stepBalance(r.gainL, r.gainR, r.hold, L::lane(sv, 0), L::lane(sv, 2), *cfg.rate);
    }
  }
  r.store(s);
}

}  // namespace
}  // namespace quillon::matrix
