/*
 * Checks the downmix table against expected sums written out independently for each mask,
 * including masks that must yield silence. Every row goes through the same loop: fill three
 * identical frames, mix in place, then compare both sides exactly. Several frames are needed to
 * show that the in-place write does not damage input still to be read.
 */
#include "driver/dsp/downmix.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quillon {
namespace {

TEST(Downmix, OneRowPerMask) {
  // Channel n of the test frame holds in[n].
  const std::array<float, 8> in{0.11f, -0.23f, 0.31f, 0.07f, -0.17f, 0.19f, 0.05f, -0.29f};
  const double c = 0.707;
  // Repeats the float rounding the mixer applies to the folded surrounds; without it the exact
  // comparisons could differ in the last bit.
  const auto f32 = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  const double sl = f32(c * (double(in[4]) + in[6]));
  const double sr = f32(c * (double(in[5]) + in[7]));
  struct Row {
    uint32_t mask;
    uint32_t channels;
    double left;
    double right;
  };
  const Row rows[] = {
      {0x3, 2, in[0], in[1]},
      {0x4, 1, c * in[0], c * in[0]},
      {0x7, 3, in[0] + c * in[2], in[1] + c * in[2]},
      {0xB, 3, double(in[0]) + in[2], double(in[1]) + in[2]},
      {0xF, 4, in[0] + c * in[2] + in[3], in[1] + c * in[2] + in[3]},
      {0x33, 4, double(in[0]) + in[2], double(in[1]) + in[3]},
      {0x3B, 5, in[0] + c * in[2] + in[3] + in[2], in[1] + c * in[2] + in[4] + in[2]},
      {0x3F, 6, in[0] + c * in[2] + in[4] + in[3], in[1] + c * in[2] + in[5] + in[3]},
      {0x60F, 6, in[0] + c * in[2] + in[4] + in[3], in[1] + c * in[2] + in[5] + in[3]},
      {0xFF, 8, in[0] + c * in[2] + 0.871 * sl + 0.49 * sr + in[3],
       in[1] + c * in[2] + 0.871 * sr + 0.49 * sl + in[3]},
      {0x63F, 8, in[0] + c * in[2] + 0.871 * sl + 0.49 * sr + in[3],
       in[1] + c * in[2] + 0.871 * sr + 0.49 * sl + in[3]},
      {0x107, 4, in[0] + c * in[2] + c * in[3], in[1] + c * in[2] + c * in[3]},
      // No row: silence.
      {0x13, 3, 0, 0},
      {0x1F, 5, 0, 0},
      // More positions than channels: silence.
      {0x3F, 2, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << row.mask << " channels "
                                    << row.channels);
    // A zero left sum marks the silent rows. The exception is 0x3F with 2 channels, which is
    // silent only because of its channel count, something downmixHasRow does not see.
    EXPECT_EQ(downmixHasRow(row.mask), row.left != 0 || row.mask == 0x3F);
    constexpr uint32_t kFrames = 3;
    // The 9.0 filler exposes output that was never written, such as a silent row left untouched.
    std::vector<float> buffer(kFrames * 8, 9.0f);
    for (uint32_t f = 0; f < kFrames; ++f) {
      for (uint32_t ch = 0; ch < row.channels; ++ch) buffer[f * row.channels + ch] = in[ch];
    }
    downmixToStereo(buffer.data(), kFrames, row.channels, row.mask, 0.5f, 2.0f);
    for (uint32_t f = 0; f < kFrames; ++f) {
      // The gains differ so that swapped sides would show, and as powers of two they add no
      // rounding.
      EXPECT_EQ(buffer[2 * f], static_cast<float>(row.left) * 0.5f) << "frame " << f;
      EXPECT_EQ(buffer[2 * f + 1], static_cast<float>(row.right) * 2.0f) << "frame " << f;
    }
  }
}

}  // namespace
}  // namespace quillon
