// The largest layout and format of a formats record, as both setup steps read it.
#include "coinstaller/largest_format.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// One row of the table; expected is compared only when usable is true.
struct Case {
  const char* name;
  _QuillonSupportedDataFormats record;
  bool usable;
  SpeakerFormat expected;
};

// Leaves maskCount and masks at the record's own defaults, whose largest mask is 0x63F, as the
// first rows expect.
_QuillonSupportedDataFormats record(uint32_t minRate, uint32_t maxRate, uint32_t minBits,
                                    uint32_t maxBits) {
  _QuillonSupportedDataFormats r;
  r.maxChannels = 8;
  r.minSampleRate = minRate;
  r.maxSampleRate = maxRate;
  r.minBitsPerSample = minBits;
  r.maxBitsPerSample = maxBits;
  return r;
}

// Overwrites only the leading masks, so entries behind the list keep their defaults. The list must
// fit into the masks array.
_QuillonSupportedDataFormats withMasks(_QuillonSupportedDataFormats r, uint32_t count,
                                       std::initializer_list<uint32_t> masks) {
  r.maskCount = count;
  uint32_t i = 0;
  for (uint32_t m : masks) r.masks[i++] = m;
  return r;
}

TEST(LargestFormat, ReadsTheRecordAsBothSetupStepsDo) {
  // With a count of 2 the third mask, 0x63F, is ignored and 0x3F wins with six channels. With a
  // count of 99 the default entries behind 0x3 and 0xFF are read too, which is where 0x63F comes
  // from. 0x80000003 has three bits set and beats 0x63F only when compared unsigned; as a signed
  // number it would be negative.
  const Case cases[] = {
      {"the driver's table", record(8000, 96000, 16, 24), true, {0x63F, 8, 24, 96000}},
      {"one rate and width", record(48000, 48000, 16, 16), true, {0x63F, 8, 16, 48000}},
      {"ranges not yet seen", record(0, 0, 0, 0), true, {0x63F, 8, 0, 0}},
      {"rate maximum below its minimum", record(48000, 44100, 16, 24), false, {}},
      {"width maximum below its minimum", record(8000, 48000, 24, 16), false, {}},
      {"no masks", withMasks(record(8000, 48000, 16, 24), 0, {}), true, {0, 0, 24, 48000}},
      {"only the counted masks", withMasks(record(8000, 48000, 16, 24), 2, {0x3, 0x3F, 0x63F}),
       true, {0x3F, 6, 24, 48000}},
      {"a count past the array", withMasks(record(8000, 48000, 16, 24), 99, {0x3, 0xFF}), true,
       {0x63F, 8, 24, 48000}},
      {"masks compared unsigned", withMasks(record(8000, 48000, 16, 24), 2, {0x80000003, 0x63F}),
       true, {0x80000003, 3, 24, 48000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SpeakerFormat> best = largestFormat(c.record);
    ASSERT_EQ(best.has_value(), c.usable);
    // Rows without a format are done once has_value() has matched.
    if (!best) continue;
    EXPECT_EQ(best->mask, c.expected.mask);
    EXPECT_EQ(best->channels, c.expected.channels);
    EXPECT_EQ(best->bitsPerSample, c.expected.bitsPerSample);
    EXPECT_EQ(best->sampleRate, c.expected.sampleRate);
  }
}

}  // namespace
}  // namespace quillon
