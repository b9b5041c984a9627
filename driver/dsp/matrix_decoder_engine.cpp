#include "driver/dsp/matrix_decoder_engine.h"

#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillon {

namespace {

constexpr float kTwoPowMinus16 = 1.52587890625e-05f;
constexpr float kInvSqrt2 = 0.70710677f;
constexpr float kInitialWeight = 0.07071068f;
constexpr float kDecoderGain = 1.0f;

// Width table, by param1Index.
constexpr float kWidth[8] = {0.0f,     0.35511f, 0.46947f, 0.58779f,
                             0.80902f, 0.88295f, 0.93483f, 0.999969f};
// Balance table, by balance step k.
constexpr float kBalanceW[7] = {0.8125f, 0.875f, 0.9375f, 0.999969f, 0.9375f, 0.875f, 0.8125f};
constexpr float kBalanceV[7] = {-0.1875f, -0.125f, -0.0625f, 0.0f, 0.0625f, 0.125f, 0.1875f};

constexpr MatrixRateConstants kRates[] = {
    {32000,
     320,
     {1.31897f, 0.500956f, 0.352491f, 0.704982f, 0.352491f},
     {-1.67333f, 0.678115f, 0.89061f, -1.67572f, 0.785115f},
     {-0.469243f, 0.689342f, -0.158585f},
     float(1.25 / 32000),
     float(1.0 - 1.25 / 32000),
     0.09516258196404048f,
     0.9048374180359595f,
     float(0.016053 / 32000),
     60 * 32000},
    {44100,
     440,
     {0.411881f, 0.208514f, 0.202549f, 0.405099f, 0.202549f},
     {-1.75286f, 0.755497f, 0.917157f, -1.75418f, 0.837023f},
     {-0.59442f, 0.662875f, -0.257295f},
     float(1.25 / 44100),
     float(1.0 - 1.25 / 44100),
     0.06999224882858068f,
     0.9300077511714193f,
     float(0.016053 / 44100),
     60 * 44100},
    {48000,
     480,
     {0.226534f, 0.187758f, 0.176787f, 0.353573f, 0.176787f},
     {-1.77084f, 0.773086f, 0.923166f, -1.77196f, 0.848797f},
     {-0.622688f, 0.656898f, -0.279586f},
     float(1.25 / 48000),
     float(1.0 - 1.25 / 48000),
     0.06449301496838222f,
     0.9355069850316178f,
     float(0.016053 / 48000),
     60 * 48000},
    {88200,
     882,
     {-0.731156f, 0.273568f, 0.0678014f, 0.135603f, 0.0678014f},
     {-1.86902f, 0.869721f, 0.956034f, -1.86937f, 0.913336f},
     {-0.779112f, 0.623823f, -0.402935f},
     float(1.25 / 88200),
     float(1.0 - 1.25 / 88200),
     0.03563090511390854f,
     0.9643690948860915f,
     float(0.016053 / 88200),
     60 * 88200},
};

// Basis vectors per table set: base, V1 ... V6, one value per coefficient c0 ... c9.
constexpr MatrixBasis kBasis[3] = {
    {
        {0.37f, 0.0f, 0.262f, 0.262f, 0.0f, 0.37f, 0.38f, -0.085f, -0.085f, 0.38f},
        {0.16f, 0.0f, -0.27f, 0.0f, 0.0f, 0.0f, -0.386f, 0.0f, 0.096f, 0.0f},
        {0.0f, 0.0f, 0.0f, -0.27f, 0.0f, 0.16f, 0.0f, 0.096f, 0.0f, -0.386f},
        {-0.19065f, -0.19065f, 0.112f, 0.112f, -0.19065f, -0.19065f, -0.1465f, -0.1465f, -0.1465f,
         -0.1465f},
        {-0.19245f, 0.19245f, 0.0f, 0.0f, 0.19245f, -0.19245f, 0.03485f, -0.03485f, -0.03485f,
         0.03485f},
        {-0.1425f, 0.1425f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1755f, -0.1755f, 0.185f, -0.185f},
        {0.0f, 0.0f, 0.0f, 0.0f, 0.1425f, -0.1425f, -0.185f, 0.185f, -0.1755f, 0.1755f},
    },
    {
        {0.37f, 0.0f, 0.262f, 0.262f, 0.0f, 0.37f, 0.38f, -0.085f, -0.085f, 0.38f},
        {0.16f, 0.0f, -0.27f, 0.0f, 0.0f, 0.0f, 0.127f, 0.0f, 0.096f, 0.0f},
        {0.0f, 0.0f, 0.0f, -0.27f, 0.0f, 0.16f, 0.0f, 0.096f, 0.0f, 0.127f},
        {-0.19065f, -0.19065f, 0.112f, 0.112f, -0.19065f, -0.19065f, -0.1465f, -0.1465f, -0.1465f,
         -0.1465f},
        {-0.19245f, 0.19245f, 0.0f, 0.0f, 0.19245f, -0.19245f, 0.03485f, -0.03485f, -0.03485f,
         0.03485f},
        {-0.1425f, 0.1425f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1755f, -0.1755f, 0.185f, -0.185f},
        {0.0f, 0.0f, 0.0f, 0.0f, 0.1425f, -0.1425f, -0.185f, 0.185f, -0.1755f, 0.1755f},
    },
    {
        {0.37f, 0.0f, 0.262f, -0.262f, 0.0f, 0.37f, 0.38f, 0.085f, 0.085f, 0.38f},
        {0.16f, 0.0f, -0.27f, 0.0f, 0.0f, 0.0f, -0.386f, 0.0f, -0.096f, 0.0f},
        {0.0f, 0.0f, 0.0f, 0.27f, 0.0f, 0.16f, 0.0f, -0.096f, 0.0f, -0.386f},
        {-0.19245f, -0.19245f, 0.0f, 0.0f, -0.19245f, -0.19245f, 0.03485f, 0.03485f, 0.03485f,
         0.03485f},
        {-0.19065f, 0.19065f, 0.112f, -0.112f, 0.19065f, -0.19065f, -0.1465f, 0.1465f, 0.1465f,
         -0.1465f},
        {-0.1425f, -0.1425f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1755f, 0.1755f, -0.185f, -0.185f},
        {0.0f, 0.0f, 0.0f, 0.0f, -0.1425f, -0.1425f, -0.185f, -0.185f, 0.1755f, 0.1755f},
    },
};

// Four lanes of f32, side by side; every lane goes through the same operations in the same
// order as the scalar definition, so results are identical to it bit for bit.
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using F2 = float __attribute__((vector_size(8)));
using D2 = double __attribute__((vector_size(16)));

inline F4 splat(float x) noexcept { return F4{x, x, x, x}; }

#if defined(__SSE2__)
inline F4 sat4(F4 x) noexcept {
  const __m128 v = reinterpret_cast<__m128>(x);
  const __m128 floored = _mm_max_ps(_mm_set1_ps(-1.0f), v);  // x itself when x is NaN
  const __m128 over = _mm_cmplt_ps(_mm_set1_ps(1.0f), v);
  return reinterpret_cast<F4>(
      _mm_or_ps(_mm_and_ps(over, _mm_set1_ps(kDecoderSatMax)), _mm_andnot_ps(over, floored)));
}
#else
inline F4 sat4(F4 x) noexcept {
  const F4 floored = x < -1.0f ? splat(-1.0f) : x;
  return x > 1.0f ? splat(kDecoderSatMax) : floored;
}
#endif

// fastLog2 on four lanes. The doubling loop of the definition is an exponent read: for
// 2^-16 < x < 1, x = m 2^-n with m in [0.5, 1), exactly. The f64 step r = p/4 - n/16 is exact
// in f64 (p is a multiple of 2^-26), so one f32 subtraction rounds the same way.
inline F4 fastLog2x4(F4 x) noexcept {
  const I4 bits = reinterpret_cast<I4>(x);
  const I4 n = 126 - ((bits >> 23) & 0xFF);
  const F4 m = reinterpret_cast<F4>((bits & int32_t(0x807FFFFF)) | (126 << 23));
  const F4 p = 0.996424674987793f * m - 0.6654748916625977f - 0.3309498131275177f * (m * m);
  F4 r = p * 0.25f - __builtin_convertvector(n, F4) * 0.0625f;  // within -1 ... 0
  r = x <= kTwoPowMinus16 ? splat(-1.0f) : r;
  // x >= 0.999969 in f64 is x >= 0.999969f in f32 (the f32 just below lies under 0.999969).
  return x >= kDecoderSatMax ? splat(0.0f) : r;
}

inline F4 expPolynomial(F4 f) noexcept {
  return 0.6715729236602783f * f + 0.9999690055847168f + 0.17157289385795593f * (f * f);
}

// fastExp2 on four lanes. Halving q k times in f64 and rounding to f32 is exact here
// (q >= 0.5, k <= 15): it is one multiplication by 2^-k.
inline F4 fastExp2x4(F4 x) noexcept {
  const F4 t = 16.0f * x;
  I4 k = __builtin_convertvector(-t, I4);  // truncates
  F4 f = __builtin_convertvector(k, F4) + t;
  const I4 wrap = f >= 0.0f;  // -1 where true
  k += wrap;
  f = wrap ? f - 1.0f : f;
  const F4 q = expPolynomial(f);
  const F4 scale = reinterpret_cast<F4>((127 - k) << 23);
  F4 r = q * scale;  // q lies in 0.49996 ... 0.999969
  r = x <= -1.0f ? splat(kTwoPowMinus16) : r;
  return x >= 0.0f ? splat(kDecoderSatMax) : r;
}

// (x + c) in f64 for a f64 constant c, rounded to f32, on four lanes.
inline F4 addD4(F4 x, double c) noexcept {
  const D2 lo = __builtin_convertvector(F2{x[0], x[1]}, D2) + c;
  const D2 hi = __builtin_convertvector(F2{x[2], x[3]}, D2) + c;
  const F2 a = __builtin_convertvector(lo, F2), b = __builtin_convertvector(hi, F2);
  return F4{a[0], a[1], b[0], b[1]};
}

// fastExp2(t / 16) for -16 < t < 0 (or NaN), where the range tests never apply. The wrap of
// f = 0 to f = -1 is chosen after the polynomial instead of before it: its polynomial is the
// constant wrapQ = expPolynomial(-1).
inline F4 fastExp2Scaled(F4 t, F4 wrapQ) noexcept {
  const I4 k = __builtin_convertvector(t, I4);        // -k of the definition
  const F4 f = t - __builtin_convertvector(k, F4);  // -1 < f <= 0
  const F4 r = expPolynomial(f) * reinterpret_cast<F4>((127 + k) << 23);
  const F4 wrapped = wrapQ * reinterpret_cast<F4>((128 + k) << 23);
  return f >= 0.0f ? wrapped : r;
}

// 0.795683 * 128 * fastLog2(x) for x above 2^-16 (or NaN). The final quarter of the
// definition is taken into the polynomial's constants and 128 into 0.795683: scaling by
// powers of two commutes with rounding, so every value is that of the definition scaled.
inline F4 scaledLog2(F4 x) noexcept {
  constexpr float kQuarter = 0.25f;
  const I4 bits = reinterpret_cast<I4>(x);
  const I4 n = 126 - ((bits >> 23) & 0xFF);
  const F4 m = reinterpret_cast<F4>((bits & int32_t(0x807FFFFF)) | (126 << 23));
  const F4 p = kQuarter * 0.996424674987793f * m - kQuarter * 0.6654748916625977f -
               kQuarter * 0.3309498131275177f * (m * m);
  F4 r = p - __builtin_convertvector(n, F4) * 0.0625f;
  r = x >= kDecoderSatMax ? splat(0.0f) : r;
  return 0.795683f * 128.0f * r;
}

inline F4 abs4(F4 x) noexcept {
  return reinterpret_cast<F4>(reinterpret_cast<I4>(x) & 0x7FFFFFFF);
}

// (x in f64 + c1 x in f64 + c2 x x in f64), rounded to f32, on four lanes.
inline F4 quadraticD4(F4 x, double c1, double c2) noexcept {
  const auto half = [c1, c2](F2 h) {
    const D2 d = __builtin_convertvector(h, D2);
    return __builtin_convertvector(1.0 + c1 * d + c2 * d * d, F2);
  };
  const F2 a = half(F2{x[0], x[1]}), b = half(F2{x[2], x[3]});
  return F4{a[0], a[1], b[0], b[1]};
}

// (x - c) * k in f64, rounded to f32, on four lanes.
inline F4 affineD4(F4 x, double c, double k) noexcept {
  const auto half = [c, k](F2 h) {
    return __builtin_convertvector((__builtin_convertvector(h, D2) - c) * k, F2);
  };
  const F2 a = half(F2{x[0], x[1]}), b = half(F2{x[2], x[3]});
  return F4{a[0], a[1], b[0], b[1]};
}

inline void transpose4(F4& a, F4& b, F4& c, F4& d) noexcept {
  const F4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const F4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const F4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const F4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

inline F4 load4(const float* p) noexcept {
  F4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, F4 v) noexcept { __builtin_memcpy(p, &v, sizeof v); }

inline float clampUnit(float x) noexcept {  // -1 ... 0.999969
  const float floored = x < -1.0f ? -1.0f : x;
  return x > kDecoderSatMax ? kDecoderSatMax : floored;
}

// A f32 value times a f64 constant, rounded back to f32.
inline float mulD(double constant, float x) noexcept { return float(constant * double(x)); }

inline float biquad(MatrixBiquadState& st, const float* c, float x) noexcept {
  const float y = decoderSat(c[2] * x + c[3] * st.x1 + c[4] * st.x2 - c[0] * st.y1 - c[1] * st.y2);
  st.x2 = st.x1;
  st.x1 = x;
  st.y2 = st.y1;
  st.y1 = y;
  return y;
}

inline float shelf(MatrixShelfState& st, const float* c, float x) noexcept {
  const float y = decoderSat(c[1] * x + c[2] * st.x1 - c[0] * st.y1);
  st.x1 = x;
  st.y1 = y;
  return y;
}

// Dominance mapping of the steering loop.
inline float dominance(float z) noexcept {
  float m;
  if (std::fabs(z) < 0.240714f) {
    m = z * 2.871432f;
  } else if (z > 0.0f) {
    m = z * 0.406707f + 0.593293f;
  } else {
    m = z * 0.406707f - 0.593293f;
  }
  return decoderSat(m);
}

// Back-spread weight from the exponential of its argument.
inline float spreadWeight(float exp) noexcept {
  return float((double(exp) - 0.1798371156511683) * double(1.21927f));  // -0.22 ... 0.99996
}

// Argument of that exponential for q (q1 or q2).
inline float spreadArgument(float q) noexcept {
  return q * -0.15415f * 2.0f - 0.15415f;  // q in -0.7255 ... 0: no saturation needed
}

// The targets' adjustments for the width and shift settings, on one frame (float) or on four
// frames side by side (F4); w3 as scaled for the targets.
inline float satOf(float x) noexcept { return decoderSat(x); }
inline F4 satOf(F4 x) noexcept { return sat4(x); }

template <class V>
void adjustTargets(V* t, V w3, const MatrixEngineConfig& cfg) noexcept {
  const uint32_t b = cfg.param2Value;
  const float g = cfg.shiftGain;
  if (cfg.param1Index == 0 && b > 3 && b < 11) return;
  if (b <= 3) {
    t[6] = satOf(0.94155973f * t[0] - 0.87166834f * t[2] + t[6]);
    t[7] = g * t[7];
    t[8] = g * t[8];
    t[9] = satOf(0.94155973f * t[5] - 0.87166834f * t[3] + t[9]);
  }
  const V spread = (w3 - 0.0696137f) * 0.27124056f * cfg.spreadGain;
  t[0] = satOf(t[0] + spread);
  t[1] = satOf(t[1] + spread);
  t[4] = satOf(t[4] + spread);
  t[5] = satOf(t[5] + spread);
  t[2] = satOf(cfg.centreScale * t[2]);
  t[3] = satOf(cfg.centreScale * t[3]);
  if (b <= 3) {
    t[0] = g * g * t[0];
    t[1] = g * t[1];
    t[2] = (2.0f - g) * g * t[2];
    t[3] = (2.0f - g) * g * t[3];
    t[4] = g * t[4];
    t[5] = g * g * t[5];
  } else if (b >= 11) {
    t[0] = satOf(t[0] + g * t[6] / 3.0f);
    t[1] = satOf(t[1] + g * t[7] / 3.0f);
    t[4] = satOf(t[4] + g * t[8] / 3.0f);
    t[5] = satOf(t[5] + g * t[9] / 3.0f);
    const float fade = 1.0f - g * g;
    for (int j = 6; j < 10; ++j) t[j] = fade * t[j];
  }
}

// One frame of the automatic balance, after that frame's steering.
inline void stepBalance(float& gainL, float& gainR, int32_t& hold, float s1, float s2,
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

}  // namespace

float fastLog2(float x) noexcept { return fastLog2x4(splat(x))[0]; }
float fastExp2(float x) noexcept { return fastExp2x4(splat(x))[0]; }

const MatrixRateConstants* matrixRateConstants(uint32_t rateIndex) noexcept {
  switch (rateIndex) {
    case 0:
      return &kRates[0];
    case 1:
      return &kRates[1];
    case 2:
      return &kRates[2];
    case 4:
      return &kRates[3];
    default:
      return nullptr;
  }
}

const MatrixBasis& matrixBasis(uint32_t tableSet) noexcept {
  return kBasis[tableSet >= 1 && tableSet <= 3 ? tableSet - 1 : 0];
}

void MatrixEngineState::reset() noexcept {
  marker = kResetMarker;
  gainL = gainR = kInvSqrt2;
  w = {0.0f, kInitialWeight, kInitialWeight, kInitialWeight, kInitialWeight, 0.0f, 0.0f};
  s1 = s2 = 0.0f;
  e = {};
  c = {};
  d = {};
  x5 = p1 = p2 = 0.0f;
  stage1 = {};
  stage2 = {};
  shelf = {};
  ring = {};
  ringPos = 0;
  holdCounter = 0;
}

bool MatrixDecoderEngine::configure(uint32_t word1, uint32_t word2) noexcept {
  const uint32_t rateIndex = (word1 >> 12) & 7;
  const uint32_t modeCode = (word1 >> 5) & 15;
  const MatrixRateConstants* rate = matrixRateConstants(rateIndex);
  if (rate == nullptr || (modeCode != 2 && modeCode != 3 && modeCode != 7)) return false;

  if (state.marker != MatrixEngineState::kResetMarker) state.reset();

  MatrixEngineConfig c;
  c.rateIndex = rateIndex;
  c.modeCode = modeCode;
  c.rate = rate;
  const auto bit = [word2](int n) { return ((word2 >> n) & 1) != 0; };
  switch (modeCode) {
    case 2:
      c.autoBalance = false;
      c.surroundShelf = true;
      c.param3Flag = bit(3);
      c.param1Index = (word2 >> 4) & 7;
      c.param2Value = (word2 >> 8) & 15;
      c.tableSet = 1;
      c.param5Flag = bit(12);
      break;
    case 3:
      c.autoBalance = true;
      c.surroundShelf = false;
      c.invertRightSurround = true;
      c.tableSet = 1;
      c.param5Flag = bit(12);
      break;
    default:  // 7
      c.autoBalance = !bit(0);
      c.surroundShelf = bit(1);
      c.invertRightSurround = bit(2);
      c.param3Flag = bit(3);
      c.param1Index = (word2 >> 4) & 7;
      c.param2Value = (word2 >> 8) & 15;
      c.tableSet = 1;
      break;
  }
  if (c.param5Flag) {
    c.tableSet = 3;
    c.autoBalance = false;
    c.surroundShelf = false;
    c.invertRightSurround = false;
    c.param3Flag = false;
    c.param2Value = 7;
  }
  const uint32_t b = c.param2Value;
  if (b <= 3) {
    c.surroundShelf = false;
    c.balanceStep = 3 - b;
    c.shiftGain = 0.25f * float(b);
  } else if (b <= 10) {
    c.balanceStep = b - 4;
  } else {
    c.balanceStep = 17 - b;
    c.shiftGain = 0.25f * float(b - 10);
  }
  c.spreadGain = kWidth[c.param1Index];
  c.centreScale = kWidth[7 - c.param1Index];
  if (!c.autoBalance) state.gainL = state.gainR = kInvSqrt2;
  if (c.param3Flag) c.tableSet = 2;
  config = c;
  return true;
}

// A saturation whose operand provably lies within -1 ... 1 already is left out below (noted
// where it happens); the results stay those of the plain definition bit for bit.
void MatrixDecoderEngine::processFrame(float* frame) noexcept {
  MatrixEngineState& s = state;
  const MatrixEngineConfig& cfg = config;
  const MatrixRateConstants& rc = *cfg.rate;

  float xL = decoderSat(s.gainL * frame[0]);
  float xR = decoderSat(s.gainR * frame[1]);
  if (cfg.balanceStep != 3) {
    const float bw = kBalanceW[cfg.balanceStep];
    const float bv = kBalanceV[cfg.balanceStep];
    const float l = decoderSat(bw * xL + bv * xR);
    const float r = decoderSat(bw * xR + bv * xL);
    xL = l;
    xR = r;
  }

  // Control path: the two channels run side by side.
  float yL = biquad(s.stage1[0], rc.stage1, xL);
  float yR = biquad(s.stage1[1], rc.stage1, xR);
  yL = biquad(s.stage2[0], rc.stage2, yL);
  yR = biquad(s.stage2[1], rc.stage2, yR);
  const float sum = 0.5f * yL + 0.5f * yR;  // |yL|, |yR| <= 1: no saturation needed
  const float diff = 0.5f * yR - 0.5f * yL;
  // Left, right, sum and difference side by side.
  F4 control = F4{yL, yR, sum, diff};
  control = control - control * load4(&s.w[1]);  // 0 < w < 1 keeps it within -1 ... 1
  const F4 magnitude = reinterpret_cast<F4>(reinterpret_cast<I4>(control) & 0x7FFFFFFF);
  store4(s.e.data(), sat4(rc.envelope * magnitude + rc.envelopeKeep * load4(s.e.data())));

  // Look-ahead of the interleaved pair.
  constexpr int kMask = MatrixEngineState::kRingSize - 1;
  const int L = int(rc.lookAhead);
  int pos = s.ringPos;
  s.ring[(pos + L) & kMask] = xL;
  const float dL = s.ring[pos];
  pos = (pos + 1) & kMask;
  s.ring[(pos + L) & kMask] = xR;
  const float dR = s.ring[pos];
  s.ringPos = int16_t((pos + 1) & kMask);

  const auto& c = s.c;
  const float left = decoderSat(2.0f * (c[0] * dL + c[1] * dR));
  const float centre = decoderSat(2.0f * (c[2] * dL + c[3] * dR));
  const float right = decoderSat(2.0f * (c[4] * dL + c[5] * dR));
  const float i = c[6] * dL + c[7] * dR;
  float h = c[8] * dL + c[9] * dR;
  if (cfg.invertRightSurround) h = -h;
  float ls = mulD(0.81752303794365, i);
  float rs = mulD(0.81752303794365, h);
  float lb = mulD(0.74989420933246, i);
  float rb = mulD(0.74989420933246, h);
  if (s.x5 > 0.0f) {
    ls *= s.p1;
    rs *= s.p1;
    lb *= s.p2;
    rb *= s.p2;
  }
  ls = decoderSat(2.0f * ls);
  rs = decoderSat(2.0f * rs);
  lb = decoderSat(2.0f * lb);
  rb = decoderSat(2.0f * rb);

  for (int j = 0; j < 12; j += 4) store4(&s.c[j], sat4(load4(&s.c[j]) + load4(&s.d[j])));

  if (cfg.surroundShelf && !cfg.param3Flag) {
    ls = shelf(s.shelf[0], rc.shelf, ls);
    rs = shelf(s.shelf[1], rc.shelf, rs);
    lb = shelf(s.shelf[2], rc.shelf, lb);
    rb = shelf(s.shelf[3], rc.shelf, rb);
  }

  frame[MatrixSlots::kLeft] = kDecoderGain * left;
  frame[MatrixSlots::kCentre] = kDecoderGain * centre;
  frame[MatrixSlots::kRight] = kDecoderGain * right;
  frame[MatrixSlots::kLeftSurround] = kDecoderGain * ls;
  frame[MatrixSlots::kRightSurround] = kDecoderGain * rs;
  frame[MatrixSlots::kLeftBack] = kDecoderGain * lb;
  frame[MatrixSlots::kRightBack] = kDecoderGain * rb;
}

void MatrixDecoderEngine::steer() noexcept {
  MatrixEngineState& s = state;
  const MatrixEngineConfig& cfg = config;
  const MatrixRateConstants& rc = *cfg.rate;

  const F4 logs = 0.795683f * fastLog2x4(sat4(addD4(load4(s.e.data()), 1.5556349182e-05)));
  const float a = clampUnit((logs[0] - logs[1]) * 128.0f);
  const float b2 = clampUnit((logs[2] - logs[3]) * 128.0f);
  s.s1 = decoderSat(rc.smoothA * dominance(a) + rc.smoothB * s.s1);
  s.s2 = decoderSat(rc.smoothA * dominance(b2) + rc.smoothB * s.s2);

  const float u1 = -0.2375f * s.s1;
  const float u2 = -0.2375f * s.s2;
  float v = 0.79f * s.s2;
  if (cfg.param5Flag) v = -v;
  const auto max = [](float x, float y) { return x > y ? x : y; };
  const auto min = [](float x, float y) { return x < y ? x : y; };
  const float q1 = min(0.0f, 0.7255f * max(v, -s.s1));
  const float q2 = min(0.0f, 0.7255f * max(v, s.s1));

  // The six exponentials side by side.
  const F4 weights = fastExp2x4(F4{-0.24f - u1, u1 - 0.24f, -0.24f - u2, u2 - 0.24f});
  const F4 spread = fastExp2x4(F4{spreadArgument(q1), spreadArgument(q2), 0.0f, 0.0f});
  store4(&s.w[1], weights);
  s.w[5] = spreadWeight(spread[0]);
  s.w[6] = spreadWeight(spread[1]);

  s.x5 = 0.0f;
  if (s.s2 < 0.0f) {
    const float x5 = -s.s2 - std::fabs(0.75f * s.s1);
    s.x5 = x5 > 0.0f ? x5 : 0.0f;
  }
  const double x5 = s.x5;
  s.p1 = float(1.0 - 0.87511008700272 * x5 + 0.27321725755621 * x5 * x5);
  s.p2 = float(1.0 + 0.22914840541369 * x5 + 0.02977700638048 * x5 * x5);

  if (cfg.param3Flag) s.w[5] = s.w[6] = 0.0f;

  // Scaled weights for the targets; the frame path keeps using the unscaled w1 ... w4.
  const uint32_t b = cfg.param2Value;
  const float g = cfg.shiftGain;
  float w[7] = {0.0f, s.w[1], s.w[2], s.w[3], s.w[4], s.w[5], s.w[6]};
  if (b <= 3) {
    w[3] = g * g * w[3];
    w[4] = g * g * w[4];
    w[5] = g * w[5];
    w[6] = g * w[6];
  } else if (b >= 11) {
    w[4] = (1.0f - g) * w[4];
    w[5] = (1.0f - g) * w[5];
    w[6] = (1.0f - g) * w[6];
  }
  s.w[5] = w[5];
  s.w[6] = w[6];

  const MatrixBasis& basis = kBasis[cfg.tableSet - 1];
  alignas(16) float t[12];
  for (int j = 0; j < 12; j += 4) {
    store4(t + j,
           sat4(load4(&basis[0][j]) + w[1] * load4(&basis[1][j]) + w[2] * load4(&basis[2][j]) +
                w[3] * load4(&basis[3][j]) + w[4] * load4(&basis[4][j]) +
                w[5] * load4(&basis[5][j]) + w[6] * load4(&basis[6][j])));
  }

  adjustTargets(t, w[3], cfg);

  for (int j = 0; j < 12; j += 4) store4(&s.d[j], sat4(load4(t + j) - load4(&s.c[j])));

  if (cfg.autoBalance) stepBalance(s.gainL, s.gainR, s.holdCounter, s.s1, s.s2, rc);
}

// The serial pass: gain, balance, control filters, envelopes and the steering loop with its
// state in registers, recording per frame what the later passes read. Saturations whose
// operand provably lies within -1 ... 1 are left out: the envelope's k |y| + (1 - k) e and the
// smoothing's A m + B s stay within k + (1 - k) and A + B, which round to at most 1.0 at every
// rate; the dominance map stays within -1 ... 0.99999.
template <bool kRecord>
void MatrixDecoderEngine::steeringPass(const float* frames, uint32_t n) noexcept {
  MatrixEngineState& s = state;
  const MatrixEngineConfig& cfg = config;
  const MatrixRateConstants& rc = *cfg.rate;
  Track& tr = track_;

  const bool balance = cfg.balanceStep != 3;
  const float bw = kBalanceW[cfg.balanceStep];
  const float bv = kBalanceV[cfg.balanceStep];
  const bool autoBalance = cfg.autoBalance;
  const F4 k = splat(rc.envelope), keep = splat(rc.envelopeKeep);
  const F4 smoothA = splat(rc.smoothA), smoothB = splat(rc.smoothB);
  // clampUnit folded into the dominance map: its two limits map to these.
  const F4 dominanceHigh = splat(dominance(kDecoderSatMax));
  const F4 dominanceLow = splat(dominance(-1.0f));
  // 16 (-0.24 - u1), 16 (u1 - 0.24), ... as -3.84 -/+ 3.8 s with u = -0.2375 s.
  const F4 argBase = splat(16.0f * -0.24f);
  const F4 argScale = F4{16.0f * 0.2375f, 16.0f * -0.2375f, 16.0f * 0.2375f, 16.0f * -0.2375f};
  const F4 wrapQ = expPolynomial(splat(-1.0f));
  const F4 signBit = reinterpret_cast<F4>(I4{} | int32_t(0x80000000));
  const F4 farOffset = splat(0.593293f);

  float gainL = s.gainL, gainR = s.gainR;
  int32_t hold = s.holdCounter;
  MatrixBiquadState l1 = s.stage1[0], r1 = s.stage1[1], l2 = s.stage2[0], r2 = s.stage2[1];
  F4 e = load4(s.e.data());
  F4 w = load4(&s.w[1]);
  F4 sv = F4{s.s1, s.s1, s.s2, s.s2};

  for (uint32_t j = 0; j < n; ++j) {
    float xL = decoderSat(gainL * frames[8 * j]);
    float xR = decoderSat(gainR * frames[8 * j + 1]);
    if (balance) {
      const float l = decoderSat(bw * xL + bv * xR);
      const float r = decoderSat(bw * xR + bv * xL);
      xL = l;
      xR = r;
    }
    if constexpr (kRecord) {
      tr.xL[j] = xL;
      tr.xR[j] = xR;
    }
    float yL = biquad(l1, rc.stage1, xL);
    float yR = biquad(r1, rc.stage1, xR);
    yL = biquad(l2, rc.stage2, yL);
    yR = biquad(r2, rc.stage2, yR);
    F4 control = F4{yL, yR, 0.5f * yL + 0.5f * yR, 0.5f * yR - 0.5f * yL};
    control = control - control * w;
    e = k * abs4(control) + keep * e;

    const F4 l = scaledLog2(addD4(e, 1.5556349182e-05));
    const F4 z = __builtin_shufflevector(l, l, 0, 0, 2, 2) - __builtin_shufflevector(l, l, 1, 1, 3, 3);
    const F4 offset = reinterpret_cast<F4>((reinterpret_cast<I4>(z) & reinterpret_cast<I4>(signBit)) |
                                           reinterpret_cast<I4>(farOffset));
    F4 m = abs4(z) < 0.240714f ? z * 2.871432f : z * 0.406707f + offset;
    m = z > kDecoderSatMax ? dominanceHigh : m;
    m = z < -1.0f ? dominanceLow : m;
    sv = smoothA * m + smoothB * sv;
    w = fastExp2Scaled(argBase + argScale * sv, wrapQ);

    const float s1 = sv[0], s2 = sv[2];
    if constexpr (kRecord) {
      store4(tr.weights[j], w);
      tr.s1[j] = s1;
      tr.s2[j] = s2;
    }
    if (autoBalance) stepBalance(gainL, gainR, hold, s1, s2, rc);
  }

  s.gainL = gainL;
  s.gainR = gainR;
  s.holdCounter = hold;
  s.stage1 = {l1, r1};
  s.stage2 = {l2, r2};
  store4(s.e.data(), e);
  store4(&s.w[1], w);
  s.s1 = sv[0];
  s.s2 = sv[2];
}

// Everything the steering derives from s1, s2 and w1 ... w4 without feeding back, four frames
// side by side: x5, p1, p2, the spread weights and the coefficient targets.
void MatrixDecoderEngine::targetPass(uint32_t n) noexcept {
  const MatrixEngineConfig& cfg = config;
  Track& tr = track_;
  const MatrixBasis& basis = kBasis[cfg.tableSet - 1];
  const uint32_t b = cfg.param2Value;
  const float g = cfg.shiftGain;

  for (uint32_t j = 0; j < n; j += 4) {
    const F4 s1 = load4(&tr.s1[j]), s2 = load4(&tr.s2[j]);
    F4 w1 = load4(tr.weights[j]), w2 = load4(tr.weights[j + 1]);
    F4 w3 = load4(tr.weights[j + 2]), w4 = load4(tr.weights[j + 3]);
    transpose4(w1, w2, w3, w4);

    const F4 x5 = -s2 - abs4(0.75f * s1);
    const F4 x5Kept = ((s2 < 0.0f) & (x5 > 0.0f)) ? x5 : splat(0.0f);
    store4(&tr.x5[j], x5Kept);
    store4(&tr.p1[j], quadraticD4(x5Kept, -0.87511008700272, 0.27321725755621));
    store4(&tr.p2[j], quadraticD4(x5Kept, 0.22914840541369, 0.02977700638048));

    F4 v = 0.79f * s2;
    if (cfg.param5Flag) v = -v;
    const F4 m1 = 0.7255f * (v > -s1 ? v : -s1);
    const F4 m2 = 0.7255f * (v > s1 ? v : s1);
    const F4 q1 = 0.0f < m1 ? splat(0.0f) : m1;
    const F4 q2 = 0.0f < m2 ? splat(0.0f) : m2;
    constexpr double kSpreadBase = 0.1798371156511683;
    const double spreadScale = double(1.21927f);
    F4 w5 = affineD4(fastExp2x4(q1 * -0.15415f * 2.0f - 0.15415f), kSpreadBase, spreadScale);
    F4 w6 = affineD4(fastExp2x4(q2 * -0.15415f * 2.0f - 0.15415f), kSpreadBase, spreadScale);
    if (cfg.param3Flag) w5 = w6 = splat(0.0f);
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
    store4(&tr.w5[j], w5);
    store4(&tr.w6[j], w6);

    F4 t[12];
    for (int c = 0; c < 10; ++c) {
      t[c] = sat4(basis[0][c] + w1 * basis[1][c] + w2 * basis[2][c] + w3 * basis[3][c] +
                  w4 * basis[4][c] + w5 * basis[5][c] + w6 * basis[6][c]);
    }
    t[10] = t[11] = splat(0.0f);

    adjustTargets(t, w3, cfg);

    // Frame by frame, for the output pass.
    for (int c = 0; c < 12; c += 4) {
      F4 a = t[c], bb = t[c + 1], cc = t[c + 2], d = t[c + 3];
      transpose4(a, bb, cc, d);
      store4(&tr.targets[j][c], a);
      store4(&tr.targets[j + 1][c], bb);
      store4(&tr.targets[j + 2][c], cc);
      store4(&tr.targets[j + 3][c], d);
    }
  }
}

// The frame path's outputs from the recorded pair and the coefficients, which step towards
// the recorded targets frame by frame; then the shelves.
void MatrixDecoderEngine::outputPass(float* frames, uint32_t n) noexcept {
  MatrixEngineState& s = state;
  const MatrixEngineConfig& cfg = config;
  const MatrixRateConstants& rc = *cfg.rate;
  const Track& tr = track_;

  constexpr int kMask = MatrixEngineState::kRingSize - 1;
  const int lookAhead = int(rc.lookAhead);
  float* ring = s.ring.data();
  int pos = s.ringPos;
  const bool shelves = cfg.surroundShelf && !cfg.param3Flag;
  const F4 shelfA1 = splat(rc.shelf[0]), shelfB0 = splat(rc.shelf[1]), shelfB1 = splat(rc.shelf[2]);
  F4 shelfX = F4{s.shelf[0].x1, s.shelf[1].x1, s.shelf[2].x1, s.shelf[3].x1};
  F4 shelfY = F4{s.shelf[0].y1, s.shelf[1].y1, s.shelf[2].y1, s.shelf[3].y1};
  F4 c0 = load4(&s.c[0]), c1 = load4(&s.c[4]), c2 = load4(&s.c[8]);
  F4 d0 = load4(&s.d[0]), d1 = load4(&s.d[4]), d2 = load4(&s.d[8]);
  float x5 = s.x5, p1 = s.p1, p2 = s.p2;

  for (uint32_t j = 0; j < n; ++j) {
    ring[(pos + lookAhead) & kMask] = tr.xL[j];
    const float dL = ring[pos];
    pos = (pos + 1) & kMask;
    ring[(pos + lookAhead) & kMask] = tr.xR[j];
    const float dR = ring[pos];
    pos = (pos + 1) & kMask;

    const F4 pair = F4{dL, dR, dL, dR};
    const F4 a = c0 * pair, b = c1 * pair, c = c2 * pair;
    // left, centre, right, i
    const F4 rows = __builtin_shufflevector(a, b, 0, 2, 4, 6) +
                    __builtin_shufflevector(a, b, 1, 3, 5, 7);
    const F4 fronts = sat4(2.0f * rows);
    float h = c[0] + c[1];
    if (cfg.invertRightSurround) h = -h;
    const D2 ih = D2{double(rows[3]), double(h)};
    const F2 side = __builtin_convertvector(0.81752303794365 * ih, F2);
    const F2 back = __builtin_convertvector(0.74989420933246 * ih, F2);
    F4 surround = F4{side[0], side[1], back[0], back[1]};  // ls, rs, lb, rb
    if (x5 > 0.0f) surround = surround * F4{p1, p1, p2, p2};
    surround = sat4(2.0f * surround);

    c0 = sat4(c0 + d0);
    c1 = sat4(c1 + d1);
    c2 = sat4(c2 + d2);

    if (shelves) {
      const F4 y = sat4(shelfB0 * surround + shelfB1 * shelfX - shelfA1 * shelfY);
      shelfX = surround;
      shelfY = y;
      surround = y;
    }

    float* frame = frames + 8 * j;
    frame[MatrixSlots::kLeft] = kDecoderGain * fronts[0];
    frame[MatrixSlots::kCentre] = kDecoderGain * fronts[1];
    frame[MatrixSlots::kRight] = kDecoderGain * fronts[2];
    frame[MatrixSlots::kLeftSurround] = kDecoderGain * surround[0];
    frame[MatrixSlots::kRightSurround] = kDecoderGain * surround[1];
    frame[MatrixSlots::kLeftBack] = kDecoderGain * surround[2];
    frame[MatrixSlots::kRightBack] = kDecoderGain * surround[3];

    d0 = sat4(load4(&tr.targets[j][0]) - c0);
    d1 = sat4(load4(&tr.targets[j][4]) - c1);
    d2 = sat4(load4(&tr.targets[j][8]) - c2);
    x5 = tr.x5[j];
    p1 = tr.p1[j];
    p2 = tr.p2[j];
  }

  s.ringPos = int16_t(pos);
  for (int i = 0; i < 4; ++i) s.shelf[i] = {shelfX[i], shelfY[i]};
  store4(&s.c[0], c0);
  store4(&s.c[4], c1);
  store4(&s.c[8], c2);
  store4(&s.d[0], d0);
  store4(&s.d[4], d1);
  store4(&s.d[8], d2);
  s.x5 = x5;
  s.p1 = p1;
  s.p2 = p2;
  s.w[5] = tr.w5[n - 1];
  s.w[6] = tr.w6[n - 1];
}

void MatrixDecoderEngine::run(float* frames, uint32_t count) noexcept {
  while (count > 0) {
    const uint32_t n = count < kBlockFrames ? count : kBlockFrames;
    steeringPass<true>(frames, n);
    targetPass(n);
    outputPass(frames, n);
    frames += 8 * size_t(n);
    count -= n;
  }
}

void MatrixDecoderEngine::runSteeringOnly(const float* frames, uint32_t count) noexcept {
  while (count > 0) {
    const uint32_t n = count < kBlockFrames ? count : kBlockFrames;
    steeringPass<false>(frames, n);
    frames += 8 * size_t(n);
    count -= n;
  }
}

}  // namespace quillon
