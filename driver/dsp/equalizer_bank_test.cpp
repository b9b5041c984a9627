/*
 * Tests the ten-band equalizer from its fixed layout through its coefficients to its sound. Gains
 * are measured by playing sines through the plain processSample path, which also serves as the
 * reference for the block path of each available kernel set. Other tests count coefficient
 * computations to prove that unchanged settings cost nothing, and read filter history to prove
 * that a level change does not clear it. Sample rate is set before any audio runs, because until
 * then the coefficients merely pass the input.
 */
#include "driver/dsp/equalizer_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quillon {
namespace {

// Peak level in dB of the steady state of a sine at hz through band levels `levels`.
double sineGainDb(const std::array<int, 10>& levels, double hz, int rate, int channel = 0) {
  EqualizerBank bank;
  bank.setSampleRate(rate);
  for (int b = 0; b < 10; ++b) bank.setBandLevel(b, levels[b]);
  double peak = 0;
  // The unmeasured first half gives the filters' start-up transient time to die away, which would
  // otherwise raise the peak.
  const int total = rate;  // one second; the last half is measured
  for (int i = 0; i < total; ++i) {
    const float x = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / rate));
    const float y = bank.processSample(x, channel);
    if (i > total / 2) peak = std::max(peak, std::fabs(static_cast<double>(y)));
  }
  // Relative to the input amplitude of 0.5, so an untouched sine reads 0 dB.
  return 20 * std::log10(peak / 0.5);
}

// Both series are geometric. Centres grow by 500^(1/9), about 1.9947, so 32 is followed by 63.83;
// widths grow by 1.6^(1/9), about 1.0536, so 0.5 is followed by 0.5268.
TEST(EqualizerBank, BandLayout) {
  const EqualizerBank bank;
  const double centres[] = {32,      63.83,   127.33,  253.98,  506.63,
                            1010.60, 2015.87, 4021.14, 8021.11, 16000};
  const double widths[] = {0.5,    0.5268, 0.5550, 0.5848, 0.6162,
                           0.6492, 0.6840, 0.7207, 0.7593, 0.8};
  for (int c = 0; c < 2; ++c) {
    for (int b = 0; b < 10; ++b) {
      EXPECT_NEAR(bank.filter(c, b).centreHz, centres[b], 0.006) << "band " << b;
      EXPECT_NEAR(bank.filter(c, b).bandwidthOctaves, widths[b], 0.00006) << "band " << b;
      EXPECT_EQ(bank.filter(c, b).level, 0.0f);
    }
  }
}

TEST(EqualizerBank, FlatLevelsPassTheSignal) {
  EqualizerBank bank;
  bank.setSampleRate(48000);
  for (int b = 0; b < 10; ++b) {
    const BandFilter& f = bank.filter(0, b);
    EXPECT_EQ(f.b0, 1.0f);
    EXPECT_EQ(f.b1, f.a1);
    EXPECT_EQ(f.b2, f.a2);
  }
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1, 1);
  for (int i = 0; i < 48000; ++i) {
    const float x = dist(rng);
    // Exact equality is possible because level 0 is stored as the identity filter: with b0 at 1
    // and the other coefficients 0, no history term adds rounding.
    ASSERT_EQ(bank.processSample(x, 1), x) << i;
  }
}

