/*
 * Runs a HeadsetCore against a fixed clock, an empty link source and a test store, and checks the
 * rules both hosts share. Speaker changes are followed through to the event records a client
 * reads, render ranges to the formats record, and volume sets to the store's write count. Each
 * test gets a fresh fixture, so no settings or stored values carry over.
 */
#include "driver/core/headset_core.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/core/test_read.h"
#include "driver/core/test_store.h"

namespace quillon {
namespace {

using testing::MapStore;

class FixedClock final : public SystemClock {
 public:
  uint64_t systemTime() const override { return 1; }
};

class NoLinks final : public InterfaceLinkSource {
 public:
  NTSTATUS firstInterfaceLink(const GUID&, std::u16string& link) override {
    link.clear();
    return STATUS_SUCCESS;
  }
};

class HeadsetCoreTest : public ::testing::Test {
 protected:
  // Declared before core, which takes references to all three, so they are built first and
  // destroyed last.
  FixedClock clock;
  NoLinks links;
  MapStore store;
  HeadsetCore core{clock, links, store};
};

TEST_F(HeadsetCoreTest, SpeakerConfigurationRaisesAnEventOnRealChangesOnly) {
  int owner;
  ASSERT_EQ(core.events.createHandle(&owner), STATUS_SUCCESS);
  testing::TestRead first(&owner, 1024);
  core.events.read(first);  // becomes a reader; stays pending

  // Three rows raise: 0x3F over the unset mask, 0x63F over 0x3F, and 0x3. The repeated 0x3F, the
  // rejected 0x7 and the ignored 0 must add no event.
  struct Row {
    uint32_t mask;
    NTSTATUS status;
    bool raises;
  } rows[] = {{0x3F, STATUS_SUCCESS, true},  {0x3F, STATUS_SUCCESS, false},
              {0x7, STATUS_NO_MATCH, false}, {0, STATUS_SUCCESS, false},
              {0x63F, STATUS_SUCCESS, true}, {0x3, STATUS_SUCCESS, true}};
  EXPECT_EQ(core.speakerConfig(), 0x63Fu);
  int raised = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(core.setSpeakerConfig(row.mask), row.status) << std::hex << row.mask;
    raised += row.raises;
  }
  EXPECT_EQ(core.speakerConfig(), 0x3u);
  EXPECT_EQ(core.settings.speakerChannelCount.load(), 2u);

