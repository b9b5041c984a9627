/*
 * Runs the volume state against an in-memory store: the choice of initial volume, the round trip
 * of saved levels, clamping, and loads of odd sizes. The tests plant raw bytes in the store's map
 * or read them back from it, so they pin the stored layout as well as the resulting levels and
 * gains.
 */
#include "driver/core/volume_persistence.h"
#include "driver/core/test_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace quillon {
namespace {

using testing::MapStore;

// Copies v in memory order, then cuts it or pads it with zeros to n bytes: n = 1 keeps just the
// first byte of 50, n = 5 adds a zero byte that makes the value too long.
std::vector<uint8_t> u32Bytes(uint32_t v, size_t n = 4) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  b.resize(n, 0);
  return b;
}

// Left goes in bytes 0 to 3 and right in bytes 4 to 7, the layout saveVolumeLevels writes.
std::vector<uint8_t> levelBytes(int32_t left, int32_t right) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &left, 4);
  std::memcpy(b.data() + 4, &right, 4);
  return b;
}

// The expectations depend on this table row having a volume node and an initial volume of 0.25,
// which is -20 dB or level -1310720.
const HardwareIdRow& rowWithNode() { return hardwareIdTable()[2]; }

struct InitialCase {
  const char* name;
  bool volumeNode;
  std::vector<uint8_t> initialValue;  // empty: no value stored
  int32_t level;
  float gain;
};

class InitialVolumeTest : public ::testing::TestWithParam<InitialCase> {};

TEST_P(InitialVolumeTest, SetsBothLevelsAndGains) {
  const InitialCase& c = GetParam();
  MapStore store;
  // An empty vector leaves the name out of the map, so readValue returns false and the row's own
  // volume stands.
  if (!c.initialValue.empty()) store.values["InitialVolumeLevel"] = c.initialValue;
  VolumeState volume;
  applyInitialVolume(volume, c.volumeNode ? rowWithNode() : defaultHardwareRow(), store);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(volume.levels[ch].load(), c.level);
    EXPECT_FLOAT_EQ(volume.gain(ch).load(), c.gain);
  }
}

// The value 101 and the five-byte value must both fall back to the row's 0.25. Zero percent is
// accepted and gives gain 0, whose level is the most negative integer, far below the -96 dB that a
// volume set can reach.
INSTANTIATE_TEST_SUITE_P(
    Rows, InitialVolumeTest,
    ::testing::Values(
        InitialCase{"no_node_ignores_value", false, u32Bytes(50), 0, 1.0f},
        InitialCase{"node_without_value", true, {}, -1310720, 0.25f},
        InitialCase{"node_fifty_percent", true, u32Bytes(50), -655360, 0.5f},
        InitialCase{"node_one_byte_value", true, u32Bytes(50, 1), -655360, 0.5f},
        InitialCase{"node_hundred_percent", true, u32Bytes(100), 0, 1.0f},
        InitialCase{"node_over_hundred_ignored", true, u32Bytes(101), -1310720, 0.25f},
        InitialCase{"node_long_value_ignored", true, u32Bytes(50, 5), -1310720, 0.25f},
        InitialCase{"node_zero_percent", true, u32Bytes(0), INT32_MIN, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeLevels, ASetIsSavedAndRestoredAtTheNextStart) {
  MapStore store;
  VolumeState before;
  applyInitialVolume(before, rowWithNode(), store);
  setVolumeLevel(before, 0, -6 * 65536, store);
  // Just the left channel was set, yet the right level is saved with it, still at its initial -20
  // dB.
  EXPECT_EQ(store.values["VolumeLevels"], levelBytes(-6 * 65536, -1310720));

  VolumeState after;
  // The initial volume is applied to the fresh state first, so the left level can become -6 dB
  // only if the load overrides it.
  applyInitialVolume(after, rowWithNode(), store);
  loadVolumeLevels(after, store);
  EXPECT_EQ(after.levels[0].load(), -6 * 65536);
  EXPECT_EQ(after.levels[1].load(), -1310720);
  // Under this law -6 dB is 2^-0.6 = 0.6598, not the 0.501 of the common 20 * log10 amplitude
  // rule.
  EXPECT_NEAR(after.gain(0).load(), 0.6598, 1e-4);
  EXPECT_FLOAT_EQ(after.gain(1).load(), 0.25f);
}

TEST(VolumeLevels, SetClampsToTheRangeAndIgnoresOtherChannels) {
  MapStore store;
  VolumeState volume;
  setVolumeLevel(volume, 0, -200 * 65536, store);
  setVolumeLevel(volume, 1, 5 * 65536, store);
  // Channel 2 does not exist, so this call must not reach the store; the write count of 2 below
  // shows that it did not.
  setVolumeLevel(volume, 2, -65536, store);
  EXPECT_EQ(volume.levels[0].load(), -0x600000);
  EXPECT_EQ(volume.levels[1].load(), 0);
  EXPECT_NEAR(volume.gain(0).load(), 0.0013, 1e-4);
  EXPECT_EQ(store.writes, 2);
}

TEST(VolumeLevels, LoadTakesAtMostEightBytes) {
  struct Case {
    std::vector<uint8_t> stored;
    int32_t left, right;
  } cases[] = {
      {levelBytes(-65536, -131072), -65536, -131072},
      {u32Bytes(static_cast<uint32_t>(-65536)), -65536, 7},  // only the left level's bytes
      {std::vector<uint8_t>(9, 0), 7, 7},                   // refused
      {{}, 7, 7},                                            // empty value replaces nothing
  };
  for (const Case& c : cases) {
    MapStore store;
    store.values["VolumeLevels"] = c.stored;
    VolumeState volume;
    // The 7 is a marker: a level that still holds it after the load was not replaced.
    volume.levels[0] = 7;
    volume.levels[1] = 7;
    loadVolumeLevels(volume, store);
    EXPECT_EQ(volume.levels[0].load(), c.left) << c.stored.size();
    EXPECT_EQ(volume.levels[1].load(), c.right) << c.stored.size();
  }
}

TEST(VolumeLevels, MissingValueChangesNothing) {
  MapStore store;
  VolumeState volume;
  volume.levels[0] = -65536;
  // This gain deliberately disagrees with the level, whose own gain would be 2^-0.1 = 0.933, so a
  // load that recomputed gains for a missing value would show up.
  volume.gain(0) = 0.5f;
  loadVolumeLevels(volume, store);
  EXPECT_EQ(volume.levels[0].load(), -65536);
  EXPECT_FLOAT_EQ(volume.gain(0).load(), 0.5f);
}

}  // namespace
}  // namespace quillon
