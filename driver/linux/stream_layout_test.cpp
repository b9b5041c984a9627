/*
 * Checks the layout choice and the picks from one table, each row feeding chainLayout's result to
 * pickChannels, then checks the copy on small numbered frames. Picks are ranks among the sink's
 * bits, so they depend on both masks.
 */
#include "driver/linux/stream_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon {
namespace {

TEST(StreamLayout, TheFrameRunsOnTheStreamsChannelsWhenItHasARowForThem) {
  struct Case {
    const char* name;
    uint32_t sink, streams, chain;
    std::vector<uint8_t> picks;
  } cases[] = {
      {"stereo into 7.1", 0x63F, 0x3, 0x3, {0, 1}},
      {"5.1 into 7.1", 0x63F, 0x3F, 0x3F, {0, 1, 2, 3, 4, 5}},
      {"5.1 with sides into 7.1", 0x63F, 0x60F, 0x60F, {0, 1, 2, 3, 6, 7}},
      {"7.1 into 7.1", 0x63F, 0x63F, 0x63F, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"mono (its centre) into 7.1", 0x63F, 0x4, 0x4, {2}},
      {"stereo and 5.1 together", 0x63F, 0x3 | 0x3F, 0x3F, {0, 1, 2, 3, 4, 5}},
      {"quad into 5.1", 0x3F, 0x33, 0x33, {0, 1, 4, 5}},
      {"stereo into a stereo sink", 0x3, 0x3, 0x3, {0, 1}},
      {"nothing known: the sink's layout", 0x63F, 0, 0x63F, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"no row for the low-frequency channel alone", 0x63F, 0x8, 0x63F, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"positions the sink lacks are left out", 0x63F, 0xFF, 0x3F, {0, 1, 2, 3, 4, 5}},
      {"no row for what is left: the sink's layout", 0x3F, 0x600, 0x3F, {0, 1, 2, 3, 4, 5}},
  };
  // The row with streams 0xFF loses bits 6 and 7, which 0x63F lacks, and ends at 0x3F; streams
  // 0x600 share nothing with sink 0x3F, so the sink's mask comes back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t chain = chainLayout(c.sink, c.streams);
    EXPECT_EQ(chain, c.chain);
    uint8_t picks[32];
    const uint32_t n = pickChannels(c.sink, chain, picks);
    EXPECT_EQ(std::vector<uint8_t>(picks, picks + n), c.picks);
  }
}

TEST(StreamLayout, CopiesThePickedChannelsOfEveryFrame) {
  // Two and three bytes are the widths of 16- and 24-bit samples.
  for (uint32_t width : {2u, 3u}) {
    SCOPED_TRACE(width);
    // Three frames of four channels; each value's bytes hold 16 * frame + channel.
    std::vector<uint8_t> in;
    for (uint8_t f = 0; f < 3; ++f) {
      for (uint8_t c = 0; c < 4; ++c) in.insert(in.end(), width, static_cast<uint8_t>(16 * f + c));
    }
    const uint8_t picks[] = {1, 3};
    // The input's values end at 35, so a byte still at 0xEE was not written. The picked channels
    // should read 1, 3, 17, 19, 33, 35.
    std::vector<uint8_t> out(3 * 2 * width, 0xEE);
    copyPickedChannels(in.data(), 3, 4, width, picks, 2, out.data());
    std::vector<uint8_t> expected;
    for (uint8_t f = 0; f < 3; ++f) {
      for (uint8_t c : picks)
        expected.insert(expected.end(), width, static_cast<uint8_t>(16 * f + c));
    }
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace quillon
