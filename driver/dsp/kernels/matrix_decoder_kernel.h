// The Pro Logic II matrix engine's frame path and steering, written once over a four-lane
// type and instantiated by each instruction set's kernel file with that set's flags. Lanes
// hold the four control signals (left, right, sum, difference); what hangs off the recursion
// is formed with one frame per lane of the widest vector of the set. Every lane goes through
// the same IEEE operations in the same order in every set (no contraction; rounding to
// nearest by instruction where the set has one, by adding 1.5 x 2^23 where not, which is the
// same), so all sets agree bit for bit. Internal linkage: no set's compiled copy can stand in for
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
// - the coefficient targets, x5, p1, p2, the matrix and the shelves feed no later steering:
//   over a span of frames the recursion runs alone and records each steering's weights and
//   arguments, then a block pass forms the targets and outputs across the span, and the
//   coefficients take each target whole (the definition's c + (T - c), equal to T whenever
//   T - c is exact).
// The definition rounds differently, so outputs differ from it by rounding that the loop
// integrates (see MatchesTheDefinitionWithinTolerance).
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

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
QUILLON_PLAIN_BINARY(/, float)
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
  [[gnu::always_inline]] static F4 evenPairs(F4 a) noexcept { return __builtin_shufflevector(a, a, 0, 0, 2, 2); }
  [[gnu::always_inline]] static I4 evenPairs(I4 a) noexcept { return __builtin_shufflevector(a, a, 0, 0, 2, 2); }
  [[gnu::always_inline]] static I4 oddPairs(I4 a) noexcept { return __builtin_shufflevector(a, a, 1, 1, 3, 3); }
  [[gnu::always_inline]] static void roundParts(F4 t, F4& g, F4& scale) noexcept;
  [[gnu::always_inline]] static F4 pairs0100(F4 a) noexcept { return __builtin_shufflevector(a, a, 0, 1, 0, 0); }
  [[gnu::always_inline]] static F4 pairs0011(F4 a) noexcept { return __builtin_shufflevector(a, a, 0, 0, 1, 1); }
  [[gnu::always_inline]] static F4 oddPairs(F4 a) noexcept { return __builtin_shufflevector(a, a, 1, 1, 3, 3); }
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
  float c[10];  // coefficients in use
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
    std::memcpy(c, s.c.data(), sizeof c);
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
    std::memcpy(s.c.data(), c, sizeof c);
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

// The block pass: what the recursion's weights and arguments give, formed across the frames
// of a span (one frame per lane of the widest vector) once the recursion has run over it.

// Frames per span; longer calls go span by span.
constexpr uint32_t kSpan = 64;
// Room after a span's values for a whole vector of the widest set.
constexpr uint32_t kSpanRoom = kSpan + 16;

// Per-frame values of one span. Steering k's entries lie at k + 1; entry 0 holds the
// steering before the span, whose targets may still be due.
struct SpanWork {
  alignas(64) float weights[kSpan + 16][4];    // w1 ... w4 (unscaled) of each steering
  alignas(64) float arguments[kSpan + 16][4];  // its t
  // The same by quantity, one row each, padded to whole vectors.
  alignas(64) float w[4][kSpanRoom];
  alignas(64) float t0[kSpanRoom];  // the smoothed argument of w1 (carries s1)
  alignas(64) float t2[kSpanRoom];  // that of w3 (carries s2)
  alignas(64) float dL[kSpanRoom];  // the look-ahead pair of frame n
  alignas(64) float dR[kSpanRoom];
  alignas(64) float out[7][kSpanRoom];  // left, right, centre, left/right back, left/right surround
};

