#include "driver/dsp/matrix_decoder_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quillon {
namespace {

constexpr uint32_t word1(uint32_t modeCode, uint32_t rateIndex) {
  return modeCode * 32 + rateIndex * 4096 + 25;
}
constexpr uint32_t kRate48k = 2;

// The definitions with their doubling and halving loops, kept as the reference for the
// bit-level versions.
float referenceLog2(float x) {
  if (double(x) >= 0.999969) return 0.0f;
  if (x <= 1.52587890625e-05f) return -1.0f;
  int n = 0;
  while (x < 0.5f) {
    x = x * 2.0f;
    ++n;
  }
  const float p = 0.996424674987793f * x - 0.6654748916625977f - 0.3309498131275177f * (x * x);
  return decoderSat(float(double(p) * 0.25 - double(n) * 0.0625));
}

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
  EXPECT_NEAR(fastExp2(-0.0625f), 0.5f, 5e-5);
  EXPECT_NEAR(fastExp2(-0.125f), 0.25f, 2.5e-5);
  EXPECT_NEAR(fastExp2(-0.24f), std::exp2(-3.84), 3e-4);
}

TEST(MatrixDecoderFastMath, MatchesTheLoopDefinitionsBitForBit) {
  for (int i = 0; i <= 400000; ++i) {
    const float x = -1.1f + 2.2f * float(i) / 400000.0f;
    ASSERT_EQ(fastExp2(x), referenceExp2(x)) << x;
  }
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
      {"mode3 ignores b", 3, 2 << 8 | 5 << 4 | 8, true, false, true, false, false, 1, 7, 3, 0.0f, 0},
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
    if (r.b <= 3 || r.b >= 11) {
      EXPECT_EQ(c.shiftGain, r.g);
    }
    EXPECT_EQ(c.param1Index, r.param1Index);
    EXPECT_EQ(c.rate->rate, 48000u);
    EXPECT_EQ(engine.state.marker, MatrixEngineState::kResetMarker);
  }

  MatrixDecoderEngine engine;
  for (uint32_t rateIndex : {3u, 5u, 6u, 7u}) EXPECT_FALSE(engine.configure(word1(2, rateIndex), 0));
  for (uint32_t modeCode : {0u, 1u, 4u, 15u}) EXPECT_FALSE(engine.configure(word1(modeCode, 2), 0));
  const uint32_t lookAhead[][2] = {{0, 320}, {1, 440}, {2, 480}, {4, 882}};
  for (const auto& [rateIndex, values] : lookAhead) {
    ASSERT_TRUE(engine.configure(word1(2, rateIndex), 7 << 8));
    EXPECT_EQ(engine.config.rate->lookAhead, values);
  }
}

// Runs `frames` frames of the given pair through the engine; returns the 8-value frames.
std::vector<float> run(MatrixDecoderEngine& engine, uint32_t frames,
                       float (*left)(uint32_t), float (*right)(uint32_t), float slot3 = 0.0f,
                       uint32_t start = 0) {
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

TEST(MatrixDecoderEngine, SilenceSettlesTheWeights) {
  MatrixDecoderEngine engine;
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 7 << 8));
  const std::vector<float> out = run(engine, 4800, silence, silence);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  const MatrixEngineState& s = engine.state;
  EXPECT_EQ(s.s1, 0.0f);
  EXPECT_EQ(s.s2, 0.0f);
  for (float e : s.e) EXPECT_EQ(e, 0.0f);
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(s.w[j], fastExp2(-0.24f)) << j;
  // The back-spread weight rests a hair above zero: 1.21927 (fastExp2(-0.15415) - 0.17984).
  EXPECT_EQ(s.w[5], s.w[6]);
  EXPECT_NEAR(s.w[5], 0.0f, 2e-3);
  EXPECT_EQ(s.x5, 0.0f);
}

TEST(MatrixDecoderEngine, LeftOnlyInputSteersLeft) {
  MatrixDecoderEngine engine;
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 7 << 8));
  run(engine, 24000, tone, silence);
  const MatrixEngineState& s = engine.state;
  EXPECT_GT(s.s1, 0.95f);
  EXPECT_GT(s.w[1], 0.9f);
  EXPECT_LT(s.w[2], 0.01f);
  // Left dominance moves the centre and right rows towards zero.
  EXPECT_GT(std::fabs(s.c[0]), 0.4f);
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
    for (int slot : {5, 7}) ASSERT_EQ(fa[slot], -fb[slot]) << n << " slot " << slot;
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

  // Reconfiguring without invalidate keeps the state.
  const float c0 = engine.state.c[0];
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 3 << 8));
  EXPECT_EQ(engine.state.c[0], c0);

  engine.invalidate();
  ASSERT_TRUE(engine.configure(word1(2, kRate48k), 7 << 8));
  EXPECT_EQ(engine.state.marker, MatrixEngineState::kResetMarker);
  EXPECT_EQ(engine.state.gainL, 0.70710677f);
  EXPECT_EQ(engine.state.w[1], 0.07071068f);
  out = run(engine, 2, tone, toneLouder);
  for (int slot : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(out[slot], 0.0f) << slot;
}

TEST(MatrixDecoderEngine, LookAheadIsTheOnlyDelay) {
  const uint32_t rows[][2] = {{0, 160}, {1, 220}, {2, 240}, {4, 441}};
  for (const auto& [rateIndex, delay] : rows) {
    SCOPED_TRACE(rateIndex);
    MatrixDecoderEngine engine;
    ASSERT_TRUE(engine.configure(word1(2, rateIndex), 7 << 8));
    const auto out = run(engine, 2000, impulse, silence);
    uint32_t first = 0;
    while (first < 2000 && out[size_t(first) * 8] == 0.0f) ++first;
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
  EXPECT_GT(hold, 2880000 - 2);
  run(engine, 1000, tone, toneInverted);
  ASSERT_LT(s.s2, 0.87515f);
  EXPECT_EQ(s.gainL, heldL);
  EXPECT_EQ(s.gainR, heldR);
  EXPECT_EQ(s.holdCounter, hold - 1000);
  s.holdCounter = 10;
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
