// The class driver model as the audio stack meets it: opens, writes and properties.
#include "platform/winsim/usbaudio/usb_audio.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/winsim/kernel/io_manager.h"
#include "platform/winsim/kernel/pnp.h"

namespace winsim {
namespace {

// Fixture that owns a simulated system, one headset on it and the handles a test opens. Start()
// has to run before openPin(), because pins are opened relative to the filter handle it obtains.
class UsbModel : public ::testing::Test {
 protected:
  // Starting the device comes first, since the audio interface path used for the open exists once
  // the device has been started.
  void start(UsbAudioConfig config = {}) {
    headset = std::make_unique<UsbAudioHeadset>(u"USB\\VID_1111&PID_2222\\1",
                                                std::vector<std::u16string>{u"USB\\VID_1111&PID_2222"},
                                                std::move(config));
    ASSERT_EQ(sys.pnp().startDevice(headset->physical()), STATUS_SUCCESS);
    ASSERT_EQ(ioCreateFile(headset->audioInterface(), &filter), STATUS_SUCCESS);
  }
  // Closes in the reverse order of opening: pins, then the filter they were opened on, then the
  // device itself. The null checks let it run after a start() that stopped early, and again after
  // a test has called it by hand and cleared the members.
  void TearDown() override {
    for (FILE_OBJECT* f : pins) ioCloseHandle(f);
    if (filter) ioCloseHandle(filter);
    if (headset) sys.pnp().removeDevice(headset->physical());
  }
  // Opens the render pin relative to the filter and hands back the raw status, so a test can check
  // refusals as well. A returned handle goes into pins, and TearDown closes it.
  NTSTATUS openPin(const WAVEFORMATEXTENSIBLE& format, bool extensible) {
    FILE_OBJECT* pin = nullptr;
    const NTSTATUS s = ioCreateFileOnDevice(filter->DeviceObject, pinCreateName(kUsbRenderPin, format, extensible),
                                            filter, &pin);
    if (pin) pins.push_back(pin);
    return s;
  }
  // Waits for the request to finish, so the caller's buffers can be locals. The result carries
  // both the status and the byte count (Information).
  IO_STATUS_BLOCK property(FILE_OBJECT* file, const void* request, ULONG requestLength, void* data,
                           ULONG dataLength) {
    return ioDeviceControl(file, IOCTL_KS_PROPERTY, request, requestLength, data, dataLength, KernelMode)->wait();
  }