// Element-wise helpers on the block pass's type: the plain set's four floats or a vector.
template <class W>
[[gnu::always_inline]] inline W loadW(const float* p) noexcept {
  W x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
template <class W>
[[gnu::always_inline]] inline void storeW(float* p, W x) noexcept {
  std::memcpy(p, &x, sizeof x);
}
// x in every lane, its sign kept (x - 0 is x, also for -0, which 0 + x is not).
template <class W>
[[gnu::always_inline]] inline W splatW(float x) noexcept {
  return x - W{};
}
[[gnu::always_inline]] inline P4 pickW(PI4 m, P4 a, P4 b) noexcept {
  return Lanes<P4>::select(m, a, b);
}
template <class M, class W>
[[gnu::always_inline]] inline W pickW(M m, W a, W b) noexcept {
  return m ? a : b;
}

// The unsigned lanes of a vector type, for shifting its bits.
template <class W>
struct UnsignedLanes;
template <>
struct UnsignedLanes<F4> {
  using type = U4;
};
template <>
struct UnsignedLanes<F8> {
  using type = uint32_t __attribute__((vector_size(32)));
};
template <>
struct UnsignedLanes<F16> {
  using type = uint32_t __attribute__((vector_size(64)));
};
// 2^(r + 1) from u = t + kRound (r = round(t) lies in u's low bits).
[[gnu::always_inline]] inline P4 scaleOfRounded(P4 u) noexcept {
  return Lanes<P4>::fromBits(shiftLeft(Lanes<P4>::bits(u), 23));
}
template <class W>
[[gnu::always_inline]] inline W scaleOfRounded(W u) noexcept {
  using U = typename UnsignedLanes<W>::type;
  return reinterpret_cast<W>(reinterpret_cast<U>(u) << 23);
}

// exp2Shifted on the block pass's type, with the same rounding (to nearest, ties to even).
template <class W>
[[gnu::always_inline]] inline W exp2Wide(W t) noexcept {
  const W u = t + kRound;
  const W g = t - (u - kRound);
  const W scale = scaleOfRounded(u);
  const W g2 = g * g;
  return (kExpQ0 * scale + g * (kExpQ1 * scale)) + g2 * (kExpQ2 * scale);
}

// The back spread's gains p1, p2 (1 at x5 = 0).
[[gnu::always_inline]] inline void backSpreadGains(float x5, float& p1, float& p2) noexcept {
  p1 = p2 = 1.0f;
  if (x5 > 0.0f) {
    const double x5d = x5;
    p1 = float(1.0 - 0.87511008700272 * x5d + 0.27321725755621 * x5d * x5d);
    p2 = float(1.0 + 0.22914840541369 * x5d + 0.02977700638048 * x5d * x5d);
  }
}

// The back spread x5 and its gains p1, p2 from a steering's s1 and s2.
[[gnu::always_inline]] inline void backSpread(float s1, float s2, float& x5, float& p1,
                                              float& p2) noexcept {
  x5 = 0.0f;
  if (s2 < 0.0f) {
    const float x = -s2 - (0.75f * s1 < 0.0f ? -(0.75f * s1) : 0.75f * s1);
    x5 = x > 0.0f ? x : 0.0f;
  }
  backSpreadGains(x5, p1, p2);
}

// backSpread across frames: x5 of each lane, then p1 and p2 from it.
template <class W>
[[gnu::always_inline]] inline W backSpreadOf(W s1, W s2) noexcept {
  const W zero = W{};
  const W side = 0.75f * s1;
  const W x = -s2 - pickW(side < 0.0f, -side, side);
  return pickW(s2 < 0.0f, pickW(x > 0.0f, x, zero), zero);
}
[[gnu::always_inline]] inline void backSpreadGains(P4 x5, P4& p1, P4& p2) noexcept {
  for (int i = 0; i < 4; ++i) backSpreadGains(x5.v[i], p1.v[i], p2.v[i]);
}
// The vector types' lanes widened to f64.
template <class W>
struct DoubleLanes;
template <>
struct DoubleLanes<F4> {
  using type = double __attribute__((vector_size(32)));
};
template <>
struct DoubleLanes<F8> {
  using type = double __attribute__((vector_size(64)));
};
template <>
struct DoubleLanes<F16> {
  using type = double __attribute__((vector_size(128)));
};
template <class W>
[[gnu::always_inline]] inline void backSpreadGains(W x5, W& p1, W& p2) noexcept {
  using D = typename DoubleLanes<W>::type;
  const D x = __builtin_convertvector(x5, D);
  const W g1 = __builtin_convertvector(1.0 - 0.87511008700272 * x + 0.27321725755621 * x * x, W);
  const W g2 = __builtin_convertvector(1.0 + 0.22914840541369 * x + 0.02977700638048 * x * x, W);
  const W one = W{} + 1.0f;
  p1 = pickW(x5 > 0.0f, g1, one);
  p2 = pickW(x5 > 0.0f, g2, one);
}

// s1 and s2 from the arguments t0 and t2.
template <class V>
[[gnu::always_inline]] inline float s1Of(const SteerConstants<V>& k, float t0) noexcept {
  return (t0 - Lanes<V>::lane(k.tRest, 0)) * Lanes<V>::lane(k.sScale, 0);
}
template <class V>
[[gnu::always_inline]] inline float s2Of(const SteerConstants<V>& k, float t2) noexcept {
  return (t2 - Lanes<V>::lane(k.tRest, 2)) * Lanes<V>::lane(k.sScale, 2);
}

// {prev's last lane, cur's lanes but the last}: the values one frame earlier.
[[gnu::always_inline]] inline P4 shiftIn(P4 prev, P4 cur) noexcept {
  return {{prev.v[3], cur.v[0], cur.v[1], cur.v[2]}};
}
template <class W>
[[gnu::always_inline]] inline W shiftIn(W prev, W cur) noexcept {
  if constexpr (sizeof(W) == 16) {
    return __builtin_shufflevector(prev, cur, 3, 4, 5, 6);
  } else if constexpr (sizeof(W) == 32) {
    return __builtin_shufflevector(prev, cur, 7, 8, 9, 10, 11, 12, 13, 14);
  } else {
    return __builtin_shufflevector(prev, cur, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                   27, 28, 29, 30);
  }
}

// 1 in the first lane, 0 in the others.
alignas(64) constexpr float kFirstLane[16] = {1.0f};

// The coefficient targets of the steerings at entries 0 ... count - 1 and, from them, the
// outputs of the span's frames: frame n multiplies the look-ahead pair by the targets of
// entry n - 1 (the coefficients carried in for n = 0, and for n = 1 too while entry 0's are
// not due) and takes the back spread of entry n; the shelves follow. Writes the output planes,
// carries the coefficients on and leaves the newest target's w5 and w6 in the state.
template <class V, class W>
[[gnu::always_inline]] inline void spanBlock(Carried<V>& r, SpanWork& sw,
                                             const SteerConstants<V>& k,
                                             const MatrixEngineConfig& cfg, MatrixEngineState& s,
                                             bool due, uint32_t count) noexcept {
  using L = Lanes<V>;
  constexpr uint32_t kLanes = sizeof(W) / sizeof(float);
  const float tRest0 = L::lane(k.tRest, 0), sScale0 = L::lane(k.sScale, 0);
  const float tRest2 = L::lane(k.tRest, 2), sScale2 = L::lane(k.sScale, 2);
  const uint32_t b = cfg.param2Value;
  const float g = cfg.shiftGain;
  const bool adjust = cfg.param1Index != 0 || b <= 3 || b >= 11;
  constexpr float kSpreadBase = float(0.1798371156511683);
  const W zero = W{};
  const auto firstLane = loadW<W>(kFirstLane) > 0.5f;
  W previous[10];
  for (int j = 0; j < 10; ++j) previous[j] = splatW<W>(r.c[j]);
  uint32_t i = 0;
  for (;; i += kLanes) {
    const W s1 = (loadW<W>(&sw.t0[i]) - tRest0) * sScale0;
    const W s2 = (loadW<W>(&sw.t2[i]) - tRest2) * sScale2;
    W p1, p2;
    backSpreadGains(backSpreadOf(s1, s2), p1, p2);

    W v = 0.79f * s2;
    if (cfg.param5Flag) v = -v;
    const W m1 = 0.7255f * pickW(v > -s1, v, -s1);
    const W m2 = 0.7255f * pickW(v > s1, v, s1);
    const W q1 = pickW(m1 > 0.0f, zero, m1);
    const W q2 = pickW(m2 > 0.0f, zero, m2);
    // Arguments of the spread exponential, in its t = 16 x - 1/2.
    const W a1 = q1 * -0.15415f * 2.0f - 0.15415f;
    const W a2 = q2 * -0.15415f * 2.0f - 0.15415f;
    W w5 = (exp2Wide(16.0f * a1 - 0.5f) - kSpreadBase) * 1.21927f;
    W w6 = (exp2Wide(16.0f * a2 - 0.5f) - kSpreadBase) * 1.21927f;
    if (cfg.param3Flag) w5 = w6 = zero;

    // Scaled weights for the targets; the control path keeps the unscaled w1 ... w4.
    const W w1 = loadW<W>(&sw.w[0][i]), w2 = loadW<W>(&sw.w[1][i]);
    W w3 = loadW<W>(&sw.w[2][i]), w4 = loadW<W>(&sw.w[3][i]);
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

    W t[10];
    for (int j = 0; j < 10; ++j) {
      t[j] = satWide(k.basis[0][j] + w1 * k.basis[1][j] + w2 * k.basis[2][j] +
                     w3 * k.basis[3][j] + w4 * k.basis[4][j] + w5 * k.basis[5][j] +
                     w6 * k.basis[6][j]);
    }
    if (adjust) {
      if (b <= 3) {
        t[6] = satWide(0.94155973f * t[0] - 0.87166834f * t[2] + t[6]);
        t[7] = g * t[7];
        t[8] = g * t[8];
        t[9] = satWide(0.94155973f * t[5] - 0.87166834f * t[3] + t[9]);
      }
      const W spread = (w3 - 0.0696137f) * 0.27124056f * cfg.spreadGain;
      t[0] = satWide(t[0] + spread);
      t[1] = satWide(t[1] + spread);
      t[4] = satWide(t[4] + spread);
      t[5] = satWide(t[5] + spread);
      t[2] = satWide(cfg.centreScale * t[2]);
      t[3] = satWide(cfg.centreScale * t[3]);
      if (b <= 3) {
        t[0] = g * g * t[0];
        t[1] = g * t[1];
        t[2] = (2.0f - g) * g * t[2];
        t[3] = (2.0f - g) * g * t[3];
        t[4] = g * t[4];
        t[5] = g * g * t[5];
      } else if (b >= 11) {
        t[0] = satWide(t[0] + g * t[6] / 3.0f);
        t[1] = satWide(t[1] + g * t[7] / 3.0f);
        t[4] = satWide(t[4] + g * t[8] / 3.0f);
        t[5] = satWide(t[5] + g * t[9] / 3.0f);
        const float fade = 1.0f - g * g;
        for (int j = 6; j < 10; ++j) t[j] = fade * t[j];
      }
    }
    if (i == 0 && !due) {
      for (int j = 0; j < 10; ++j) t[j] = pickW(firstLane, previous[j], t[j]);
    }
    W c[10];
    for (int j = 0; j < 10; ++j) {
      c[j] = shiftIn(previous[j], t[j]);
      previous[j] = t[j];
    }

    const W dL = loadW<W>(&sw.dL[i]), dR = loadW<W>(&sw.dR[i]);
    storeW(&sw.out[0][i], satWide(2.0f * (c[0] * dL + c[1] * dR)));
    storeW(&sw.out[1][i], satWide(2.0f * (c[4] * dL + c[5] * dR)));
    storeW(&sw.out[2][i], satWide(2.0f * (c[2] * dL + c[3] * dR)));
    const W in = c[6] * dL + c[7] * dR;
    W h = c[8] * dL + c[9] * dR;
    if (cfg.invertRightSurround) h = -h;
    // Surround, then back: each side times its scale, times p1 or p2 (1 while x5 is 0, which
    // changes nothing).
    storeW(&sw.out[3][i], satWide(2.0f * (in * kBackScale * p2)));
    storeW(&sw.out[4][i], satWide(2.0f * (h * kBackScale * p2)));
    storeW(&sw.out[5][i], satWide(2.0f * (in * kSurroundScale * p1)));
    storeW(&sw.out[6][i], satWide(2.0f * (h * kSurroundScale * p1)));
    if (i + kLanes >= count) {
      // The coefficients of frame `count` and the newest target's w5 and w6: entry count - 1,
      // unless that is entry 0 and not due.
      alignas(64) float lanes[kLanes];
      const uint32_t last = count - 1 - i;
      for (int j = 0; j < 10; ++j) {
        storeW(lanes, t[j]);
        r.c[j] = lanes[last];
      }
      if (count > 1 || due) {
        storeW(lanes, w5);
        s.w[5] = lanes[last];
        storeW(lanes, w6);
        s.w[6] = lanes[last];
      }
      break;
    }
  }

  if (cfg.surroundShelf && !cfg.param3Flag) {
    const MatrixRateConstants& rc = *cfg.rate;
    V x1 = r.shelfX, y1 = r.shelfY;
    for (uint32_t n = 0; n < count; ++n) {
      const V x = L::make(sw.out[5][n], sw.out[6][n], sw.out[3][n], sw.out[4][n]);
      const V y = sat(rc.shelf[1] * x + rc.shelf[2] * x1 - rc.shelf[0] * y1);
      x1 = x;
      y1 = y;
      sw.out[5][n] = L::lane(y, 0);
      sw.out[6][n] = L::lane(y, 1);
      sw.out[3][n] = L::lane(y, 2);
      sw.out[4][n] = L::lane(y, 3);
    }
    r.shelfX = x1;
    r.shelfY = y1;
  }
}

// Vector shuffles of the block pass: the index of lane k of a two-source shuffle of L-lane
// vectors, by kind.
enum ShuffleKind { kValues01, kValues23, kFirstHalves, kSecondHalves, kEvens, kOdds };
template <ShuffleKind kKind, uint32_t L>
constexpr int shuffleIndex(uint32_t k) {
  const uint32_t h = L / 2;
  switch (kKind) {
    case kValues01:  // values 0 then values 1 of the L / 2 rows of four in a and b
      return int(k < h ? 4 * k : 4 * (k - h) + 1);
    case kValues23:
      return int(k < h ? 4 * k + 2 : 4 * (k - h) + 3);
    case kFirstHalves:
      return int(k < h ? k : L + (k - h));
    case kSecondHalves:
      return int(k < h ? h + k : L + k);
    case kEvens:
      return int(2 * k);
    default:
      return int(2 * k + 1);
  }
}
template <ShuffleKind kKind, class W, size_t... I>
[[gnu::always_inline]] inline W shuffleBy(W a, W b, std::index_sequence<I...>) noexcept {
  return __builtin_shufflevector(a, b, shuffleIndex<kKind, sizeof(W) / sizeof(float)>(I)...);
}
template <ShuffleKind kKind, class W>
[[gnu::always_inline]] inline W shuffleBy(W a, W b) noexcept {
  return shuffleBy<kKind>(a, b, std::make_index_sequence<sizeof(W) / sizeof(float)>());
}

// L rows of four values from `rows` to four planes of L lanes (a transpose).
template <class W>
[[gnu::always_inline]] inline void rowsToPlanes(const float (*rows)[4], float* q0, float* q1,
                                                float* q2, float* q3) noexcept {
  constexpr uint32_t kLanes = sizeof(W) / sizeof(float);
  if constexpr (__is_same(W, P4)) {
    for (uint32_t n = 0; n < kLanes; ++n) {
      q0[n] = rows[n][0];
      q1[n] = rows[n][1];
      q2[n] = rows[n][2];
      q3[n] = rows[n][3];
    }
  } else {
    const float* p = &rows[0][0];
    const W a = loadW<W>(p), b = loadW<W>(p + kLanes);
    const W c = loadW<W>(p + 2 * kLanes), d = loadW<W>(p + 3 * kLanes);
    const W ab01 = shuffleBy<kValues01>(a, b), ab23 = shuffleBy<kValues23>(a, b);
    const W cd01 = shuffleBy<kValues01>(c, d), cd23 = shuffleBy<kValues23>(c, d);
    storeW(q0, shuffleBy<kFirstHalves>(ab01, cd01));
    storeW(q1, shuffleBy<kSecondHalves>(ab01, cd01));
    storeW(q2, shuffleBy<kFirstHalves>(ab23, cd23));
    storeW(q3, shuffleBy<kSecondHalves>(ab23, cd23));
  }
}

// L pairs from `pairs` to their first and second values.
template <class W>
[[gnu::always_inline]] inline void unzipPairs(const float* pairs, float* first,
                                              float* second) noexcept {
  constexpr uint32_t kLanes = sizeof(W) / sizeof(float);
  if constexpr (__is_same(W, P4)) {
    for (uint32_t n = 0; n < kLanes; ++n) {
      first[n] = pairs[2 * n];
      second[n] = pairs[2 * n + 1];
    }
  } else {
    const W a = loadW<W>(pairs), b = loadW<W>(pairs + kLanes);
    storeW(first, shuffleBy<kEvens>(a, b));
    storeW(second, shuffleBy<kOdds>(a, b));
  }
}

// Records a steering's weights and arguments at entry k of the span, whole.
template <class V>
[[gnu::always_inline]] inline void recordSteering(SpanWork& sw, const Carried<V>& r,
                                                  uint32_t k) noexcept {
  Lanes<V>::store(sw.weights[k], r.w);
  Lanes<V>::store(sw.arguments[k], r.t);
}

// The block pass over a span of `count` frames whose recursion has run (entries 0 ... count
// recorded, the ring holding their pairs): targets, outputs and the coefficients carried on.
// `due`: entry 0's targets are still to be formed.
template <class V, class W>
[[gnu::always_inline]] inline void spanPass(Carried<V>& r, SpanWork& sw, const SteerConstants<V>& k,
                                            const MatrixEngineConfig& cfg, MatrixEngineState& s,
                                            bool due, float* frames, uint32_t count) noexcept {
  constexpr uint32_t kLanes = sizeof(W) / sizeof(float);
  // One row per quantity; lanes past the span compute from copies of its last entry.
  const uint32_t whole = (count + kLanes - 1) / kLanes * kLanes;
  for (uint32_t n = count; n < whole; ++n) {
    std::memcpy(sw.weights[n], sw.weights[count - 1], sizeof sw.weights[n]);
    std::memcpy(sw.arguments[n], sw.arguments[count - 1], sizeof sw.arguments[n]);
  }
  for (uint32_t n = 0; n < whole; n += kLanes) {
    alignas(64) float unused[kLanes];
    rowsToPlanes<W>(sw.weights + n, sw.w[0] + n, sw.w[1] + n, sw.w[2] + n, sw.w[3] + n);
    rowsToPlanes<W>(sw.arguments + n, sw.t0 + n, unused, sw.t2 + n, unused);
  }
  constexpr int kMask = MatrixEngineState::kRingSize - 1;
  const float* ring = s.ring.data();
  if (uint32_t(r.pos) + 2 * whole <= MatrixEngineState::kRingSize) {
    for (uint32_t n = 0; n < whole; n += kLanes) {
      unzipPairs<W>(ring + r.pos + 2 * n, sw.dL + n, sw.dR + n);
    }
  } else {
    for (uint32_t n = 0; n < whole; ++n) {
      const float* pair = ring + ((r.pos + 2 * int(n)) & kMask);
      sw.dL[n] = pair[0];
      sw.dR[n] = pair[1];
    }
  }
  spanBlock<V, W>(r, sw, k, cfg, s, due, count);
  // The decoder gain is 1.0.
  static_assert(MatrixSlots::kLeft == 0 && MatrixSlots::kRight == 1 && MatrixSlots::kCentre == 2 &&
                MatrixSlots::kLeftBack == 4 && MatrixSlots::kRightBack == 5 &&
                MatrixSlots::kLeftSurround == 6 && MatrixSlots::kRightSurround == 7);
  for (uint32_t n = 0; n < count; ++n) {
    float* f = frames + 8 * size_t(n);
    f[0] = sw.out[0][n];
    f[1] = sw.out[1][n];
    f[2] = sw.out[2][n];
    f[4] = sw.out[3][n];
    f[5] = sw.out[4][n];
    f[6] = sw.out[5][n];
    f[7] = sw.out[6][n];
  }
  r.pos = (r.pos + 2 * int(count)) & kMask;
}

// The frame's pair after gain and balance into the ring, the look-ahead ahead of frame n's
// own read.
template <class V>
[[gnu::always_inline]] inline void writeRing(const Carried<V>& r, const MatrixEngineConfig& cfg,
                                             MatrixEngineState& s, uint32_t n, float xL,
                                             float xR) noexcept {
  constexpr int kMask = MatrixEngineState::kRingSize - 1;
  // The position and the look-ahead are even, so a frame's pair lies side by side.
  float* in = s.ring.data() + ((r.pos + int(cfg.rate->lookAhead) + 2 * int(n)) & kMask);
  in[0] = xL;
  in[1] = xR;
}

// What the steering gives the state for diagnostics and the automatic balance: s1, s2, x5,
// p1, p2; the balance moves.
template <class V>
[[gnu::always_inline]] inline void steerScalars(Carried<V>& r, const SteerConstants<V>& k,
                                               const MatrixEngineConfig& cfg,
                                               MatrixEngineState& s) noexcept {
  using L = Lanes<V>;
  const float s1 = s1Of(k, L::lane(r.t, 0)), s2 = s2Of(k, L::lane(r.t, 2));
  backSpread(s1, s2, r.x5, r.p1, r.p2);
  s.s1 = s1;
  s.s2 = s2;
  if (cfg.autoBalance) stepBalance(r.gainL, r.gainR, r.hold, s1, s2, *cfg.rate);
  r.targetsDue = true;
}

// The kernel entries.

template <class V, class W>
void decoderFrame(MatrixEngineState& s, const MatrixEngineConfig& cfg, float* frame) noexcept {
  const SteerConstants<V> k = steerConstants<V>(cfg);
  Carried<V> r;
  r.load(s);
  float xL, xR;
  controlPath(r, k, frame, xL, xR);
  writeRing(r, cfg, s, 0, xL, xR);
  SpanWork sw;
  recordSteering(sw, r, 0);
  spanPass<V, W>(r, sw, k, cfg, s, r.targetsDue, frame, 1);
  r.targetsDue = false;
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

// Frame path and steering over `count` frames of 8 values, with the same results as
// decoderFrame and decoderSteer frame by frame: span by span, the recursion alone runs
// over the frames first, then the block pass forms what hangs off it across the span.
template <class V, class W>
void decoderRun(MatrixEngineState& s, const MatrixEngineConfig& cfg, float* frames,
                uint32_t count) noexcept {
  using L = Lanes<V>;
  if (count == 0) return;
  const SteerConstants<V> k = steerConstants<V>(cfg);
  Carried<V> r;
  r.load(s);
  SpanWork sw;
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = count - done < kSpan ? count - done : kSpan;
    float* span = frames + 8 * size_t(done);
    recordSteering(sw, r, 0);
    for (uint32_t i = 0; i < n; ++i) {
      float xL, xR;
      controlPath(r, k, span + 8 * size_t(i), xL, xR);
      writeRing(r, cfg, s, i, xL, xR);
      steerRecursion(r, k);
      recordSteering(sw, r, i + 1);
      if (cfg.autoBalance) {
        const V sv = (r.t - k.tRest) * k.sScale;
        stepBalance(r.gainL, r.gainR, r.hold, L::lane(sv, 0), L::lane(sv, 2), *cfg.rate);
      }
    }
    spanPass<V, W>(r, sw, k, cfg, s, r.targetsDue, span, n);
    r.targetsDue = true;
    done += n;
  }
  const float s1 = s1Of(k, L::lane(r.t, 0)), s2 = s2Of(k, L::lane(r.t, 2));
  backSpread(s1, s2, r.x5, r.p1, r.p2);
  s.s1 = s1;
  s.s2 = s2;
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
