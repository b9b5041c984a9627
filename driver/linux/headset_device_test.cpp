#include "driver/linux/headset_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "driver/core/test_read.h"
#include "driver/core/test_store.h"

namespace quillon {
namespace {

using testing::MapStore;

class FixedClock : public SystemClock {
 public:
  uint64_t systemTime() const override { return 1; }
};

HeadsetIdentity usbIdentity(uint16_t product) {
  return {"alsa_output.usb-test", "alsa_output.usb-test", "alsa_input.usb-test",
          "quillon_sonavex.alsa_output.usb-test", 0x6F3D, product};
}

TEST(HeadsetDevice, ModelComesFromTheUsbIds) {
  FixedClock clock;
  MapStore store;
  HeadsetDevice withNode(usbIdentity(0x5E02), clock, store);
  EXPECT_EQ(withNode.row().volumeNode, 8);
  EXPECT_EQ(withNode.volume.levels[0].load(), -1310720);  // initial 25 %
  HeadsetDevice other({"x", "x", "", "v", 0x1234, 0x5E02}, clock, store);
  EXPECT_EQ(&other.row(), &defaultHardwareRow());
  EXPECT_EQ(other.volume.levels[0].load(), 0);
}

TEST(HeadsetDevice, SpeakerConfigurationRaisesAnEventOnRealChangesOnly) {
  FixedClock clock;
  MapStore store;
  HeadsetDevice device(usbIdentity(0x5E04), clock, store);
  int owner;
  ASSERT_EQ(device.events.createHandle(&owner), STATUS_SUCCESS);
  testing::TestRead first(&owner, 1024);
  device.events.read(first);  // becomes a reader; stays pending

  struct Row {
    uint32_t mask;
    NTSTATUS status;
    bool raises;
  } rows[] = {{0x3F, STATUS_SUCCESS, true},  {0x3F, STATUS_SUCCESS, false},
              {0x7, STATUS_NO_MATCH, false}, {0, STATUS_SUCCESS, false},
              {0x63F, STATUS_SUCCESS, true}, {0x3, STATUS_SUCCESS, true}};
  EXPECT_EQ(device.speakerConfig(), 0x63Fu);
  int raised = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(device.setSpeakerConfig(row.mask), row.status) << std::hex << row.mask;
    raised += row.raises;
  }
  EXPECT_EQ(device.speakerConfig(), 0x3u);
  EXPECT_EQ(device.settings.speakerChannelCount.load(), 2u);

  // The pending read took the first event; the rest are queued.
  ASSERT_EQ(first.completions.load(), 1);
  auto records = first.records();
  testing::TestRead rest(&owner, 1024);
  device.events.read(rest);
  auto more = rest.records();
  records.insert(records.end(), more.begin(), more.end());
  ASSERT_EQ(records.size(), static_cast<size_t>(raised));
  EXPECT_EQ(records[0].code, SpeakerConfigChanged);
  uint32_t payload[2];
  std::memcpy(payload, records[0].payload.data(), 8);
  EXPECT_EQ(payload[0], 6u);
  EXPECT_EQ(payload[1], 0x3Fu);
  device.events.cancelAll(&owner);
  device.events.closeHandle(&owner);
}

TEST(HeadsetDevice, OfferedFormatsFillTheFormatsRecord) {
  FixedClock clock;
  MapStore store;
  HeadsetDevice device(usbIdentity(0x5E04), clock, store);
  device.setOfferedFormats(48000, 16, 24);
  const _QuillonSupportedDataFormats record = device.settings.supportedFormats->snapshot();
  EXPECT_EQ(record.maxChannels, 8u);
  EXPECT_EQ(record.minSampleRate, 48000u);
  EXPECT_EQ(record.maxSampleRate, 48000u);
  EXPECT_EQ(record.minBitsPerSample, 16u);
  EXPECT_EQ(record.maxBitsPerSample, 24u);
  device.setOfferedFormats(32000, 16, 16);  // minimum raised to 44100, as the driver does
  EXPECT_EQ(device.settings.supportedFormats->snapshot().minSampleRate, 44100u);
}

TEST(HeadsetDevice, SinkVolumeBecomesTheClampedSoftwareVolumeAndIsSaved) {
  FixedClock clock;
  MapStore store;
  HeadsetDevice device(usbIdentity(0x5E04), clock, store);
  device.setVolumeFromSink(0.5f, 0.0f);
  EXPECT_EQ(device.volume.levels[0].load(), -655360);
  EXPECT_EQ(device.volume.levels[1].load(), -0x600000);
  EXPECT_FLOAT_EQ(device.volume.gains.left.load(), 0.5f);
  EXPECT_NEAR(device.volume.gains.right.load(), 0.0013, 1e-4);
  ASSERT_EQ(store.values["VolumeLevels"].size(), 8u);

  device.setVolumeFromSink(2.0f, 1.0f);  // above full scale
  EXPECT_EQ(device.volume.levels[0].load(), 0);
  HeadsetDevice restarted(usbIdentity(0x5E04), clock, store);
  EXPECT_EQ(restarted.volume.levels[0].load(), 0);
  EXPECT_EQ(restarted.volume.levels[1].load(), 0);
}

}  // namespace
}  // namespace quillon
