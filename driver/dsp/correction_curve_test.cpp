#include "driver/dsp/correction_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quillon {
namespace {

using Levels = std::array<int32_t, EqualizerBank::kBandCount>;

CorrectionFit fitText(const std::string& text, int32_t rate = 48000) {
  CorrectionCurve curve;
  std::string error;
  EXPECT_TRUE(parseCorrectionCurve(text, rate, curve, &error)) << error;
  return fitCorrection(curve, rate);
}

// A curve the bank itself can make is found again exactly.
TEST(CorrectionCurve, FindsTheBanksOwnCurveAgain) {
  for (int32_t rate : {44100, 48000}) {
    const Levels want{4, -2, 0, 7, -12, 12, 3, -5, 9, 0};
    CorrectionCurve curve;
    curve.frequencyHz = correctionGrid();
    curve.levelIsArbitrary = true;
    for (double f : curve.frequencyHz) curve.gainDb.push_back(bankResponseDb(want, rate, f) + 2.5);
    const CorrectionFit fit = fitCorrection(curve, rate);
    EXPECT_EQ(fit.levels, want) << rate;
    EXPECT_LT(fit.rmsErrorDb, 1e-6);
    EXPECT_NEAR(fit.offsetDb, 2.5, 1e-6);
  }
}

// Band 5 is centred on 1010.6 Hz with 0.6492 octaves; a level L lifts its centre by L/2 dB.
TEST(CorrectionCurve, HandWrittenCurves) {
  struct Row {
    const char* name;
    std::string text;
    Levels expected;
    double maxRms;
  };
  // Q of a peak 0.6492 octaves wide.
  const double q = std::sqrt(std::exp2(0.6492)) / (std::exp2(0.6492) - 1.0);
  const std::string band5Q = std::to_string(q);
  const Row rows[] = {
      {"flat graphic", "GraphicEQ: 20 0; 1000 0; 20000 0", {}, 1e-9},
      {"flat with preamp and comments", "# measured\nPreamp: -3.5 dB\n\nGraphicEQ: 20 -1; 20000 -1\n",
       {}, 1e-9},
      {"+3 dB at band 5", "Filter 1: ON PK Fc 1010.6 Hz Gain 3 dB Q " + band5Q,
       {0, 0, 0, 0, 0, 6, 0, 0, 0, 0}, 0.05},
      {"+6 dB at band 5", "Preamp: -6 dB\nFilter 1: ON PK Fc 1010.6 Hz Gain 6.0 dB Q " + band5Q,
       {0, 0, 0, 0, 0, 12, 0, 0, 0, 0}, 0.1},
      {"byte-order mark and CRLF lines",
       "\xEF\xBB\xBFPreamp: -3 dB\r\nFilter 1: ON PK Fc 1010.6 Hz Gain 3 dB Q " + band5Q + "\r\n",
       {0, 0, 0, 0, 0, 6, 0, 0, 0, 0}, 0.05},
      {"off filters count for nothing", "Filter 1: OFF PK Fc 1000 Hz Gain 12 dB Q 1\n"
       "Filter 2: OFF LP Fc 100 Hz", {}, 1e-9},
  };
  for (const Row& row : rows) {
    const CorrectionFit fit = fitText(row.text);
    EXPECT_EQ(fit.levels, row.expected) << row.name;
    EXPECT_LE(fit.rmsErrorDb, row.maxRms) << row.name;
  }
}

// RMS of a curve's deviation from its best flat level: what a flat bank leaves.
double flatError(const CorrectionCurve& curve) {
  double mean = 0, squares = 0;
  for (double g : curve.gainDb) mean += g / double(curve.gainDb.size());
  for (double g : curve.gainDb) squares += (g - mean) * (g - mean);
  return std::sqrt(squares / double(curve.gainDb.size()));
}

TEST(CorrectionCurve, ShelvesAndCurvesOutOfReach) {
  // A low shelf lifts the low bands and leaves the high ones.
  CorrectionCurve shelfCurve;
  ASSERT_TRUE(parseCorrectionCurve("Filter 1: ON LSC Fc 150 Hz Gain 5 dB Q 0.71", 48000,
                                   shelfCurve, nullptr));
  const CorrectionFit shelf = fitCorrection(shelfCurve, 48000);
  EXPECT_GE(shelf.levels[0] + shelf.levels[1] + shelf.levels[2], 12);
  EXPECT_LE(std::abs(shelf.levels[7]) + std::abs(shelf.levels[8]) + std::abs(shelf.levels[9]), 3);
  EXPECT_EQ(shelf.offsetDb, 0.0);  // filters keep their own 0 dB

  // A free-form curve: the fit leaves well under half of what a flat bank leaves.
  CorrectionCurve curve;
  ASSERT_TRUE(parseCorrectionCurve("GraphicEQ: 20 6; 200 -4; 2000 3; 8000 -6; 16000 2", 48000,
                                   curve, nullptr));
  EXPECT_LT(fitCorrection(curve, 48000).rmsErrorDb, 0.5 * flatError(curve));

  // +20 dB at 4 kHz is beyond any band: the levels stay in range and the error says so.
  const CorrectionFit loud = fitText("GraphicEQ: 20 0; 3000 0; 4000 20; 5000 0; 20000 0");
  for (int32_t l : loud.levels) {
    EXPECT_GE(l, -12);
    EXPECT_LE(l, 12);
  }
  EXPECT_EQ(loud.levels[7], 12);
  EXPECT_GT(loud.maxErrorDb, 6.0);
}

TEST(CorrectionCurve, MalformedFilesNameTheLine) {
  struct Row {
    std::string text;
    const char* error;
  };
  const Row rows[] = {
      {"", "no GraphicEQ or Filter line"},
      {"Preamp: -6 dB\n", "no GraphicEQ or Filter line"},
      {"Preamp: loud", "line 1: Preamp needs"},
      {"\n\nhello", "line 3: not a Preamp, Filter or GraphicEQ line"},
      {"GraphicEQ: 20 0; 100", "line 1: GraphicEQ point \"100\" is not \"FREQUENCY GAIN\""},
      {"GraphicEQ: 20 0; -5 3", "line 1: GraphicEQ point \"-5 3\" needs a frequency above 0 Hz"},
      {"GraphicEQ: 20 nan", "line 1: GraphicEQ point \"20 nan\" is not"},
      {"GraphicEQ:", "line 1: GraphicEQ has no points"},
      {"GraphicEQ: 20 0\nGraphicEQ: 20 1", "line 2: a second GraphicEQ line"},
      {"GraphicEQ: 20 0\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1", "line 2: GraphicEQ and Filter"},
      {"Filter 1 ON PK Fc 100 Hz Gain 1 dB Q 1", "line 1: a Filter line needs \"Filter N:"},
      {"Filter 1: MAYBE PK Fc 100", "line 1: a Filter line needs ON or OFF"},
      {"Filter 1: ON LP Fc 100 Hz", "line 1: filter type \"LP\" is not supported"},
      {"Filter 1: ON PK Fc 100 Hz Gain 1 dB", "line 1: a PK filter needs Fc, Gain and Q"},
      {"Filter 1: ON PK Fc 100 Hz Gain x dB Q 1", "line 1: Gain needs a number"},
      {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 0", "line 1: Fc must be above 0 Hz"},
      {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1 Extra", "line 1: unexpected \"Extra\""},
      {"# ok\r\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\r\nFilter 2: ON HSC Fc\r\n",
       "line 3: Fc needs a number"},
      // A Q so small that the filter's design overflows.
      {"Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1\nFilter 2: ON PK Fc 1000 Hz Gain 6 dB Q 5e-324",
       "line 2: the filter has no finite response"},
  };
  for (const Row& row : rows) {
    CorrectionCurve curve;
    std::string error;
    EXPECT_FALSE(parseCorrectionCurve(row.text, 48000, curve, &error)) << row.text;
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << row.text << " -> " << error;
    EXPECT_TRUE(curve.gainDb.empty()) << row.text;
  }
}

}  // namespace
}  // namespace quillon
