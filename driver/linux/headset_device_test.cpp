/*
 * Exercises HeadsetDevice on a MapStore, whose contents and write count the tests set and read
 * directly. Persistence is checked by building a second device on the same store, as a restart of
 * the daemon would. The table-driven tests differ in one respect: the request and speaker test
 * tables run all rows on one device, so the order of rows matters, while the stored-value tables
 * give each row a fresh store and device.
 */
#include "driver/linux/headset_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "driver/core/test_store.h"
#include "protocol/daemon_requests.h"

namespace quillon {
namespace {

using testing::MapStore;

// A constant time keeps the real clock out of the results.
class FixedClock : public SystemClock {
 public:
  uint64_t systemTime() const override { return 1; }
};

// The vendor id is fixed, so the product id alone selects the model in these tests. The first
// string is the instance name, which opens the report lines checked below.
HeadsetIdentity usbIdentity(uint16_t product) {
  return {"alsa_output.usb-test", "alsa_output.usb-test", "alsa_input.usb-test",
          "quillon_sonavex.alsa_output.usb-test", 0x6F3D, product, "USB Headset"};
}

TEST(HeadsetDevice, ModelComesFromTheUsbIds) {
  FixedClock clock;
  MapStore store;
  HeadsetDevice withNode(usbIdentity(0x5E02), clock, store);
  EXPECT_EQ(withNode.core.row().volumeNode, 8);
  // -1310720 is -20 * 65536, the level that belongs to a gain of 0.25.
  EXPECT_EQ(withNode.core.volume.levels[0].load(), -1310720);  // initial 25 %
  // The same product id under another vendor must fall back to the default row, so a match on the
  // product alone would fail here.
  HeadsetDevice other({"x", "x", "", "v", 0x1234, 0x5E02, "x"}, clock, store);
  EXPECT_EQ(&other.core.row(), &defaultHardwareRow());
  EXPECT_EQ(other.core.volume.levels[0].load(), 0);
}

// The daemon's own requests on the wire, bad buffers included; the rule behind them is the
// core's.
TEST(HeadsetDevice, DaemonRequestsCarryTheSpeakerConfigurationAndClipping) {
  FixedClock clock;
  MapStore store;
  HeadsetDevice device(usbIdentity(0x5E04), clock, store);
  // The lengths are kept apart from the buffer so that a row can claim 4 bytes while passing none.
  // configAfter is checked on every row, which shows that refused and read-only requests leave the
  // configuration alone.
  struct Row {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> buffer;  // empty: none
    uint32_t inputLength, outputLength;
    std::optional<ControlResult> result;
    uint32_t configAfter;
  };
  // The configuration carries over from row to row: it is 0x63F until "set 5.1" succeeds and 0x3F
  // from then on, so a row inserted in between must expect the value in force at that point.
  const std::vector<Row> rows = {
      {"get", IOCTL_SONAVEXD_GET_SPEAKER_CONFIG, {0, 0, 0, 0}, 0, 4,
       ControlResult{STATUS_SUCCESS, 4}, 0x63F},
      {"get without a buffer", IOCTL_SONAVEXD_GET_SPEAKER_CONFIG, {}, 0, 4,
       ControlResult{STATUS_BUFFER_TOO_SMALL, 0}, 0x63F},
      {"get into 2 bytes", IOCTL_SONAVEXD_GET_SPEAKER_CONFIG, {0, 0}, 0, 2,
       ControlResult{STATUS_BUFFER_TOO_SMALL, 0}, 0x63F},
      {"set 5.1", IOCTL_SONAVEXD_SET_SPEAKER_CONFIG, {0x3F, 0, 0, 0}, 4, 0,
       ControlResult{STATUS_SUCCESS, 0}, 0x3F},
      {"set from 2 bytes", IOCTL_SONAVEXD_SET_SPEAKER_CONFIG, {0xFF, 0}, 2, 0,
       ControlResult{STATUS_INVALID_PARAMETER, 0}, 0x3F},
      {"set without a buffer", IOCTL_SONAVEXD_SET_SPEAKER_CONFIG, {}, 4, 0,
       ControlResult{STATUS_INVALID_PARAMETER, 0}, 0x3F},
      {"set 0x7", IOCTL_SONAVEXD_SET_SPEAKER_CONFIG, {0x7, 0, 0, 0}, 4, 0,
       ControlResult{STATUS_NO_MATCH, 0}, 0x3F},
      {"clipping", IOCTL_SONAVEXD_GET_CLIPPING, std::vector<uint8_t>(16), 0, 16,
       ControlResult{STATUS_SUCCESS, 16}, 0x3F},
      {"clipping into 8 bytes", IOCTL_SONAVEXD_GET_CLIPPING, std::vector<uint8_t>(8), 0, 8,
       ControlResult{STATUS_BUFFER_TOO_SMALL, 0}, 0x3F},
      {"clipping without a buffer", IOCTL_SONAVEXD_GET_CLIPPING, {}, 0, 16,
       ControlResult{STATUS_BUFFER_TOO_SMALL, 0}, 0x3F},
      {"a driver code", IOCTL_QUILLON_GET_EQ_STATE, {0, 0, 0, 0}, 0, 4, std::nullopt, 0x3F},
  };
  // Each row is copied because the requests write their answers into its buffer.
  for (Row row : rows) {
    SCOPED_TRACE(row.name);
    // An empty vector may still have a non-null data(), so the rows without a buffer pass nullptr
    // explicitly.
    uint8_t* buffer = row.buffer.empty() ? nullptr : row.buffer.data();
    EXPECT_EQ(device.daemonRequest(row.code, buffer, row.inputLength, row.outputLength),
              row.result);
    EXPECT_EQ(device.core.speakerConfig(), row.configAfter);
  }
  uint32_t mask = 0;
  // The table compares only status and length; this call checks the mask that is actually written.
  ASSERT_TRUE(device.daemonRequest(IOCTL_SONAVEXD_GET_SPEAKER_CONFIG,
                                   reinterpret_cast<uint8_t*>(&mask), 0, 4));
  EXPECT_EQ(mask, 0x3Fu);
}

// The speaker configuration outlives the daemon, as an endpoint's does: the headset starts in
// the stored one when it is one of the five or quad, and a change is stored.
TEST(HeadsetDevice, SpeakerConfigurationIsKeptInTheStore) {
  FixedClock clock;
  struct Row {
    const char* name;
    // nullopt means the store has no entry at all, which is different from an entry of the wrong
    // size.
    std::optional<std::vector<uint8_t>> stored;
    uint32_t configAtStart;
  };
  // 0x63F is the start value without an entry, so the last three rows show a rejected entry being
  // ignored. The eight-byte row begins with a valid 5.1 mask, which proves that the length is
  // compared exactly and not just as a minimum.
  const std::vector<Row> rows = {
      {"nothing stored", std::nullopt, 0x63F},
      {"5.1 stored", std::vector<uint8_t>{0x3F, 0, 0, 0}, 0x3F},
      {"stereo stored", std::vector<uint8_t>{0x03, 0, 0, 0}, 0x3},
      {"quad stored", std::vector<uint8_t>{0x33, 0, 0, 0}, 0x33},
      {"a mask outside the five and quad", std::vector<uint8_t>{0x07, 0, 0, 0}, 0x63F},
      {"two bytes", std::vector<uint8_t>{0x3F, 0}, 0x63F},
      {"eight bytes", std::vector<uint8_t>{0x3F, 0, 0, 0, 0, 0, 0, 0}, 0x63F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MapStore store;
    if (row.stored) store.values["SpeakerConfig"] = *row.stored;
    HeadsetDevice device(usbIdentity(0x5E04), clock, store);
    EXPECT_EQ(device.core.speakerConfig(), row.configAtStart);
  }

  MapStore store;
  HeadsetDevice device(usbIdentity(0x5E04), clock, store);
  // Taken after construction, so the count below covers only the requests.
  const int writesAtStart = store.writes;
  const auto set = [&](uint32_t mask) {
    uint8_t buffer[4];
    std::memcpy(buffer, &mask, 4);
    return device.daemonRequest(IOCTL_SONAVEXD_SET_SPEAKER_CONFIG, buffer, 4, 0)->status;
  };
  EXPECT_EQ(set(0xFF), STATUS_SUCCESS);
  EXPECT_EQ(store.values["SpeakerConfig"], (std::vector<uint8_t>{0xFF, 0, 0, 0}));
  EXPECT_EQ(set(0xFF), STATUS_SUCCESS);  // no change, nothing written
  EXPECT_EQ(set(0x7), STATUS_NO_MATCH);
  EXPECT_EQ(set(0), STATUS_SUCCESS);  // changes nothing
  // Of the four requests only the first changed the configuration: the second repeated it, 0x7 was
  // refused, and 0 succeeded without effect.
  EXPECT_EQ(store.writes, writesAtStart + 1);
  HeadsetDevice again(usbIdentity(0x5E04), clock, store);
  EXPECT_EQ(again.core.speakerConfig(), 0xFFu);
}

// Positions must be single bits of the configuration in force, at most eight, and surround
// must be on; none asked plays every position but LFE, in bit order.
std::vector<uint8_t> le32(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> bytes;
  for (int32_t v : values) {
    // Emits the lowest byte first on any host; the unsigned cast keeps the sign out of the shift.
    // For example, -12 is 0xFFFFFFF4 and becomes F4 FF FF FF.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(uint32_t(v) >> (8 * i)));
  }
  return bytes;
}

// Every driver setting comes back from the store; an entry that cannot be read keeps the
// default, told in one line; only what changed is written.
TEST(HeadsetDevice, DriverSettingsAreKeptInTheStore) {
  FixedClock clock;
  struct Row {
    const char* name;
    std::string value;
    std::vector<uint8_t> stored;
    bool readable;
  };
  // A readable row has to differ from the defaults, or the test could not tell a loaded value from
  // an ignored one; that is why the equalizer row stores 0 and the other switches store 1. The
  // unreadable rows break either the length or a single field's range, such as 8 where 7 is the
  // largest width.
  const std::vector<Row> rows = {
      {"eq off", "EQState", le32({0}), true},
      {"eq state 2", "EQState", le32({2}), false},
      {"bands", "EQBands", le32({12, -12, 0, 1, 2, 3, 4, 5, 6, -7}), true},
      {"a band at 13", "EQBands", le32({13, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"nine bands", "EQBands", le32({0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"surround on", "DolbyState", le32({1}), true},
      {"surround in two bytes", "DolbyState", {1, 0}, false},
      {"decoder on", "PL2State", le32({1}), true},
      {"decoder settings", "PL2Settings", le32({2, 7, 15, 1, 0, 1, 1}), true},
      {"decoder mode 3", "PL2Settings", le32({3, 0, 7, 0, 1, 0, 0}), false},
      {"decoder width 8", "PL2Settings", le32({1, 8, 7, 0, 1, 0, 0}), false},
      {"decoder switch -1", "PL2Settings", le32({1, 0, 7, 0, 1, 0, -1}), false},
      {"auto on", "PL2Auto", le32({1}), true},
      {"auto empty", "PL2Auto", {}, false},
  };
  MapStore fresh;
  const HeadsetDevice defaults(usbIdentity(0x5E04), clock, fresh);
  // Flattens the settings into 21 values: the four switches, the ten bands, then the seven decoder
  // fields. The literal list at the end of this test follows the same order.
  auto fields = [](const DriverSettings& s) {
    std::vector<int32_t> v = {s.eqEnabled.load(), s.dolbyState.load(), s.pl2State.load(),
                              s.pl2Auto.load()};
    for (const auto& b : s.eqBands) v.push_back(b.load());
    for (const auto& p : s.pl2Settings) v.push_back(p.load());
    return v;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MapStore store;
    store.values[row.value] = row.stored;
    std::vector<std::string> lines;
    HeadsetDevice device(usbIdentity(0x5E04), clock, store,
                         [&](const std::string& line) { lines.push_back(line); });
    if (row.readable) {
      EXPECT_TRUE(lines.empty());
      EXPECT_NE(fields(device.core.settings), fields(defaults.core.settings));
      // Loaded values are not written back.
      device.saveSettings();
      // Zero also covers construction: loading must not write anything either.
      EXPECT_EQ(store.writes, 0);
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // rfind with position 0 can match only at the start, so this is a prefix check.
      EXPECT_EQ(lines[0].rfind("alsa_output.usb-test: the stored " + row.value + " is not ", 0),
                0u)
          << lines[0];
      EXPECT_NE(lines[0].find("; it starts as the driver's default"), std::string::npos);
      EXPECT_EQ(fields(device.core.settings), fields(defaults.core.settings));
    }
  }

  // Changed through requests, saved, and read back by the next start.
  MapStore store;
  HeadsetDevice device(usbIdentity(0x5E04), clock, store);
  // 40 bytes hold the largest input used here, ten bands of 4 bytes each.
  uint8_t buffer[40];
  auto request = [&](uint32_t code, std::vector<uint8_t> input) {
    std::memcpy(buffer, input.data(), input.size());
    return device.core.requests
        .handleControlRequest(code, buffer, static_cast<uint32_t>(input.size()), 0, nullptr)
        .status;
  };
  ASSERT_EQ(request(IOCTL_QUILLON_ENABLE_EQ, le32({0})), STATUS_SUCCESS);
  ASSERT_EQ(request(IOCTL_QUILLON_SET_EQ_BANDS, le32({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
            STATUS_SUCCESS);
  ASSERT_EQ(request(IOCTL_QUILLON_SET_DOLBY_STATE, le32({1})), STATUS_SUCCESS);
  ASSERT_EQ(request(IOCTL_QUILLON_SET_DOLBY_PL2_STATE, le32({1})), STATUS_SUCCESS);
  ASSERT_EQ(request(IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS, le32({0, 3, 11, 1, 0, 1, 0})),
            STATUS_SUCCESS);
  ASSERT_EQ(request(IOCTL_QUILLON_SET_DOLBY_PL2_AUTO, le32({1})), STATUS_SUCCESS);
  device.saveSettings();
  // The six requests touch six different settings, and each setting is one store entry, hence one
  // write apiece.
  EXPECT_EQ(store.writes, 6);
  device.saveSettings();
  EXPECT_EQ(store.writes, 6);  // nothing changed since
  // The input is a zero-based band index and its level, so this changes the last band from 10 to
  // -12. All bands share one entry, so the save adds a single write.
  ASSERT_EQ(request(IOCTL_QUILLON_SET_EQ_SINGLE_BAND, le32({9, -12})), STATUS_SUCCESS);
  device.saveSettings();
  EXPECT_EQ(store.writes, 7);
  const HeadsetDevice restarted(usbIdentity(0x5E04), clock, store);
  EXPECT_EQ(fields(restarted.core.settings), fields(device.core.settings));
  EXPECT_EQ(fields(restarted.core.settings),
            (std::vector<int32_t>{0, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, -12, 0, 3, 11, 1, 0, 1, 0}));
}

TEST(HeadsetDevice, SpeakerTestTakesPositionsOfTheConfiguration) {
  FixedClock clock;
  MapStore store;
  HeadsetDevice device(usbIdentity(0x5E04), clock, store);
  ASSERT_EQ(device.core.setSpeakerConfig(0x3F), STATUS_SUCCESS);
  // Each position takes one slot, a burst and the gap after it, so the expected durations are
  // multiples of this.
  const uint32_t slotMs = SpeakerTest::kBurstMs + SpeakerTest::kGapMs;
  struct Row {
    const char* name;
    int32_t dolby;
    std::vector<uint32_t> positions;
    uint32_t inputLength;
    NTSTATUS status;
    uint32_t ms;  // speakerTestMs() after it
  };
  // The ms column also carries over: after "eight" succeeds, each refused row must still show 8 *
  // slotMs. "eight" repeats one position, which is allowed. "every position" and "no buffer" both
  // pass nullptr and differ only in length: 0 asks for the five positions of 0x3F without LFE,
  // while 4 promises a mask that is not there.
  const std::vector<Row> rows = {
      {"surround off", 0, {0x1}, 4, STATUS_INVALID_DEVICE_STATE, 0},
      {"two", 1, {0x20, 0x1}, 8, STATUS_SUCCESS, 2 * slotMs},
      {"every position", 1, {}, 0, STATUS_SUCCESS, 5 * slotMs},
      {"eight", 1, std::vector<uint32_t>(8, 0x4), 32, STATUS_SUCCESS, 8 * slotMs},
      {"nine", 1, std::vector<uint32_t>(9, 0x4), 36, STATUS_INVALID_PARAMETER, 8 * slotMs},
      {"a ragged length", 1, {0x1, 0x2}, 6, STATUS_INVALID_PARAMETER, 8 * slotMs},
      {"two bits in one", 1, {0x3}, 4, STATUS_INVALID_PARAMETER, 8 * slotMs},
      {"no bit", 1, {0}, 4, STATUS_INVALID_PARAMETER, 8 * slotMs},
      {"outside 5.1", 1, {0x200}, 4, STATUS_INVALID_PARAMETER, 8 * slotMs},
      {"no buffer", 1, {}, 4, STATUS_INVALID_PARAMETER, 8 * slotMs},
  };
  for (Row row : rows) {
    SCOPED_TRACE(row.name);
    device.core.settings.dolbyState = row.dolby;
    auto* buffer = row.positions.empty() ? nullptr : reinterpret_cast<uint8_t*>(row.positions.data());
    EXPECT_EQ(device.daemonRequest(IOCTL_SONAVEXD_TEST_SPEAKERS, buffer, row.inputLength, 0),
              (ControlResult{row.status, 0}));
    EXPECT_EQ(device.speakerTestMs(), row.ms);
  }

  // What plays for "every position" on a 5.1 chain: FL, FR, FC, BL, BR, one slot each.
  ASSERT_EQ(device.daemonRequest(IOCTL_SONAVEXD_TEST_SPEAKERS, nullptr, 0, 0),
            (ControlResult{STATUS_SUCCESS, 0}));
  // Gives the position of each of the six channels in pcm, so channel 3 is the 0x8 that the
  // default list leaves out.
  const uint32_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20};
  // 48000 frames a second are 48 frames a millisecond.
  const uint32_t slot = 48 * slotMs;
  std::vector<int16_t> pcm(size_t(5) * slot * 6);
  // Mixes 10 ms at a time; 12 is the size of a frame of six 16-bit samples. The last block ends
  // within pcm only when 5 * slot is a multiple of 480, which requires slotMs to be even.
  for (uint32_t f = 0; f < 5 * slot; f += 480) {
    device.speakerTest.mix(reinterpret_cast<uint8_t*>(&pcm[size_t(f) * 6]), 480, 12, 6, 16,
                           bits, 48000);
  }
  for (uint32_t channel = 0; channel < 6; ++channel) {
    std::vector<uint32_t> loud;  // slots in which the channel carries sound
    for (uint32_t s = 0; s < 5; ++s) {
      for (uint32_t f = s * slot; f < (s + 1) * slot; ++f) {
        // One nonzero sample marks the slot as loud, so the test depends on where sound occurs and
        // not on its waveform.
        if (pcm[size_t(f) * 6 + channel] != 0) {
          loud.push_back(s);
          break;
        }
      }
    }
    // The skipped LFE takes no slot of its own: channel 3 stays silent throughout, and channels 4
    // and 5 follow directly in slots 3 and 4.
    const std::vector<uint32_t> expected[] = {{0}, {1}, {2}, {}, {3}, {4}};
    EXPECT_EQ(loud, expected[channel]) << "channel " << channel;
  }
}

TEST(HeadsetDevice, OfferedFormatsFillTheFormatsRecord) {
  FixedClock clock;
  MapStore store;
  HeadsetDevice device(usbIdentity(0x5E04), clock, store);
  device.setOfferedFormats(48000, 16, 24);
  const _QuillonSupportedDataFormats record = device.core.settings.supportedFormats->snapshot();
  // The channel count is not an argument of setOfferedFormats(), yet the record must show eight.
  EXPECT_EQ(record.maxChannels, 8u);
  EXPECT_EQ(record.minSampleRate, 48000u);
  EXPECT_EQ(record.maxSampleRate, 48000u);
  EXPECT_EQ(record.minBitsPerSample, 16u);
  EXPECT_EQ(record.maxBitsPerSample, 24u);
  HeadsetDevice slow(usbIdentity(0x5E04), clock, store);
  slow.setOfferedFormats(32000, 16, 16);  // minimum raised to 44100, as the driver does
  EXPECT_EQ(slow.core.settings.supportedFormats->snapshot().minSampleRate, 44100u);
}

TEST(HeadsetDevice, SinkVolumeBecomesTheClampedSoftwareVolumeAndIsSaved) {
  FixedClock clock;
  MapStore store;
  HeadsetDevice device(usbIdentity(0x5E04), clock, store);
  device.setVolumeFromSink(0.5f, 0.0f);
  // The expected levels fit 65536 * 10 * log2(gain): a gain of 0.5 gives -10 * 65536 = -655360. A
  // gain of 0 has no logarithm and lands on the floor of -0x600000, which is -96 * 65536.
  EXPECT_EQ(device.core.volume.levels[0].load(), -655360);
  EXPECT_EQ(device.core.volume.levels[1].load(), -0x600000);
  EXPECT_FLOAT_EQ(device.core.volume.gains.left.load(), 0.5f);
  // The silent side gets the gain of the floor and not 0: 2 to the power of -9.6 is about 0.0013.
  EXPECT_NEAR(device.core.volume.gains.right.load(), 0.0013, 1e-4);
  // Two 32-bit levels, left and right, make 8 bytes.
  ASSERT_EQ(store.values["VolumeLevels"].size(), 8u);

  device.setVolumeFromSink(2.0f, 1.0f);  // above full scale
  // Level 0 is full scale, so a gain of 2.0 is cut to the same level that 1.0 gives.
  EXPECT_EQ(device.core.volume.levels[0].load(), 0);
  HeadsetDevice restarted(usbIdentity(0x5E04), clock, store);
  // The earlier -655360 and -0x600000 must be gone from the store, so this also shows that the
  // second change was saved.
  EXPECT_EQ(restarted.core.volume.levels[0].load(), 0);
  EXPECT_EQ(restarted.core.volume.levels[1].load(), 0);
}

}  // namespace
}  // namespace quillon
