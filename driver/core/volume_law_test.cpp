/*
 * Checks the volume law in both directions, mostly at multiples of 10 dB where the gain is an
 * exact power of two, and at the lowest levels.
 */
#include "driver/core/volume_law.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillon {
namespace {

TEST(VolumeLaw, LevelsToGains) {
  struct Row {
    int32_t level;
    float gain;
  };
  const Row rows[] = {
      {0, 1.0f}, {-655360, 0.5f}, {-1310720, 0.25f}, {-0x600000, 0.0012886f}};
  for (const Row& row : rows) {
    // The tolerance is relative, 0.01 percent of the expected gain, so the -96 dB row (2^-9.6) is
    // tested as strictly as 1.0.
    EXPECT_NEAR(volumeGainFromLevel(row.level), row.gain, row.gain * 1e-4) << row.level;
  }
}

TEST(VolumeLaw, GainsToLevels) {
  EXPECT_EQ(volumeLevelFromGain(1.0), 0);
  EXPECT_EQ(volumeLevelFromGain(0.5), -655360);
  EXPECT_EQ(volumeLevelFromGain(static_cast<float>(0.25)), -1310720);
  EXPECT_EQ(volumeLevelFromGain(0.0), std::numeric_limits<int32_t>::min());
  // Truncation toward zero: 0.3 is -17.37 dB.
  EXPECT_EQ(volumeLevelFromGain(0.3), static_cast<int32_t>(10.0 * std::log2(0.3) * 65536.0));
}

}  // namespace
}  // namespace quillon