TEST(EqualizerBank, SineGains) {
  struct Row {
    const char* name;
    std::array<int, 10> levels;
    double hz;
    int rate;
    double expectDb;
    double toleranceDb;
  };
  // A band's gain at its centre is A squared with A = 10^(level / 80), which makes half a dB per
  // level step: level 12 gives 20 * log10(10^0.3) = 6 dB. The last row boosts a band that sits at
  // Nyquist and so has no effect.
  const Row rows[] = {
      {"+12 on 1 kHz boosts its centre by 6 dB", {0, 0, 0, 0, 0, 12, 0, 0, 0, 0}, 1010.6, 48000,
       6.0, 0.15},
      {"-12 on 1 kHz cuts its centre by 6 dB", {0, 0, 0, 0, 0, -12, 0, 0, 0, 0}, 1010.6, 48000,
       -6.0, 0.15},
      {"+12 on 1 kHz leaves 8 kHz alone", {0, 0, 0, 0, 0, 12, 0, 0, 0, 0}, 8021.11, 48000, 0.0,
       0.1},
      {"16 kHz band at 32 kHz passes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 12}, 3000, 32000, 0.0, 0.05},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(sineGainDb(row.levels, row.hz, row.rate), row.expectDb, row.toleranceDb)
        << row.name;
  }
}

TEST(EqualizerBank, NyquistBandPassesItsInputExactly) {
  EqualizerBank bank;
  // Half of 32000 is the top band's 16000 Hz centre. There the sine in the bandwidth formula is
  // almost 0, the sinh overflows, and the band becomes the identity whatever its level.
  bank.setSampleRate(32000);
  for (int level : {-12, 12}) {
    bank.setBandLevel(9, level);
    const BandFilter& f = bank.filter(0, 9);
    EXPECT_EQ(f.b0, 1.0f);
    EXPECT_EQ(f.b1, 0.0f);
    EXPECT_EQ(f.b2, 0.0f);
    EXPECT_EQ(f.a1, 0.0f);
    EXPECT_EQ(f.a2, 0.0f);
  }
}

TEST(EqualizerBank, RecomputesOnlyWhatChanged) {
  EqualizerBank bank;
  EXPECT_EQ(bank.coefficientUpdates(), 0u);
  bank.setSampleRate(48000);
  const uint64_t afterRate = bank.coefficientUpdates();
  // Ten bands for two ears, each computed once.
  EXPECT_EQ(afterRate, 20u);
  bank.setSampleRate(48000);
  EXPECT_EQ(bank.coefficientUpdates(), afterRate);

  // None of these levels is 0, the starting value, so every call counts as a change.
  const std::array<int, 10> levels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (int b = 0; b < 10; ++b) bank.setBandLevel(b, levels[b]);
  const uint64_t afterLevels = bank.coefficientUpdates();
  EXPECT_EQ(afterLevels - afterRate, 20u);  // each changed band: one set per ear
  // Same ten levels again, one band changed: only that band's two filters are touched.
  for (int b = 0; b < 10; ++b) bank.setBandLevel(b, b == 3 ? -4 : levels[b]);
  const uint64_t perChange = 2;
  EXPECT_EQ(bank.coefficientUpdates() - afterLevels, perChange);
  EXPECT_EQ(bank.filter(0, 3).level, -4.0f);
  EXPECT_EQ(bank.filter(1, 3).level, -4.0f);

  // Bands just outside 0..9 must be ignored without touching a filter or the counter.
  bank.setBandLevel(10, 5);
  bank.setBandLevel(-1, 5);
  EXPECT_EQ(bank.coefficientUpdates() - afterLevels, perChange);
}

TEST(EqualizerBank, LevelChangeKeepsHistory) {
  EqualizerBank bank;
  bank.setSampleRate(44100);
  bank.setBandLevel(2, 6);
  for (int i = 0; i < 100; ++i) bank.processSample(0.25f, 0);
  const float y1 = bank.filter(0, 2).y1;
  // Only coefficients are rewritten, so audio continues from the old history instead of restarting
  // from silence.
  bank.setBandLevel(2, -6);
  EXPECT_EQ(bank.filter(0, 2).y1, y1);
  // Guards the comparison above, which would also hold if the history had been zero all along.
  EXPECT_NE(y1, 0.0f);
}

// The side-by-side paths give the plain path's result whatever the call sizes.
TEST(EqualizerBank, StereoPathMatchesReference) {
  // The 0 in the middle puts an identity band between active ones.
  const std::array<int, 10> levels{12, -12, 5, 0, -3, 7, 2, -8, 11, -1};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-0.8f, 0.8f);
  std::vector<float> input(2 * 3000);
  for (float& v : input) v = dist(rng);

  // Sizes cluster around the ten bands and just under twice that, where a side-by-side cascade has
  // to start and finish within few frames. Single frames and the whole input in one call cover the
  // extremes.
  for (const DspKernels* kernels : availableDspKernels())
  for (uint32_t split : {1u, 3u, 9u, 10u, 11u, 17u, 18u, 19u, 500u, 3000u}) {
    const std::string_view set = simdLevelName(kernels->level);
    EqualizerBank reference, fast;
    fast.useKernels(*kernels);
    for (EqualizerBank* bank : {&reference, &fast}) {
      bank->setSampleRate(48000);
      for (int b = 0; b < 10; ++b) bank->setBandLevel(b, levels[b]);
    }
    std::vector<float> out = input;
    for (uint32_t done = 0; done < 3000; done += split) {
      // The last call is cut to what remains: with a split of 11, 272 calls cover 2992 frames and
      // the final one takes 8.
      fast.processStereo(&out[2 * done], std::min(split, 3000 - done));
    }
    for (uint32_t i = 0; i < 3000; ++i) {
      const float l = reference.processSample(input[2 * i], 0);
      const float r = reference.processSample(input[2 * i + 1], 1);
      ASSERT_EQ(out[2 * i], l) << set << " split " << split << " frame " << i;
      ASSERT_EQ(out[2 * i + 1], r) << set << " split " << split << " frame " << i;
    }
    // Matching output is not enough. The history left behind must match too, or a later block, or
    // a switch to the plain path, would continue from a different state.
    for (int c = 0; c < 2; ++c) {
      for (int b = 0; b < 10; ++b) {
        EXPECT_EQ(fast.filter(c, b).y1, reference.filter(c, b).y1) << set;
        EXPECT_EQ(fast.filter(c, b).y2, reference.filter(c, b).y2) << set;
        EXPECT_EQ(fast.filter(c, b).x1, reference.filter(c, b).x1) << set;
        EXPECT_EQ(fast.filter(c, b).x2, reference.filter(c, b).x2) << set;
      }
    }
  }
}

}  // namespace
}  // namespace quillon