  // The pending read took the first event; the rest are queued.
  ASSERT_EQ(first.completions.load(), 1);
  auto records = first.records();
  testing::TestRead rest(&owner, 1024);
  core.events.read(rest);
  auto more = rest.records();
  records.insert(records.end(), more.begin(), more.end());
  ASSERT_EQ(records.size(), static_cast<size_t>(raised));
  EXPECT_EQ(records[0].code, SpeakerConfigChanged);
  // The payload is the channel count followed by the mask; 0x3F has six bits set.
  uint32_t payload[2];
  std::memcpy(payload, records[0].payload.data(), 8);
  EXPECT_EQ(payload[0], 6u);
  EXPECT_EQ(payload[1], 0x3Fu);
  // The owner and both reads are locals that die before the fixture's core, so the handle is
  // cancelled and closed first.
  core.events.cancelAll(&owner);
  core.events.closeHandle(&owner);
}

// Each range raises the record's fields to at least its own; none lowers them.
TEST_F(HeadsetCoreTest, RenderRangesRaiseTheFormatsRecord) {
  struct Row {
    PcmRange range;
    uint32_t offeredMinRate;
    _QuillonSupportedDataFormats after;
  };
  auto record = [](uint32_t minRate, uint32_t maxRate, uint32_t minBits, uint32_t maxBits) {
    _QuillonSupportedDataFormats r;
    r.maxChannels = 8;
    r.minSampleRate = minRate;
    r.maxSampleRate = maxRate;
    r.minBitsPerSample = minBits;
    r.maxBitsPerSample = maxBits;
    return r;
  };
  // The third range lies below the record everywhere, so it leaves 48000 in place while its own
  // minimum is still offered as 44100. The fourth raises the minimum fields as well as the maximum
  // ones.
  const Row rows[] = {
      {{8000, 48000, 16, 16}, 44100, record(44100, 48000, 16, 16)},
      {{48000, 48000, 16, 24}, 48000, record(48000, 48000, 16, 24)},
      {{32000, 32000, 8, 8}, 44100, record(48000, 48000, 16, 24)},
      {{96000, 192000, 24, 32}, 96000, record(96000, 192000, 24, 32)},
  };
  EXPECT_EQ(core.settings.supportedFormats->snapshot().maxChannels, 0u);
  for (const Row& row : rows) {
    EXPECT_EQ(core.offerRenderRange(row.range), row.offeredMinRate);
    const _QuillonSupportedDataFormats now = core.settings.supportedFormats->snapshot();
    EXPECT_EQ(std::memcmp(&now, &row.after, sizeof now), 0) << row.range.minSampleRate;
  }

  core.settings.supportedFormats.reset();  // its allocation failed at creation
  // With no record to raise, 8000 Hz must still come back as 44100.
  EXPECT_EQ(core.offerRenderRange({8000, 8000, 16, 16}), 44100u);
}

TEST_F(HeadsetCoreTest, ModelDecidesTheInitialVolume) {
  store.values["InitialVolumeLevel"] = {50, 0, 0, 0};
  core.applyInitialVolume();  // default row: no volume node, full scale
  EXPECT_EQ(core.volume.levels[0].load(), 0);
  core.identify(u"usb\\vid_6f3d&pid_5e02&rev_0100");
  EXPECT_EQ(core.row().volumeNode, 8);
  core.applyInitialVolume();
  // -655360 is -10 * 65536. This gain of 0.5 at -10 dB and the 0.0013 expected at -96 dB in the
  // next test both fit 2^(dB/10).
  EXPECT_EQ(core.volume.levels[1].load(), -655360);
  EXPECT_FLOAT_EQ(core.volume.gains.right.load(), 0.5f);
  // The product digits match a table row but the vendor digits do not, so the model returns to the
  // default row.
  core.identify(u"USB\\VID_1234&PID_5E02");
  EXPECT_EQ(&core.row(), &defaultHardwareRow());
}

// A client's set on one channel is saved every time; a set of both (a sink's volume) only when
// it changes a level.
TEST_F(HeadsetCoreTest, VolumeSetsAreClampedStoredAndSaved) {
  core.setVolumeLevel(0, -6 * 65536);
  core.setVolumeLevel(0, -6 * 65536);
  core.setVolumeLevel(1, 5 * 65536);
  core.setVolumeLevel(2, -65536);  // no such channel
  // Both -6 dB sets and the clamped +5 dB set write; channel 2 does not.
  EXPECT_EQ(store.writes, 3);
  EXPECT_EQ(core.volume.levels[0].load(), -6 * 65536);
  EXPECT_EQ(core.volume.levels[1].load(), 0);

  core.setVolumeLevels(-6 * 65536, 0);
  EXPECT_EQ(store.writes, 3);
  // Clamps to the -96 dB minimum, which differs from -6 dB, so one save follows for both channels.
  core.setVolumeLevels(-200 * 65536, 0);
  EXPECT_EQ(store.writes, 4);
  EXPECT_EQ(core.volume.levels[0].load(), kVolumeLevelMin);
  EXPECT_NEAR(core.volume.gains.left.load(), 0.0013, 1e-4);
  EXPECT_FLOAT_EQ(core.volume.gains.right.load(), 1.0f);

  // The next start restores what was saved last.
  HeadsetCore restarted(clock, links, store);
  restarted.loadVolumeLevels();
  EXPECT_EQ(restarted.volume.levels[0].load(), kVolumeLevelMin);
  EXPECT_EQ(restarted.volume.levels[1].load(), 0);
}

}  // namespace
}  // namespace quillon
