/*
 * Checks the engine against a second, plain form of its arithmetic and against hand-worked values.
 * DefinitionState, referenceProcessFrame() and referenceSteer() form that second engine; they run
 * in turn, once per frame, and hand over weights, envelopes and coefficient steps through the
 * state. The reference is compared within a tolerance, while kernel sets and call sizes are
 * compared with the scalar set bit for bit. The remaining tests drive the engine with simple
 * tones, silence or an impulse and look at its open state for configuration, reset, delay,
 * steering and balance.
 */
#include "driver/dsp/matrix_decoder_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <vector>

namespace quillon {
namespace {

// Packs the fields where configure() reads them: mode code from bit 5, rate index from bit 12. The
// 25 sets bits 0, 3 and 4, which configure() does not look at. word1(2, 2) is 8281, and 8281 >> 12
// = 2 while (8281 >> 5) & 15 = 2.
constexpr uint32_t word1(uint32_t modeCode, uint32_t rateIndex) {
  return modeCode * 32 + rateIndex * 4096 + 25;
}
constexpr uint32_t kRate48k = 2;

// The definitions with their doubling and halving loops, kept as the reference for the
// bit-level versions.
float referenceLog2(float x) {
  if (double(x) >= 0.999969) return 0.0f;
  if (x <= 1.52587890625e-05f) return -1.0f;
  // Counts the doublings that bring x into 0.5 ... 1: 0.1 becomes 0.2, 0.4, 0.8, so n = 3. The
  // early return at 2^-16 limits n to 15.
  int n = 0;
  while (x < 0.5f) {
    x = x * 2.0f;
    ++n;
  }
  const float p = 0.996424674987793f * x - 0.6654748916625977f - 0.3309498131275177f * (x * x);
  return decoderSat(float(double(p) * 0.25 - double(n) * 0.0625));
}

// Splits 16 x into a whole number of halvings k and a rest f in -1 ... 0. For x = -0.24, k = 3 and
// f = -0.84, so q = 0.5569 and three halvings give 0.0696.
float referenceExp2(float x) {
  if (x <= -1.0f) return 1.52587890625e-05f;
  if (x >= 0.0f) return 0.999969f;
  int k = int(-16.0f * x);
  float f = float(k) + 16.0f * x;
  if (f >= 0.0f) {
    k -= 1;
    f -= 1.0f;
  }
  float q = 0.6715729236602783f * f + 0.9999690055847168f + 0.17157289385795593f * (f * f);
  for (int i = 0; i < k; ++i) q = float(double(q) * 0.5);
  return decoderSat(q);
}

// The engine's frame path and steering as defined, written plainly one value at a time, on a
// state of their own. The engine evaluates the steering loop in a shorter form, so it follows
// this reference within a tolerance (MatchesTheDefinitionWithinTolerance).
struct DefinitionState {
  // These start values have to equal those of MatrixEngineState::reset(), or the two engines part
  // from the first frames on.
  float gainL = 0.70710677f, gainR = 0.70710677f;
  std::array<float, 7> w{0.0f, 0.07071068f, 0.07071068f, 0.07071068f, 0.07071068f, 0.0f, 0.0f};
  float s1 = 0.0f, s2 = 0.0f;
  // Held without the offset, which referenceSteer() adds before the logarithm; the engine's own e
  // includes it.
  std::array<float, 4> e{};
  // d is the step from the present coefficients to the last targets. referenceSteer() writes it
  // and the next referenceProcessFrame() adds it to c after forming its outputs.
  std::array<float, 10> c{}, d{};
  float x5 = 0.0f, p1 = 0.0f, p2 = 0.0f;
  std::array<MatrixBiquadState, 2> stage1{}, stage2{};
  std::array<MatrixShelfState, 4> shelf{};
  std::array<float, MatrixEngineState::kRingSize> ring{};
  int16_t ringPos = 0;
  int32_t holdCounter = 0;
};

// Both tables are indexed by k. Each output takes W of its own channel and V of the other: below k
// = 3 the other channel is subtracted, above it is mixed in. At k = 0 the left becomes 0.8125 L -
// 0.1875 R.
constexpr float kBalanceW[7] = {0.8125f, 0.875f, 0.9375f, 0.999969f, 0.9375f, 0.875f, 0.8125f};
constexpr float kBalanceV[7] = {-0.1875f, -0.125f, -0.0625f, 0.0f, 0.0625f, 0.125f, 0.1875f};

// Differs from decoderSat() just below 1: 0.99998 is lowered to 0.999969 here, while decoderSat()
// leaves values up to 1.0 alone.
float clampUnit(float x) { return x > 0.999969f ? 0.999969f : (x < -1.0f ? -1.0f : x); }
// Forms the product in f64 and rounds once, as the engine's rule for constants with many digits
// asks.
float mulD(double constant, float x) { return float(constant * double(x)); }

// Coefficients come in the order a1, a2, b0, b1, b2. The saturated output is what enters the
// history, so the feedback stays within -1 ... 1. The older value of each pair has to be moved
// before the newer one is overwritten.
float biquad(MatrixBiquadState& st, const float* c, float x) {
  const float y = decoderSat(c[2] * x + c[3] * st.x1 + c[4] * st.x2 - c[0] * st.y1 - c[1] * st.y2);
  st.x2 = st.x1;
  st.x1 = x;
  st.y2 = st.y1;
  st.y1 = y;
  return y;
}

// The first-order counterpart of biquad(), with the coefficients in the order a1, b0, b1 and the
// saturated output fed back.
float shelf(MatrixShelfState& st, const float* c, float x) {
  const float y = decoderSat(c[1] * x + c[2] * st.x1 - c[0] * st.y1);
  st.x1 = x;
  st.y1 = y;
  return y;
}

// An odd curve, steep near zero and flatter outside. The two slopes meet at 0.240714, where both
// give about 0.6912, and the outer one reaches 1 at z = 1. Changing one constant alone would make
// the steering jump at the joint.
float dominance(float z) {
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

// Maps q from 0 downwards to a weight from almost 0 up to 1. At q = 0 the exponential gives
// 0.1810, which leaves about 0.0014; at q = -0.5 the argument reaches 0 and the weight is about 1,
// where it stays for lower q.
float spreadWeight(float q) {
  const float arg = decoderSat(decoderSat(q * -0.15415f * 2.0f) - 0.15415f);
  return decoderSat(float((double(referenceExp2(arg)) - 0.1798371156511683) * double(1.21927f)));
}

// Works in place: the pair is read from slots 0 and 1 before the outputs replace it. The weights,
// x5, p1 and p2 come from the previous referenceSteer(), so the two functions have to alternate.
void referenceProcessFrame(DefinitionState& s, const MatrixEngineConfig& cfg, float* frame) {
  const MatrixRateConstants& rc = *cfg.rate;

  float xL = decoderSat(s.gainL * frame[0]);
  float xR = decoderSat(s.gainR * frame[1]);
  // k = 3 has to skip the mix, because its table value 0.999969 would still scale the signal
  // slightly.
  if (cfg.balanceStep != 3) {
    const float bw = kBalanceW[cfg.balanceStep];
    const float bv = kBalanceV[cfg.balanceStep];
    // Both results are formed before either input is replaced, since r still needs the old xL.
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
  // Sum and difference are taken from the filtered pair before it is weighted below; the other
  // order would let w1 and w2 disturb the sum and difference detectors.
  float sum = decoderSat(0.5f * yL + 0.5f * yR);
  float diff = decoderSat(0.5f * yR - 0.5f * yL);
  // Closes the steering loop: a dominant signal raises its own weight, and that lowers the level
  // its envelope sees in the following frames.
  yL = decoderSat(yL - yL * s.w[1]);
  yR = decoderSat(yR - yR * s.w[2]);
  sum = decoderSat(sum - sum * s.w[3]);
  diff = decoderSat(diff - diff * s.w[4]);
  const float k = rc.envelope, keep = rc.envelopeKeep;
  // One-pole smoothing of the magnitude. At 48000 k is 1.25 / 48000, so an envelope needs about
  // 38400 frames to cover 63 percent of a step.
  s.e[0] = decoderSat(k * std::fabs(yL) + keep * s.e[0]);
  s.e[1] = decoderSat(k * std::fabs(yR) + keep * s.e[1]);
  s.e[2] = decoderSat(k * std::fabs(sum) + keep * s.e[2]);
  s.e[3] = decoderSat(k * std::fabs(diff) + keep * s.e[3]);

  // Look-ahead of the interleaved pair.
  constexpr int kMask = MatrixEngineState::kRingSize - 1;
  const int L = int(rc.lookAhead);
  int pos = s.ringPos;
  // Values are written lookAhead places in front of the read position, so they come out lookAhead
  // / 2 frames later. The mask needs a power-of-two ring: from position 1600 with 480 ahead, 2080
  // wraps to 32. Left and right take turns, so the position advances by two per frame.
  s.ring[(pos + L) & kMask] = xL;
  const float dL = s.ring[pos];
  pos = (pos + 1) & kMask;
  s.ring[(pos + L) & kMask] = xR;
  const float dR = s.ring[pos];
  s.ringPos = int16_t((pos + 1) & kMask);

  const auto& c = s.c;
  // The coefficients hold half the gain and the factor 2 restores it: a c0 of 0.37 passes the left
  // input at 0.74.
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
  // When referenceSteer() leaves x5 at 0 it also leaves p1 and p2 at 1, so nothing is lost by
  // skipping the products. Before the first steering p1 and p2 are still 0 and are not applied
  // either.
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

  // Comes after the outputs, so a steering result acts one frame later than it was formed. Since d
  // is target minus c, this lands on the target, up to rounding.
  for (int j = 0; j < 10; ++j) s.c[j] = decoderSat(s.c[j] + s.d[j]);

  if (cfg.surroundShelf && !cfg.param3Flag) {
    ls = shelf(s.shelf[0], rc.shelf, ls);
    rs = shelf(s.shelf[1], rc.shelf, rs);
    lb = shelf(s.shelf[2], rc.shelf, lb);
    rb = shelf(s.shelf[3], rc.shelf, rb);
  }

  // Slot 3 is left out, as in the engine, so the comparison of all eight slots holds for it too.
  frame[MatrixSlots::kLeft] = decoderSat(1.0f * left);
  frame[MatrixSlots::kCentre] = decoderSat(1.0f * centre);
  frame[MatrixSlots::kRight] = decoderSat(1.0f * right);
  frame[MatrixSlots::kLeftSurround] = decoderSat(1.0f * ls);
  frame[MatrixSlots::kRightSurround] = decoderSat(1.0f * rs);
  frame[MatrixSlots::kLeftBack] = decoderSat(1.0f * lb);
  frame[MatrixSlots::kRightBack] = decoderSat(1.0f * rb);
}

// Turns the four envelopes into the two dominance values, from these into weights, and from the
// weights into coefficient targets. Only the steps d are handed on; c itself stays untouched here.
void referenceSteer(DefinitionState& s, const MatrixEngineConfig& cfg) {
  const MatrixRateConstants& rc = *cfg.rate;

  float l[4];
  // The offset is slightly above 2^-16, so even an empty envelope gives a logarithm just above the
  // floor of -1, and equal envelopes cancel exactly in the differences that follow.
  for (int j = 0; j < 4; ++j) {
    const float e = decoderSat(float(double(s.e[j]) + 1.5556349182e-05));
    l[j] = decoderSat(0.795683f * referenceLog2(e));
  }
  // Taking differences of logarithms makes the steering depend on level ratios. A ratio of 2 gives
  // 0.0625 * 0.795683 * 128 = 6.4 and is clamped; a ratio of about 1.115 already reaches full
  // scale.
  const float a = clampUnit((l[0] - l[1]) * 128.0f);
  const float b2 = clampUnit((l[2] - l[3]) * 128.0f);
  // At 48000 the factors are 0.0645 and 0.9355, so the dominance follows within about 15 frames,
  // far faster than the envelopes behind it.
  s.s1 = decoderSat(rc.smoothA * dominance(a) + rc.smoothB * s.s1);
  s.s2 = decoderSat(rc.smoothA * dominance(b2) + rc.smoothB * s.s2);

  // One dominance value drives a pair of weights in opposite directions around -0.24. With s1 = 0
  // both are 0.0696; with s1 = 1 the arguments are -0.0025 and -0.4775, which gives w1 = 0.973 and
  // w2 = 0.005.
  const float u1 = decoderSat(-0.2375f * s.s1);
  s.w[1] = referenceExp2(decoderSat(-0.24f - u1));
  s.w[2] = referenceExp2(decoderSat(u1 - 0.24f));
  const float u2 = decoderSat(-0.2375f * s.s2);
  s.w[3] = referenceExp2(decoderSat(-0.24f - u2));
  s.w[4] = referenceExp2(decoderSat(u2 - 0.24f));

  // Above 0 only while the difference signal dominates by more than three quarters of the
  // left/right dominance. For s2 = -1 and s1 = 0, x5 = 1 gives p1 = 0.398 and p2 = 1.259, which
  // moves level from the side surrounds to the back pair.
  s.x5 = 0.0f;
  if (s.s2 < 0.0f) {
    const float x5 = -s.s2 - std::fabs(0.75f * s.s1);
    s.x5 = x5 > 0.0f ? x5 : 0.0f;
  }
  const double x5 = s.x5;
  s.p1 = float(1.0 - 0.87511008700272 * x5 + 0.27321725755621 * x5 * x5);
  s.p2 = float(1.0 + 0.22914840541369 * x5 + 0.02977700638048 * x5 * x5);

  float v = decoderSat(0.79f * s.s2);
  if (cfg.param5Flag) v = -v;
  // The maximum is negative only if both its terms are, so q1 needs v < 0 with s1 > 0 and q2 needs
  // v < 0 with s1 < 0. At most one of the two leaves zero at a time.
  const float q1 = decoderSat(std::fmin(0.0f, 0.7255f * std::fmax(v, -s.s1)));
  const float q2 = decoderSat(std::fmin(0.0f, 0.7255f * std::fmax(v, s.s1)));
  s.w[5] = spreadWeight(q1);
  s.w[6] = spreadWeight(q2);
  if (cfg.param3Flag) s.w[5] = s.w[6] = 0.0f;

  // Scaled weights for the targets; the frame path keeps using the unscaled w1 ... w4.
  const uint32_t b = cfg.param2Value;
  const float g = cfg.shiftGain;
  float w[7] = {0.0f, s.w[1], s.w[2], s.w[3], s.w[4], s.w[5], s.w[6]};
  // Works on the local copy. With b = 2 and g = 0.5, w3 and w4 shrink to a quarter and w5 and w6
  // to a half.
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

  const auto& basis = matrixBasis(cfg.tableSet);
  float t[10];
  // Each target is the base row plus the six weighted rows. Ten columns are enough, as the last
  // two lanes of the basis are zero.
  for (int j = 0; j < 10; ++j) {
    t[j] = decoderSat(basis[0][j] + w[1] * basis[1][j] + w[2] * basis[2][j] + w[3] * basis[3][j] +
                      w[4] * basis[4][j] + w[5] * basis[5][j] + w[6] * basis[6][j]);
  }

  // With param1Index 0 and b in 4 ... 10 the targets are final. Entering the block anyway would
  // scale t2 and t3 by 0.999969.
  if (cfg.param1Index != 0 || b <= 3 || b >= 11) {
    if (b <= 3) {
      // Folds the front coefficients into the surround rows. It has to read t0, t2, t3 and t5
      // before the lines below change them.
      t[6] = decoderSat(0.94155973f * t[0] - 0.87166834f * t[2] + t[6]);
      t[7] = g * t[7];
      t[8] = g * t[8];
      t[9] = decoderSat(0.94155973f * t[5] - 0.87166834f * t[3] + t[9]);
    }
    // 0.0696137 is what fastExp2(-0.24) gives, so an unscaled w3 adds no spread at rest and widens
    // left and right as the sum signal gains dominance.
    const float spread = (w[3] - 0.0696137f) * 0.27124056f * cfg.spreadGain;
    t[0] = decoderSat(t[0] + spread);
    t[1] = decoderSat(t[1] + spread);
    t[4] = decoderSat(t[4] + spread);
    t[5] = decoderSat(t[5] + spread);
    t[2] = decoderSat(cfg.centreScale * t[2]);
    t[3] = decoderSat(cfg.centreScale * t[3]);
    // Fades the front rows with g: at g = 0.5, t0 keeps a quarter and t2 three quarters. At b = 0,
    // g is 0 and the left, centre and right rows vanish, which leaves the signal to the surround
    // outputs.
    if (b <= 3) {
      t[0] = g * g * t[0];
      t[1] = g * t[1];
      t[2] = (2.0f - g) * g * t[2];
      t[3] = (2.0f - g) * g * t[3];
      t[4] = g * t[4];
      t[5] = g * g * t[5];
    } else if (b >= 11) {
      // Adds a share of the surround rows to the front before those rows are faded, since it needs
      // their full values. With b = 12, g is 0.5: t0 gains a sixth of t6, and t6 then keeps three
      // quarters.
      t[0] = decoderSat(t[0] + g * t[6] / 3.0f);
      t[1] = decoderSat(t[1] + g * t[7] / 3.0f);
      t[4] = decoderSat(t[4] + g * t[8] / 3.0f);
      t[5] = decoderSat(t[5] + g * t[9] / 3.0f);
      const float fade = 1.0f - g * g;
      for (int j = 6; j < 10; ++j) t[j] = fade * t[j];
    }
  }

  for (int j = 0; j < 10; ++j) s.d[j] = decoderSat(t[j] - s.c[j]);

  // What follows moves the two input gains by equal and opposite steps, so their sum stays the
  // same up to rounding. Gains are corrected only while the sum signal dominates clearly;
  // otherwise the hold runs out first and the gains then return towards each other.
  if (!cfg.autoBalance) return;
  const float step = rc.balanceStep;
  if (s.s2 < 0.87515f) {
    if (s.holdCounter == 0) {
      if (s.gainL > s.gainR) {
        s.gainL -= step;
        s.gainR += step;
      } else if (s.gainR > s.gainL) {
        s.gainR -= step;
        s.gainL += step;
      }
    } else {
      --s.holdCounter;
    }
  } else if (s.s1 > 0.00084f && s.gainL > 0.54657686f) {
    // The floor is tested before the step, so the gain may come to rest up to one step below
    // 0.54657686.
    s.gainL -= step;
    s.gainR += step;
    s.holdCounter = rc.hold;
  } else if (s.s1 < -0.00084f && s.gainR > 0.54657686f) {
    s.gainL += step;
    s.gainR -= step;
    s.holdCounter = rc.hold;
  } else {
    // A strong centre re-arms the hold even if no gain moves.
    s.holdCounter = rc.hold;
  }
}

TEST(MatrixDecoderFastMath, KnownValues) {
  EXPECT_EQ(fastLog2(0.5f), -0.0625f);
  EXPECT_EQ(fastLog2(1.0f), 0.0f);
  EXPECT_EQ(fastLog2(0.999969f), 0.0f);
  EXPECT_EQ(fastLog2(1.52587890625e-05f), -1.0f);
  EXPECT_EQ(fastLog2(0.0f), -1.0f);
  EXPECT_NEAR(fastLog2(0.25f), -0.125f, 1e-6);
  EXPECT_EQ(fastExp2(0.0f), 0.999969f);
  EXPECT_EQ(fastExp2(0.25f), 0.999969f);
  EXPECT_EQ(fastExp2(-1.0f), 1.52587890625e-05f);
  // -0.0625 takes the whole-number path and gives 0.499969 instead of 0.5, so the tolerance has to
  // exceed 3.1e-5. The next line has half that error, and half the tolerance.
  EXPECT_NEAR(fastExp2(-0.0625f), 0.5f, 5e-5);
  EXPECT_NEAR(fastExp2(-0.125f), 0.25f, 2.5e-5);
  EXPECT_NEAR(fastExp2(-0.24f), std::exp2(-3.84), 3e-4);
}

TEST(MatrixDecoderFastMath, MatchesTheLoopDefinitionsBitForBit) {
  // Steps of 5.5e-6 from -1.1 to 1.1 cross both cut-offs and all values of k between them.
  for (int i = 0; i <= 400000; ++i) {
    const float x = -1.1f + 2.2f * float(i) / 400000.0f;
    ASSERT_EQ(fastExp2(x), referenceExp2(x)) << x;
  }
  // Growing by a constant factor gives each octave about the same number of points, some 50000,
  // from below the 2^-16 floor to above 1.
  for (float x = 1e-6f; x < 1.1f; x *= 1.0000137f) ASSERT_EQ(fastLog2(x), referenceLog2(x)) << x;
}

TEST(MatrixDecoderEngine, ConfigurationFromWords) {
  struct Row {
    const char* name;
    uint32_t modeCode, w2;
    bool autoBalance, shelf, invert, param3, param5;
    uint32_t tableSet, b, k;
    float g;
    uint32_t param1Index;
  };
  // In w2, param1Index starts at bit 4 and b at bit 8. Several rows set bits that the mode must
  // ignore or override: "mode2 param5" asks for b = 2 and param3 but has to end with b = 7, set 3
  // and no param3. In the last row b = 12 gives k = 17 - 12 = 5 and g = 0.25 * 2 = 0.5.
  const Row rows[] = {
      {"mode2 defaults", 2, 7 << 8, false, true, false, false, false, 1, 7, 3, 0.0f, 0},
      {"mode2 param1 5", 2, 7 << 8 | 5 << 4, false, true, false, false, false, 1, 7, 3, 0.0f, 5},
      {"mode2 param3 -> set 2", 2, 7 << 8 | 8, false, true, false, true, false, 2, 7, 3, 0.0f, 0},
      {"mode2 b=0", 2, 0, false, false, false, false, false, 1, 0, 3, 0.0f, 0},
      {"mode2 b=2", 2, 2 << 8, false, false, false, false, false, 1, 2, 1, 0.5f, 0},
      {"mode2 b=4", 2, 4 << 8, false, true, false, false, false, 1, 4, 0, 0.0f, 0},
      {"mode2 b=10", 2, 10 << 8, false, true, false, false, false, 1, 10, 6, 0.0f, 0},
      {"mode2 b=11", 2, 11 << 8, false, true, false, false, false, 1, 11, 6, 0.25f, 0},
      {"mode2 b=15", 2, 15 << 8, false, true, false, false, false, 1, 15, 2, 1.25f, 0},
      {"mode2 param5", 2, 2 << 8 | 1 << 12 | 8, false, false, false, false, true, 3, 7, 3, 0.0f, 0},
      {"mode3 ignores b", 3, 2 << 8 | 5 << 4 | 8, true, false, true, false, false, 1, 7, 3, 0.0f,
       0},
      {"mode3 param5", 3, 1 << 12, false, false, false, false, true, 3, 7, 3, 0.0f, 0},
      {"mode7 auto", 7, 7 << 8, true, false, false, false, false, 1, 7, 3, 0.0f, 0},
      {"mode7 no auto, shelf", 7, 7 << 8 | 3, false, true, false, false, false, 1, 7, 3, 0.0f, 0},
      {"mode7 invert", 7, 7 << 8 | 4, true, false, true, false, false, 1, 7, 3, 0.0f, 0},
      {"mode7 ignores param5", 7, 1 << 12 | 12 << 8, true, false, false, false, false, 1, 12, 5,
       0.5f, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MatrixDecoderEngine engine;
    ASSERT_TRUE(engine.configure(word1(r.modeCode, kRate48k), r.w2));
    const MatrixEngineConfig& c = engine.config;
    EXPECT_EQ(c.autoBalance, r.autoBalance);
    EXPECT_EQ(c.surroundShelf, r.shelf);
    EXPECT_EQ(c.invertRightSurround, r.invert);
    EXPECT_EQ(c.param3Flag, r.param3);
    EXPECT_EQ(c.param5Flag, r.param5);
    EXPECT_EQ(c.tableSet, r.tableSet);
    EXPECT_EQ(c.param2Value, r.b);
    EXPECT_EQ(c.balanceStep, r.k);
    // In the middle range of b the steering makes no use of g.
    if (r.b <= 3 || r.b >= 11) {
      EXPECT_EQ(c.shiftGain, r.g);
    }
    EXPECT_EQ(c.param1Index, r.param1Index);
    EXPECT_EQ(c.rate->rate, 48000u);
    EXPECT_EQ(engine.state.marker, MatrixEngineState::kResetMarker);
  }

  MatrixDecoderEngine engine;
  // These rate indices have no constants and must be refused even with a valid mode code.
  for (uint32_t rateIndex : {3u, 5u, 6u, 7u})
    EXPECT_FALSE(engine.configure(word1(2, rateIndex), 0));
  for (uint32_t modeCode : {0u, 1u, 4u, 15u}) EXPECT_FALSE(engine.configure(word1(modeCode, 2), 0));
  const uint32_t lookAhead[][2] = {{0, 320}, {1, 440}, {2, 480}, {4, 882}};
  for (const auto& [rateIndex, values] : lookAhead) {
    ASSERT_TRUE(engine.configure(word1(2, rateIndex), 7 << 8));
    EXPECT_EQ(engine.config.rate->lookAhead, values);
  }
}

// Runs `frames` frames of the given pair through the engine; returns the 8-value frames.
std::vector<float> run(MatrixDecoderEngine& engine, uint32_t frames, float (*left)(uint32_t),
                       float (*right)(uint32_t), float slot3 = 0.0f, uint32_t start = 0) {
  // Engine state carries over between calls. A caller that wants the signal to continue as well
  // passes the next frame number as `start`; otherwise the tone begins again at phase zero.
  std::vector<float> out(size_t(frames) * 8, 0.0f);
  for (uint32_t n = 0; n < frames; ++n) {
    float* f = &out[size_t(n) * 8];
    f[0] = left(start + n);
    f[1] = right(start + n);
    f[3] = slot3;
    engine.processFrame(f);
    engine.steer();
  }
  return out;
}

float silence(uint32_t) { return 0.0f; }
float tone(uint32_t n) { return 0.5f * std::sin(0.1309f * float(n)); }  // 1 kHz at 48 kHz
float toneLouder(uint32_t n) { return 1.05f * tone(n); }
float toneMuchLouder(uint32_t n) { return 1.8f * tone(n); }
float toneInverted(uint32_t n) { return -tone(n); }
float impulse(uint32_t n) { return n == 1000 ? 0.5f : 0.0f; }

struct EngineCase {
  uint32_t modeCode, rateIndex, w2;
};

// Every mode code with the switches and shift values that take different paths, and the
// other rates.
std::vector<EngineCase> engineCases() {
  // Twelve words for each of three modes at 48000. 0x000 and 0x200 reach the low range of b, 0xB00
  // and 0xF00 the high one, 0x708 sets param3 and 0x1700 param5. The last two words combine
  // several fields.
  std::vector<EngineCase> cases;
  for (uint32_t modeCode : {2u, 3u, 7u}) {
    for (uint32_t w2 : {0x700u, 0x000u, 0x200u, 0xB00u, 0xF00u, 0x750u, 0x708u, 0x1700u, 0x703u,
                        0x001u, 0x1F78u, 0x236u}) {
      cases.push_back({modeCode, kRate48k, w2});
    }
  }
  for (uint32_t rateIndex : {0u, 1u, 4u}) cases.push_back({7, rateIndex, 0x702});
  return cases;
}

// Frame n of a programme of quiet, left-heavy, noisy anti-phase, clipping and centred
// passages; with `extremes`, also white noise far past full scale, one side alone, a
// constant at full scale and silence that starts suddenly.
void testPair(uint32_t n, uint32_t& noise, bool extremes, float in[2]) {
  const float t = float(n);
  // The generator advances on every frame, also in passages without noise, so a programme depends
  // only on the seed and on calling the frames in order. Unsigned overflow is its modulus.
  noise = noise * 1664525u + 1013904223u;
  // The upper 24 bits, centred, give -1 up to just under 1; they fit an f32 exactly.
  const float r = float(int32_t(noise >> 8) - (1 << 23)) / float(1 << 23);
  // Each passage lasts 2000 frames, so 18000 frames take the extreme programme through its nine
  // passages exactly once.
  switch (n / 2000 % (extremes ? 9 : 5)) {
    case 0:
      in[0] = 0.5f * std::sin(t * 0.05f), in[1] = 0.1f * std::sin(t * 0.05f);
      break;
    case 1:
      in[0] = 0.0f, in[1] = 0.0f;
      break;
    case 2:
      in[0] = 0.4f * std::sin(t * 0.03f) + 0.3f * r, in[1] = -0.4f * std::sin(t * 0.03f);
      break;
    case 3:
      in[0] = 1.5f * std::sin(t * 0.07f), in[1] = -1.5f * std::sin(t * 0.07f + 1.0f);
      break;
    case 4:
      in[0] = in[1] = 0.3f * std::sin(t * 0.01f);
      break;
    case 5:
      in[0] = 4.0f * r, in[1] = -3.0f * r * r;
      break;
    case 6:
      in[0] = 0.0f, in[1] = 0.9f * std::sin(t * 0.2f);
      break;
    case 7:
      in[0] = 1.0f, in[1] = n % 2 ? 1.0f : -1.0f;
      break;
    default:
      in[0] = n % 2000 < 1000 ? r : 0.0f, in[1] = -in[0];
      break;
  }
}

void expectSameState(const MatrixEngineState& e, const MatrixEngineState& reference) {
  EXPECT_EQ(e.c, reference.c);
  EXPECT_EQ(e.targetsDue, reference.targetsDue);
  EXPECT_EQ(e.e, reference.e);
  EXPECT_EQ(e.t, reference.t);
  EXPECT_EQ(e.w, reference.w);
  EXPECT_EQ(e.s1, reference.s1);
  EXPECT_EQ(e.s2, reference.s2);
  EXPECT_EQ(e.x5, reference.x5);
  EXPECT_EQ(e.p1, reference.p1);
  EXPECT_EQ(e.p2, reference.p2);
  EXPECT_EQ(e.gainL, reference.gainL);
  EXPECT_EQ(e.gainR, reference.gainR);
  EXPECT_EQ(e.holdCounter, reference.holdCounter);
  EXPECT_EQ(e.ringPos, reference.ringPos);
  EXPECT_EQ(e.ring, reference.ring);
  for (int i = 0; i < 2; ++i) {
    // memcmp compares the bits, so it also tells 0 from -0, which the comparisons of float values
    // above do not.
    EXPECT_EQ(std::memcmp(&e.stage1[i], &reference.stage1[i], sizeof e.stage1[i]), 0);
    EXPECT_EQ(std::memcmp(&e.stage2[i], &reference.stage2[i], sizeof e.stage2[i]), 0);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::memcmp(&e.shelf[i], &reference.shelf[i], sizeof e.shelf[i]), 0);
  }
}

// The engine against the definition on every case and on both programmes (the second with
// white noise far past full scale, one side alone, full-scale constants and sudden silence):
// every output value stays within the programme's tolerance of the definition's, frame by
// frame. One step of a 24-bit sample is 2^-23. The steering loop integrates its rounding
// (the envelopes over about 38000 frames), so any other order of its arithmetic moves the
// outputs by some hundreds of steps; the bounds leave room for that, not for a wrong term.
TEST(MatrixDecoderEngine, MatchesTheDefinitionWithinTolerance) {
  constexpr double kStep24 = 1.0 / 8388608.0;
  for (bool extremes : {false, true}) {
    // In output units the bounds are 2^-11, about 0.0005, and 2^-9, about 0.002.
    const double tolerance = (extremes ? 16384 : 4096) * kStep24;
    double largest = 0.0;
    for (const auto& [modeCode, rateIndex, w2] : engineCases()) {
      SCOPED_TRACE(testing::Message() << "mode " << modeCode << " rate " << rateIndex << " w2 0x"
                                      << std::hex << w2 << (extremes ? " extremes" : ""));
      MatrixDecoderEngine engine;
      ASSERT_TRUE(engine.configure(word1(modeCode, rateIndex), w2));
      DefinitionState reference;
      uint32_t noise = 1;
      constexpr uint32_t kFrames = 18000;
      std::vector<float> frames(size_t(kFrames) * 8, 0.0f);
      std::vector<float> expected(size_t(kFrames) * 8, 0.0f);
      for (uint32_t n = 0; n < kFrames; ++n) {
        float* f = &frames[size_t(n) * 8];
        testPair(n, noise, extremes, f);
        float* b = &expected[size_t(n) * 8];
        b[0] = f[0];
        b[1] = f[1];
        // The reference takes the engine's own configuration, so this test judges the arithmetic
        // alone; ConfigurationFromWords covers the decoding of the words.
        referenceProcessFrame(reference, engine.config, b);
        referenceSteer(reference, engine.config);
      }
      // kFrames has to stay a multiple of 500, or the last call would run past the buffer.
      for (uint32_t done = 0; done < kFrames; done += 500) engine.process(&frames[size_t(done) * 8], 500);
      double worst = 0.0;
      uint32_t worstFrame = 0;
      for (uint32_t n = 0; n < kFrames; ++n) {
        for (int slot = 0; slot < 8; ++slot) {
          const size_t i = size_t(n) * 8 + slot;
          const double d = std::fabs(double(frames[i]) - double(expected[i]));
          if (d > worst) worst = d, worstFrame = n;
        }
      }
      EXPECT_LE(worst, tolerance) << "frame " << worstFrame;
      largest = std::max(largest, worst);
      EXPECT_NEAR(engine.state.s1, reference.s1, 1e-3);
      EXPECT_NEAR(engine.state.s2, reference.s2, 1e-3);
      EXPECT_NEAR(engine.state.gainL, reference.gainL, 1e-5);
    }
    std::printf("%s programme: largest difference from the definition %.0f 24-bit steps\n",
                extremes ? "extreme" : "plain", largest / kStep24);
  }
}

// Whatever the kernel set and however the frames are split into calls (process() of any size,
// or processFrame() and steer() one frame at a time), outputs and state are the plain set's,
// frame by frame, bit for bit.
TEST(MatrixDecoderEngine, EveryKernelSetAndCallSizeGivesTheSameResult) {
  // Sizes next to 4, 64, 128 and 256 put call boundaries on either side of likely block lengths.
  const uint32_t callSizes[] = {1, 2, 3, 4, 5, 7, 63, 64, 127, 128, 129, 255, 256, 257, 500, 1000};
  constexpr uint32_t kFrames = 12000;
  const DspKernels* plain = dspKernelsFor(SimdLevel::kScalar);
  ASSERT_NE(plain, nullptr);
  uint32_t caseIndex = 0;
  for (const auto& [modeCode, rateIndex, w2] : engineCases()) {
    SCOPED_TRACE(testing::Message() << "mode " << modeCode << " rate " << rateIndex << " w2 0x"
                                    << std::hex << w2);
    MatrixDecoderEngine reference;
    reference.useKernels(*plain);
    ASSERT_TRUE(reference.configure(word1(modeCode, rateIndex), w2));
    std::vector<float> input(size_t(kFrames) * 8, 0.0f);
    uint32_t noise = 7 + caseIndex;
    for (uint32_t n = 0; n < kFrames; ++n) testPair(n, noise, true, &input[size_t(n) * 8]);
    // The engine overwrites its input, so each run works on its own copy of `input`.
    std::vector<float> expected = input;
    for (uint32_t n = 0; n < kFrames; ++n) {
      reference.processFrame(&expected[size_t(n) * 8]);
      reference.steer();
    }
    for (const DspKernels* kernels : availableDspKernels()) {
      SCOPED_TRACE(simdLevelName(kernels->level));
      MatrixDecoderEngine engine;
      engine.useKernels(*kernels);
      ASSERT_TRUE(engine.configure(word1(modeCode, rateIndex), w2));
      std::vector<float> frames = input;
      // A different sequence of call sizes per case and set; some frames one at a time.
      uint32_t done = 0;
      for (uint32_t call = caseIndex + uint32_t(kernels->level); done < kFrames; ++call) {
        // 7 has no common factor with the 16 sizes, so consecutive calls go through all of them
        // before one repeats.
        uint32_t size = callSizes[(call * 7) % std::size(callSizes)];
        size = std::min(size, kFrames - done);
        // Mixing in single frames checks that process() leaves a state from which processFrame()
        // and steer() can go on, and the reverse.
        if (call % 11 == 3) {
          engine.processFrame(&frames[size_t(done) * 8]);
          engine.steer();
          size = 1;
        } else {
          engine.process(&frames[size_t(done) * 8], size);
        }
        done += size;
      }
      for (uint32_t n = 0; n < kFrames; ++n) {
        ASSERT_EQ(
            std::memcmp(&frames[size_t(n) * 8], &expected[size_t(n) * 8], 8 * sizeof(float)), 0)
            << "frame " << n;
      }
      expectSameState(engine.state, reference.state);
    }
    ++caseIndex;
  }
}

TEST(MatrixDecoderEngine, SilenceSettlesTheWeights) {
  MatrixDecoderEngine engine;
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 7 << 8));
  const std::vector<float> out = run(engine, 4800, silence, silence);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  const MatrixEngineState& s = engine.state;
  // The dominance values stay at 0 (up to the rounding of their carried form), the envelopes
  // at 0 (carried with their offset).
  EXPECT_NEAR(s.s1, 0.0f, 1e-6);
  EXPECT_NEAR(s.s2, 0.0f, 1e-6);
  for (float e : s.e) EXPECT_NEAR(e, kEnvelopeOffset, 1e-10);
  for (int j = 1; j <= 4; ++j) EXPECT_NEAR(s.w[j], fastExp2(-0.24f), 1e-6) << j;
  // The back-spread weight rests a hair above zero: 1.21927 (fastExp2(-0.15415) - 0.17984).
  EXPECT_EQ(s.w[5], s.w[6]);
  // At rest the formula leaves about 0.0014, so a comparison with exactly 0 would fail.
  EXPECT_NEAR(s.w[5], 0.0f, 2e-3);
  EXPECT_EQ(s.x5, 0.0f);
}

TEST(MatrixDecoderEngine, LeftOnlyInputSteersLeft) {
  MatrixDecoderEngine engine;
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 7 << 8));
  run(engine, 24000, tone, silence);
  const MatrixEngineState& s = engine.state;
  EXPECT_GT(s.s1, 0.95f);
  // With s1 near 1, w1 approaches 0.973 and w2 approaches 0.005.
  EXPECT_GT(s.w[1], 0.9f);
  EXPECT_LT(s.w[2], 0.01f);
  // Left dominance moves the centre and right rows towards zero.
  EXPECT_GT(std::fabs(s.c[0]), 0.4f);
  // c4 is the share of the left input in the right output, so it has to vanish here. c0 rises
  // towards 0.37 + 0.97 * 0.16 = 0.53, less small amounts from the other weights.
  EXPECT_LT(std::fabs(s.c[4]), 0.05f);
}