  // Declared before headset: members are destroyed in reverse order, so the headset goes while the
  // system still exists.
  System sys;
  std::unique_ptr<UsbAudioHeadset> headset;
  FILE_OBJECT* filter = nullptr;
  std::vector<FILE_OBJECT*> pins;
};

TEST_F(UsbModel, AcceptsStereoOpensWithinItsRangesOnly) {
  // The inner braces fill the ranges member with one range: 44.1 to 48 kHz, 16 to 24 bits, two
  // channels. The other settings keep their defaults.
  start({{UsbDataRange{44100, 48000, 16, 24, 2}}});
  struct Case {
    const char* name;
    WAVEFORMATEXTENSIBLE format;
    bool extensible;
    NTSTATUS status;
  };
  // A 16-bit stereo frame takes 2 * 2 = 4 bytes, so a block size of 2 contradicts the other fields
  // although rate, bits and channels are in range.
  WAVEFORMATEXTENSIBLE badBlock = pcmFormat(48000, 2, 16, 0);
  badBlock.Format.nBlockAlign = 2;
  const Case cases[] = {
      {"stereo 48k 16", pcmFormat(48000, 2, 16, 0), false, STATUS_SUCCESS},
      {"stereo 44.1k 24 extensible", pcmFormat(44100, 2, 24, 0x3), true, STATUS_SUCCESS},
      {"eight channels", pcmFormat(48000, 8, 16, 0x63F), true, STATUS_NO_MATCH},
      {"rate below range", pcmFormat(32000, 2, 16, 0), false, STATUS_NO_MATCH},
      {"inconsistent block", badBlock, false, STATUS_NO_MATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openPin(c.format, c.extensible), c.status);
  }
  // Of the five cases three are refused and two succeed, and a refused open leaves no pin record
  // behind.
  EXPECT_EQ(headset->opensRefused(), 3u);
  EXPECT_EQ(headset->pins().size(), 2u);
}

TEST_F(UsbModel, RecordsEveryWrittenByteAndReportsPositions) {
  start();
  ASSERT_EQ(openPin(pcmFormat(48000, 2, 16, 0), false), STATUS_SUCCESS);
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[4] = {9, 10, 11, 12};
  // One request carries two headers; the 8 and the 4 give both the extent and the used bytes of
  // their buffers, 12 bytes in total.
  KSSTREAM_HEADER headers[2] = {};
  headers[0] = {sizeof(KSSTREAM_HEADER), 0, {}, 0, 8, 8, a, 0, 0};
  headers[1] = {sizeof(KSSTREAM_HEADER), 0, {}, 0, 4, 4, b, 0, 0};
  // A stream write passes its headers through the output buffer, so the input side is empty.
  auto write = ioDeviceControl(pins[0], IOCTL_KS_WRITE_STREAM, nullptr, 0, headers, sizeof headers, KernelMode);
  EXPECT_EQ(write->wait().Status, STATUS_SUCCESS);
  auto records = headset->pins();
  ASSERT_EQ(records[0].received.size(), 12u);
  // Index 8 is the first byte of the second buffer, which shows that the buffers were joined in
  // header order.
  EXPECT_EQ(records[0].received[8], 9);

  KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
  KSAUDIO_POSITION position{};
  EXPECT_EQ(property(pins[0], &request, sizeof request, &position, sizeof position).Status, STATUS_SUCCESS);
  // The position counts bytes, not frames: 12 bytes are three frames of 4 bytes.
  EXPECT_EQ(position.PlayOffset, 12u);
}

TEST_F(UsbModel, AnswersRangesIntersectionAndNodes) {
  start({{UsbDataRange{8000, 48000, 16, 16, 2}}});
  KSP_PIN pin{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET}, kUsbRenderPin, 0};
  // Asking without a buffer yields the needed size: 8 bytes of KSMULTIPLE_ITEM plus 88 for the
  // single KSDATARANGE_AUDIO. The second call then passes a buffer of that size.
  auto size = property(filter, &pin, sizeof pin, nullptr, 0);
  EXPECT_EQ(size.Status, STATUS_BUFFER_OVERFLOW);
  ASSERT_EQ(size.Information, 8u + 88u);
  std::vector<uint8_t> ranges(size.Information);
  ASSERT_EQ(property(filter, &pin, sizeof pin, ranges.data(), ranges.size()).Status, STATUS_SUCCESS);
  const auto range = loadRecord<KSDATARANGE_AUDIO>(ranges.data() + 8);
  EXPECT_EQ(range.MinimumSampleFrequency, 8000u);
  EXPECT_EQ(range.MaximumChannels, 2u);

  // Intersection with an 8-channel range up to 96 kHz gives stereo at the device's maximum.
  std::vector<uint8_t> request(sizeof(KSP_PIN) + 8 + 88);
  // The request is laid out as KSP_PIN, a KSMULTIPLE_ITEM with total size 96 and count 1, then the
  // one wanted range.
  KSP_PIN intersect{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, kUsbRenderPin, 0};
  storeRecord(request.data(), intersect);
  storeRecord(request.data() + sizeof(KSP_PIN), KSMULTIPLE_ITEM{8 + 88, 1});
  // Copying the device's own range keeps its format identifiers, so the two differ just in the
  // channel and rate limits: 8 meets 2 and 96000 meets 48000.
  KSDATARANGE_AUDIO wanted = range;
  wanted.MaximumChannels = 8;
  wanted.MaximumSampleFrequency = 96000;
  storeRecord(request.data() + sizeof(KSP_PIN) + 8, wanted);
  uint8_t format[104] = {};
  auto result = property(filter, request.data(), request.size(), format, sizeof format);
  ASSERT_EQ(result.Status, STATUS_SUCCESS);
  // 64 bytes of KSDATAFORMAT and 18 of WAVEFORMATEX make 82, which is why the wave format is read
  // at offset 64.
  EXPECT_EQ(result.Information, 82u);
  const auto wave = loadRecord<WAVEFORMATEX>(format + 64);
  EXPECT_EQ(wave.nChannels, 2);
  EXPECT_EQ(wave.nSamplesPerSec, 48000u);

