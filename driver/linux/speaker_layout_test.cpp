/*
 * Compares masks with their expected text, then sends each mask through names and back, which
 * would expose two table rows that share a name or a bit.
 */
#include "driver/linux/speaker_layout.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(SpeakerLayout, EverySupportedMaskHasItsPositionsInChannelOrder) {
  struct Row {
    uint32_t mask;
    const char* positions;
  } rows[] = {
      {0x3, "FL,FR"},
      {0x3F, "FL,FR,FC,LFE,RL,RR"},
      {0x60F, "FL,FR,FC,LFE,SL,SR"},
      {0xFF, "FL,FR,FC,LFE,RL,RR,FLC,FRC"},
      {0x63F, "FL,FR,FC,LFE,RL,RR,SL,SR"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(speakerPositionList(row.mask), row.positions);
    EXPECT_EQ(speakerMaskFromNames(speakerPositionNames(row.mask)), row.mask);
  }
}

TEST(SpeakerLayout, UnknownOrRepeatedPositionsGiveNoMask) {
  EXPECT_EQ(speakerMaskFromNames({"FL", "FL"}), 0u);
  EXPECT_EQ(speakerMaskFromNames({"FL", "AUX0"}), 0u);
  // 0x800 is the first bit above the table's highest, 0x400, so it has no name.
  EXPECT_TRUE(speakerPositionNames(0x800).empty());
  EXPECT_EQ(defaultMaskForChannels(8), 0x63Fu);
  EXPECT_EQ(defaultMaskForChannels(5), 0u);
}

}  // namespace
}  // namespace quillon