TEST(MatrixDecoderEngine, ModeCodeThreeNegatesTheRightSurroundRow) {
  // Mode code 7 with the same switches as mode code 3, once without and once with the
  // inversion bit.
  MatrixDecoderEngine mode3, plain, inverted;
  ASSERT_TRUE(mode3.configure(word1(3, kRate48k), 0));
  ASSERT_TRUE(plain.configure(word1(7, kRate48k), 7 << 8));
  ASSERT_TRUE(inverted.configure(word1(7, kRate48k), 7 << 8 | 4));
  const auto a = run(mode3, 6000, tone, toneInverted);
  const auto b = run(plain, 6000, tone, toneInverted);
  const auto c = run(inverted, 6000, tone, toneInverted);
  EXPECT_EQ(a, c);
  bool rightSurroundCarries = false;
  for (size_t n = 0; n < 6000; ++n) {
    const float* fa = &a[n * 8];
    const float* fb = &b[n * 8];
    for (int slot : {0, 1, 2, 4, 6}) ASSERT_EQ(fa[slot], fb[slot]) << n << " slot " << slot;
    // Slots 5 and 7 both come from the right surround row, so both change sign. Exact negation
    // holds only below the clamp, whose limits -1 and 0.999969 are not symmetric.
    for (int slot : {5, 7}) ASSERT_EQ(fa[slot], -fb[slot]) << n << " slot " << slot;
    // Guards against an empty pass, since two silent outputs would satisfy the negation as well.
    rightSurroundCarries |= fa[7] != 0.0f;
  }
  EXPECT_TRUE(rightSurroundCarries);
}