  KSPROPERTY nodes{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET};
  // Sized for the default nodeCount: an 8-byte header and ten 16-byte GUIDs. The default
  // supermixNode is 5, so its type lies at 8 + 5 * 16 = 88.
  std::vector<uint8_t> list(8 + 10 * 16);
  ASSERT_EQ(property(filter, &nodes, sizeof nodes, list.data(), list.size()).Status, STATUS_SUCCESS);
  EXPECT_EQ(loadRecord<GUID>(list.data() + 8 + 5 * 16), KSNODETYPE_SUPERMIX);
}

TEST_F(UsbModel, VolumeNodeDescribesItsRangeInBothMemberLayouts) {
  for (VolumeMembers members : {VolumeMembers::PerChannel, VolumeMembers::Uniform}) {
    SCOPED_TRACE(members == VolumeMembers::PerChannel ? "per channel" : "uniform");
    UsbAudioConfig config;
    config.members = members;
    start(config);
    // Node 8 is the default volumeNode. The topology flag marks the request as addressed to a node
    // rather than to the filter.
    KSNODEPROPERTY_AUDIO_CHANNEL request{{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                           KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY}, 8, 0}, 0, 0};
    uint8_t description[96] = {};
    auto result = property(filter, &request, sizeof request, description, sizeof description);
    ASSERT_EQ(result.Status, STATUS_SUCCESS);
    // The property description takes 40 bytes and the members header 16, so the ranges begin at
    // offset 56.
    const auto header = loadRecord<KSPROPERTY_MEMBERSHEADER>(description + 40);
    EXPECT_EQ(header.MembersCount, 2u);
    if (members == VolumeMembers::PerChannel) {
      EXPECT_EQ(header.Flags, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL);
      EXPECT_EQ(result.Information, 40u + 16 + 2 * 16);
      // A stepped range is 16 bytes, so 56 + 16 is the entry of the second channel. In the uniform
      // layout a bounds pair is 8 bytes and the second entry sits at 56 + 8.
      EXPECT_EQ(loadRecord<KSPROPERTY_STEPPING_LONG>(description + 56 + 16).Bounds.SignedMinimum, -0x2F0000);
    } else {
      EXPECT_EQ(header.Flags, KSPROPERTY_MEMBER_FLAG_DEFAULT);
      EXPECT_EQ(result.Information, 40u + 16 + 2 * 8);
      EXPECT_EQ(loadRecord<KSPROPERTY_BOUNDS_LONG>(description + 56 + 8).SignedMaximum, 0x60000);
    }
    // The same request is reused for a set on channel 1. The level counts in 1/65536 dB, so
    // -0x100000 is -16 dB, inside the range of -47 to +6 dB.
    request.NodeProperty.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
    request.Channel = 1;
    LONG level = -0x100000;
    EXPECT_EQ(property(filter, &request, sizeof request, &level, 4).Status, STATUS_SUCCESS);
    EXPECT_EQ(headset->volumeLevels()[1], -0x100000);
    // Torn down by hand so that the next layout gets a fresh headset at the same instance path.
    // Clearing filter and headset leaves nothing for the fixture's own TearDown to close twice;
    // this test opens no pins.
    TearDown();
    filter = nullptr;
    headset.reset();
  }
}

}  // namespace
}  // namespace winsim
