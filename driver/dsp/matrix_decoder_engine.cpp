/*
 * Holds the constant tables of the matrix engine, its bit-level logarithm and exponential, and the
 * code that turns two control words into a running configuration. configure() looks up the rate
 * constants, restores the start state if the marker asks for it, derives the mode's switches and
 * stores the finished configuration. The stored configuration points into the static rate table
 * and owns nothing. The kernel set then reads that configuration together with the state for each
 * frame, so configure() has to succeed before any frame is processed.
 */
#include "driver/dsp/matrix_decoder_engine.h"

#include <bit>

namespace quillon {

namespace {

constexpr float kTwoPowMinus16 = 1.52587890625e-05f;
constexpr float kInvSqrt2 = 0.70710677f;
// A tenth of kInvSqrt2, close to the 0.0696 that w1 ... w4 take when no channel dominates.
constexpr float kInitialWeight = 0.07071068f;

// Width table, by param1Index.
constexpr float kWidth[8] = {0.0f,     0.35511f, 0.46947f, 0.58779f,
                             0.80902f, 0.88295f, 0.93483f, 0.999969f};

// The entries stand in order of rate, not of rate index: 88200 is at position 3 but has index 4.
// The look-ahead counts two values per frame, so 480 at 48000 is 240 frames or 5 ms. Each of the
// two coefficient pairs for envelope and smoothing adds up to 1, which keeps a steady input at its
// own level.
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

}  // namespace

// The doubling loop of the definition is an exponent read: for 2^-16 < x < 1, x = m 2^-n with
// m in [0.5, 1), exactly. The f64 step r = p/4 - n/16 is exact in f64 (p is a multiple of
// 2^-26), so one f32 subtraction rounds the same way.
float fastLog2(float x) noexcept {
  // x >= 0.999969 in f64 is x >= 0.999969f in f32 (the f32 just below lies under 0.999969).
  if (x >= kDecoderSatMax) return 0.0f;
  if (x <= kTwoPowMinus16) return -1.0f;
  // For x = 0.25 the exponent field is 125, so n = 1 and m = 0.5. The polynomial gives p = -0.25
  // and the result is -0.0625 - 0.0625 = -0.125, which is log2(0.25) / 16.
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const int n = 126 - int((bits >> 23) & 0xFF);
  const float m = std::bit_cast<float>((bits & 0x807FFFFFu) | (126u << 23));
  const float p = 0.996424674987793f * m - 0.6654748916625977f - 0.3309498131275177f * (m * m);
  return p * 0.25f - float(n) * 0.0625f;  // within -1 ... 0
}

// Halving q k times in f64 and rounding to f32 is exact here (q >= 0.5, k <= 15): it is one
// multiplication by 2^-k.
float fastExp2(float x) noexcept {
  if (x <= -1.0f) return kTwoPowMinus16;
  if (x >= 0.0f) return kDecoderSatMax;
  const float t = 16.0f * x;
  int k = int(-t);  // truncates
  float f = float(k) + t;
  // A whole t leaves f at 0, and this moves it to the lower end of the range -1 ... 0 that the
  // polynomial is used on. For x = -0.0625, t = -1 gives k = 1 and f = 0, then k = 0 and f = -1,
  // so q = 0.499969.
  if (f >= 0.0f) {
    k -= 1;
    f -= 1.0f;
  }
  const float q = 0.6715729236602783f * f + 0.9999690055847168f + 0.17157289385795593f * (f * f);
  // k is 0 ... 15 here, so the exponent field 127 - k stays within 112 ... 127 and the bits form a
  // normal power of two.
  return q * std::bit_cast<float>(uint32_t(127 - k) << 23);  // q lies in 0.49996 ... 0.999969
}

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

// A set outside 1 ... 3 falls back to set 1, so the index stays inside the table.
const MatrixBasis& matrixBasis(uint32_t tableSet) noexcept {
  return kBasis[tableSet >= 1 && tableSet <= 3 ? tableSet - 1 : 0];
}

// The fields have to agree with each other: t holds the -4.34 that belongs to s1 = s2 = 0, and e
// starts at the offset because the envelopes are carried with it. With c at zero and no targets
// due, nothing of an earlier steering reaches the next outputs.
void MatrixEngineState::reset() noexcept {
  marker = kResetMarker;
  gainL = gainR = kInvSqrt2;
  w = {0.0f, kInitialWeight, kInitialWeight, kInitialWeight, kInitialWeight, 0.0f, 0.0f};
  s1 = s2 = 0.0f;
  // s = 0: 16 (-0.24) - 1/2.
  t.fill(16.0f * -0.24f - 0.5f);
  e.fill(kEnvelopeOffset);
  c = {};
  targetsDue = 0;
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
  // The check comes before any write, so a refused word leaves both state and configuration as
  // they were.
  if (rate == nullptr || (modeCode != 2 && modeCode != 3 && modeCode != 7)) return false;

  // A new engine and one after reset() both have marker 0 and are cleared here. A running engine
  // keeps its history across a change of words.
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
    // Mode 3 reads only bit 12 of word2; the rest keeps the defaults of MatrixEngineConfig, such
    // as b = 7 and param1Index = 0.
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
  // This has to stand between the switch and the balance step below: it overrides what the mode
  // chose, and forcing b = 7 leads to k = 3 and g = 0. param1Index keeps its value.
  if (c.param5Flag) {
    c.tableSet = 3;
    c.autoBalance = false;
    c.surroundShelf = false;
    c.invertRightSurround = false;
    c.param3Flag = false;
    c.param2Value = 7;
  }
  // b runs through three ranges: 0 ... 3 gives k = 3 ... 0 with g = 0 ... 0.75, 4 ... 10 gives k =
  // 0 ... 6 with g = 0, and 11 ... 15 gives k = 6 ... 2 with g = 0.25 ... 1.25.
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
  // The two values are read from opposite ends of the table and their squares add up to about 1:
  // index 5 gives 0.88295 and 0.46947.
  c.spreadGain = kWidth[c.param1Index];
  c.centreScale = kWidth[7 - c.param1Index];
  // Gains moved by an earlier automatic balance would otherwise stay in force, since nothing
  // steers them back once it is off.
  if (!c.autoBalance) state.gainL = state.gainR = kInvSqrt2;
  if (c.param3Flag) c.tableSet = 2;
  config = c;
  return true;
}

}  // namespace quillon