TEST(MatrixDecoderEngine, SlotThreeIsNeverWritten) {
  MatrixDecoderEngine engine;
  ASSERT_TRUE(engine.configure(word1(7, kRate48k), 7 << 8 | 2));
  const auto out = run(engine, 2000, tone, toneLouder, 0.25f);
  for (size_t n = 0; n < 2000; ++n) ASSERT_EQ(out[n * 8 + 3], 0.25f);
}

TEST(MatrixDecoderEngine, FirstFrameAfterAResetIsSilent) {
  MatrixDecoderEngine engine;
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 7 << 8));
  auto out = run(engine, 3000, tone, toneLouder);
  EXPECT_NE(out[2999 * 8], 0.0f);

  // Reconfiguring without reset keeps the state.
  const float c0 = engine.state.c[0];
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 3 << 8));
  EXPECT_EQ(engine.state.c[0], c0);

  engine.reset();
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 7 << 8));
  EXPECT_EQ(engine.state.marker, MatrixEngineState::kResetMarker);
  EXPECT_EQ(engine.state.gainL, 0.70710677f);
  EXPECT_EQ(engine.state.w[1], 0.07071068f);
  out = run(engine, 2, tone, toneLouder);
  // Only the first of the two frames is looked at. Its coefficients are still zero because they
  // move after the outputs, and the ring has been emptied too.
  for (int slot : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(out[slot], 0.0f) << slot;
}

TEST(MatrixDecoderEngine, LookAheadIsTheOnlyDelay) {
  // The second number is half the rate's lookAhead, since the ring holds two values per frame.
  const uint32_t rows[][2] = {{0, 160}, {1, 220}, {2, 240}, {4, 441}};
  for (const auto& [rateIndex, delay] : rows) {
    SCOPED_TRACE(rateIndex);
    MatrixDecoderEngine engine;
    ASSERT_TRUE(engine.configure(word1(2, rateIndex), 7 << 8));
    const auto out = run(engine, 2000, impulse, silence);
    uint32_t first = 0;
    while (first < 2000 && out[size_t(first) * 8] == 0.0f) ++first;
    // The impulse enters at frame 1000, so the first left output that is not zero marks the delay.
    // By then the steering has long filled the coefficients.
    EXPECT_EQ(first, 1000 + delay);
  }
}

TEST(MatrixDecoderEngine, AutomaticBalanceStepsAndHolds) {
  MatrixDecoderEngine engine;
  ASSERT_TRUE(engine.configure(word1(3, kRate48k), 0));
  MatrixEngineState& s = engine.state;
  const MatrixRateConstants& rc = *engine.config.rate;

  // A centred programme slightly louder on the left: once s2 passes 0.87515 every frame moves
  // one step of gain from left to right and re-arms the hold.
  run(engine, 4800, toneLouder, tone);
  ASSERT_GE(s.s2, 0.87515f);
  ASSERT_GT(s.s1, 0.00084f);
  const float gainL = s.gainL, gainR = s.gainR;
  EXPECT_LT(gainL, 0.70710677f);
  EXPECT_NEAR(gainL + gainR, 2 * 0.70710677f, 1e-5);
  run(engine, 100, toneLouder, tone);
  // Built up step by step because each f32 subtraction rounds: a step of 3.3e-7 is only about 5.6
  // units in the last place near 0.7. Subtracting 100 steps at once would not give the same bits.
  float expectL = gainL, expectR = gainR;
  for (int n = 0; n < 100; ++n) {
    expectL -= rc.balanceStep;
    expectR += rc.balanceStep;
  }
  EXPECT_EQ(s.gainL, expectL);
  EXPECT_EQ(s.gainR, expectR);
  EXPECT_EQ(s.holdCounter, 2880000);

  // Reconfiguring keeps the balance while it is automatic.
  ASSERT_TRUE(engine.configure(word1(3, kRate48k), 0));
  EXPECT_EQ(s.gainL, expectL);

  // The programme turns to the back: once s2 falls below 0.87515 the gains hold while the
  // hold counts down, then move back one step per frame. The hold is shortened here to keep
  // the run short.
  int frames = 0;
  while (s.s2 >= 0.87515f && frames < 48000) run(engine, 1, tone, toneInverted, 0, frames++);
  ASSERT_LT(s.s2, 0.87515f);
  const float heldL = s.gainL, heldR = s.gainR;
  const int32_t hold = s.holdCounter;
  // The frame that ends the loop has already counted down once from 2880000, so 2879999 is
  // expected.
  EXPECT_GT(hold, 2880000 - 2);
  run(engine, 1000, tone, toneInverted);
  ASSERT_LT(s.s2, 0.87515f);
  EXPECT_EQ(s.gainL, heldL);
  EXPECT_EQ(s.gainR, heldR);
  EXPECT_EQ(s.holdCounter, hold - 1000);
  s.holdCounter = 10;
  // Ten frames bring the counter to 0 without touching the gains, because a frame either counts or
  // moves. The eleventh makes the first step.
  run(engine, 10, tone, toneInverted);
  EXPECT_EQ(s.gainL, heldL);
  EXPECT_EQ(s.holdCounter, 0);
  run(engine, 1, tone, toneInverted);
  EXPECT_EQ(s.gainL, heldL + rc.balanceStep);
  EXPECT_EQ(s.gainR, heldR - rc.balanceStep);

  // The left gain stops at its floor.
  s.gainL = 0.5466f;
  s.gainR = 0.8676f;
  run(engine, 6000, toneMuchLouder, tone);
  const float floorL = s.gainL;
  EXPECT_LE(floorL, 0.54657686f);
  // The last step may cross the floor but no further one follows, and the 100 extra frames below
  // confirm that.
  EXPECT_GT(floorL, 0.54657686f - rc.balanceStep);
  run(engine, 100, toneMuchLouder, tone);
  EXPECT_EQ(s.gainL, floorL);

  // Without automatic balance the gains are fixed.
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 7 << 8));
  EXPECT_EQ(s.gainL, 0.70710677f);
  EXPECT_EQ(s.gainR, 0.70710677f);
}

}  // namespace
}  // namespace quillon
