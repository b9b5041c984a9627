// Stream opens, writes, positions, resets and the property table, seen from the audio stack
// above the filter and from the device below it; settings persistence over the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "driver/core/volume_law.h"
#include "driver/wdm/stream_interception.h"
#include "driver/wdm/test_stack.h"

namespace sonavex {
namespace {

using testing::Machine;

// Each test starts from a plugged machine with an open filter handle, so requests travel from that
// handle or a pin down through the filter to the simulated headset. Tests compare what the caller
// sees with what the headset recorded. Machine m is shared by the helpers and declared before the
// raw handles it hands out.
class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running, so no test works with a filter
    // handle from a failed start.
    ASSERT_EQ(m.plug(), STATUS_SUCCESS);
    filter = m.openFilter();
  }
  // Opens a render pin and checks the status against expected. The check is not fatal, and the
  // handle starts as null, so a refused open can be made for its status alone.
  FILE_OBJECT* open(const WAVEFORMATEXTENSIBLE& format, bool extensible = true,
                    NTSTATUS expected = STATUS_SUCCESS) {
    FILE_OBJECT* pin = nullptr;
    EXPECT_EQ(m.openPin(filter, pinCreateName(kUsbRenderPin, format, extensible), &pin), expected);
    return pin;
  }
  Machine m;
  FILE_OBJECT* filter = nullptr;
};

// 7.1 at 16 bits: a caller frame is 8 * 2 = 16 bytes, while the stereo device frame is 2 * 2 = 4.
// Most byte counts below follow from this 4:1 ratio.
const WAVEFORMATEXTENSIBLE k71 = pcmFormat(48000, 8, 16, 0x63F);

TEST_F(Streams, MultichannelOpenReachesTheDeviceAsStereoAndTheCallerKeepsItsFormat) {
  const std::u16string name = pinCreateName(kUsbRenderPin, k71, true);
  FILE_OBJECT* pin = nullptr;
  ASSERT_EQ(m.openPin(filter, name, &pin), STATUS_SUCCESS);
  // The device sees a rewritten format, yet the name read back after the open must match what the
  // caller passed, so the rewrite has to be undone by the time the open completes.
  EXPECT_EQ(std::u16string(view(pin->FileName)), name);  // the create buffer is unchanged
  const auto pins = m.headset->pins();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].format.Format.nChannels, 2);
  EXPECT_EQ(pins[0].format.Format.nBlockAlign, 4);
  // The derived fields must follow the channel count: 48000 frames a second * 4 bytes = 192000. A
  // rewrite of nChannels alone would leave the 7.1 rate of 768000 here.
  EXPECT_EQ(pins[0].format.Format.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(pins[0].format.dwChannelMask, 0x3u);
  EXPECT_EQ(m.filter().core.streams.active.size(), 1u);
}

// One pin is taken through a write, a position read, a reset and a position set. The order
// matters: the positions expected later come from the 480 frames written first.
TEST_F(Streams, WritesAreProcessedToStereoAndTheClientSeesItsWholeBuffer) {
  FILE_OBJECT* pin = open(k71);
  // 480 frames of 16 bytes, 7680 bytes in all.
  std::vector<uint8_t> audio(480 * 16);
  for (size_t i = 0; i < audio.size() / 2; ++i) {
    const int16_t sample = static_cast<int16_t>(8000 * std::sin(i * 0.01));
    std::memcpy(&audio[i * 2], &sample, 2);
  }
  KSSTREAM_HEADER header;
  ASSERT_EQ(m.write(pin, audio, &header).Status, STATUS_SUCCESS);
  // The device takes 480 * 4 = 1920 bytes, but the caller must get its own 7680 back. A caller
  // that saw 1920 would take its buffer for partly consumed.
  EXPECT_EQ(header.DataUsed, 7680u);
  EXPECT_EQ(m.headset->pins()[0].received.size(), 1920u);

  // Positions scale between the two frame sizes; a reset reads zero until it ends.
  KSPROPERTY position{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
  KSAUDIO_POSITION at{};
  ASSERT_EQ(m.property(pin, &position, sizeof position, &at, sizeof at).Status, STATUS_SUCCESS);
  // The device has 1920 bytes, which is 1920 / 4 = 480 frames, and 480 * 16 = 7680 in the caller's
  // frame size.
  EXPECT_EQ(at.PlayOffset, 7680u);
  for (ULONG state : {KSRESET_BEGIN, KSRESET_END}) {
    EXPECT_EQ(ioDeviceControl(pin, IOCTL_KS_RESET_STATE, &state, sizeof state, nullptr, 0, KernelMode)
                  ->wait().Status, STATUS_SUCCESS);
    m.property(pin, &position, sizeof position, &at, sizeof at);
    // The position is hidden only between begin and end. After the end it is 7680 again, so the
    // reset does not clear the count in this stack.
    EXPECT_EQ(at.WriteOffset, state == KSRESET_BEGIN ? 0u : 7680u);
  }
  // A position set goes down in device bytes.
  position.Flags = KSPROPERTY_TYPE_SET;
  at = {7680, 7680};
  EXPECT_EQ(m.property(pin, &position, sizeof position, &at, sizeof at).Status, STATUS_SUCCESS);
}

TEST_F(Streams, OpensWithABlockTooSmallOrAMalformedNameNeverReachTheDevice) {
  WAVEFORMATEXTENSIBLE tight = k71;
  // Eight 16-bit samples need 16 bytes, so a block of 15 cannot hold one frame. The open is
  // refused with a status and gives no handle.
  tight.Format.nBlockAlign = 15;
  open(tight, true, STATUS_INVALID_PARAMETER);

  const std::u16string good = pinCreateName(kUsbRenderPin, k71, true);
  struct Case {
    const char* name;
    std::u16string fileName;
    NTSTATUS status;
  };
  auto withFormatSize = [&](ULONG size) {
    std::u16string n = good;
    // Character 39 is the first after the braced GUID (38 characters) and the backslash. The 72
    // bytes of the pin connect structure follow, then the data format, whose first field is
    // FormatSize.
    std::memcpy(reinterpret_cast<uint8_t*>(n.data() + 39) + 72, &size, 4);
    return n;
  };
  auto withTag = [&](uint16_t tag) {
    std::u16string n = good;
    // The wave format follows the 72-byte connect structure and the 64-byte KSDATAFORMAT, and its
    // format tag is the first two bytes.
    std::memcpy(reinterpret_cast<uint8_t*>(n.data() + 39) + 72 + 64, &tag, 2);
    return n;
  };
  // The sizes sit around the limits of the format: 64 + 18 = 82 holds a plain wave format and 64 +
  // 40 = 104 an extensible one. So 70 is too short for either, 82 is too short for the extensible
  // tag, and 200 runs past the name. A plain tag in 104 bytes is accepted, as spare bytes do no
  // harm. Twenty characters are 40 bytes, less than the connect structure.
  const Case cases[] = {
      {"format size past the name", withFormatSize(200), STATUS_INVALID_PARAMETER},
      {"format size below a wave format", withFormatSize(70), STATUS_INVALID_PARAMETER},
      {"extensible tag in 82 bytes", withFormatSize(82), STATUS_INVALID_PARAMETER},
      {"wave format cut short", good.substr(0, 39 + (72 + 64 + 10) / 2), STATUS_INVALID_PARAMETER},
      {"plain tag with extensible size", withTag(WAVE_FORMAT_PCM), STATUS_SUCCESS},
      {"connect cut short", good.substr(0, 39 + 20), STATUS_NO_MATCH},
      {"no backslash", std::u16string(KSSTRING_Pin), STATUS_OBJECT_NAME_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILE_OBJECT* pin = nullptr;
    EXPECT_EQ(m.openPin(filter, c.fileName, &pin), c.status);
  }
  // Only the well-formed plain-tag open reached the device (as stereo).
  ASSERT_EQ(m.headset->pins().size(), 1u);
  EXPECT_EQ(m.headset->pins()[0].format.Format.nChannels, 2);
}

// The prefix of 39 characters stays whole and only the bytes behind it are cut or changed, so the
// rounds exercise the parsing of the connect structure and format rather than the name match. The
// fixed seed makes a failure repeatable.
TEST_F(Streams, FuzzedPinNamesNeverCrash) {
  std::mt19937 random(20261215);
  const std::u16string good = pinCreateName(kUsbRenderPin, k71, true);
  for (int round = 0; round < 300; ++round) {
    // The remainder runs from 0 to good.size() - 39, so the length runs from the bare prefix to
    // the whole name.
    std::u16string name = good.substr(0, 39 + random() % (good.size() - 38));
    auto* bytes = reinterpret_cast<uint8_t*>(name.data() + std::min<size_t>(39, name.size()));
    const size_t size = (name.size() - std::min<size_t>(39, name.size())) * 2;
    // With only the prefix left size is 0, and the loop condition also keeps the remainder from
    // dividing by zero.
    for (int flips = 0; flips < 4 && size; ++flips) bytes[random() % size] = static_cast<uint8_t>(random());
    FILE_OBJECT* pin = nullptr;
    const NTSTATUS status = m.openPin(filter, name, &pin);
    // A changed name may still open. Closing it here lets the count after the loop show that
    // neither refused nor successful opens leave a context behind.
    if (pin) m.close(pin);
    EXPECT_NE(status, STATUS_PENDING);
  }
  EXPECT_EQ(m.filter().core.streams.active.size(), 0u);
}

TEST_F(Streams, MalformedStreamHeadersAndResetsGetTheirStatus) {
  FILE_OBJECT* pin = open(k71);
  std::vector<uint8_t> audio(1600);
  struct HeaderCase {
    const char* name;
    ULONG size;
    ULONG length;
    NTSTATUS status;
  };
  // The header's own Size and the length of the request are varied separately, since either can be
  // the one that is too small. A request of zero length holds no header at all and counts as
  // success.
  const HeaderCase headers[] = {
      {"size zero", 0, sizeof(KSSTREAM_HEADER), STATUS_INVALID_PARAMETER},
      {"size below a header", 40, sizeof(KSSTREAM_HEADER), STATUS_INVALID_PARAMETER},
      {"size past the buffer", 200, sizeof(KSSTREAM_HEADER), STATUS_INVALID_PARAMETER},
      {"buffer shorter than a header", sizeof(KSSTREAM_HEADER), 20, STATUS_INVALID_PARAMETER},
      {"empty request", sizeof(KSSTREAM_HEADER), 0, STATUS_SUCCESS},
  };
  for (const auto& c : headers) {
    SCOPED_TRACE(c.name);
    KSSTREAM_HEADER header{};
    header.Size = c.size;
    header.DataUsed = header.FrameExtent = static_cast<ULONG>(audio.size());
    header.Data = audio.data();
    EXPECT_EQ(ioDeviceControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, c.length, KernelMode)
                  ->wait().Status, c.status);
    // A refused write must leave the caller's size alone, and so must the empty request.
    EXPECT_EQ(header.DataUsed, audio.size());
  }
  // Refusal comes before anything goes down, so no case may have delivered bytes to the device.
  EXPECT_TRUE(m.headset->pins()[0].received.empty());

  struct ResetCase {
    ULONG length;
    NTSTATUS status;
  };
  uint8_t value[8] = {};
  // The accepted lengths are those of 1, 2, 4 and 8 byte integers. The values are all zero, which
  // is KSRESET_BEGIN, so the expected status depends on the length alone.
  for (const ResetCase& c : {ResetCase{1, STATUS_SUCCESS}, ResetCase{2, STATUS_SUCCESS}, ResetCase{3, STATUS_INVALID_BUFFER_SIZE},
                              ResetCase{4, STATUS_SUCCESS}, ResetCase{8, STATUS_SUCCESS}, ResetCase{16, STATUS_INVALID_BUFFER_SIZE},
                              ResetCase{0, STATUS_INVALID_BUFFER_SIZE}}) {
    SCOPED_TRACE(c.length);
    uint8_t big[16] = {};
    // The eight-byte buffer cannot back the 16-byte case, so that one uses the larger array.
    EXPECT_EQ(ioDeviceControl(pin, IOCTL_KS_RESET_STATE, c.length > 8 ? big : value, c.length, nullptr, 0, KernelMode)
                  ->wait().Status, c.status);
  }
  // A handle without a stream context.
  ULONG begin = KSRESET_BEGIN;
  // The filter handle was opened without a pin name, so no stream belongs to it and the reset is
  // refused even though the request itself is well formed.
  EXPECT_EQ(ioDeviceControl(filter, IOCTL_KS_RESET_STATE, &begin, 4, nullptr, 0, KernelMode)->wait().Status,
            STATUS_INVALID_DEVICE_STATE);
}

TEST_F(Streams, SpeakerMaskOnTheLearnedSupermixNode) {
  FILE_OBJECT* control = m.openControl();
  m.learnTopology(filter);
  EXPECT_EQ(m.filter().supermixNode.load(), 5);
  uint8_t buffer[256];
  // The read is started before the masks are set, so that it is waiting when the event is raised.
  auto read = ioRead(control, buffer, sizeof buffer);

  KSNODEPROPERTY config{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY}, 5, 0};
  struct Case {
    uint32_t mask;
    NTSTATUS status;
  };
  // The order carries the check: a refused mask and then an accepted mask of 0 come before 0x3F.
  // The single event read back is the one for 0x3F, so the earlier two raised none.
  for (const Case& c : {Case{0x7, STATUS_NO_MATCH}, Case{0, STATUS_SUCCESS}, Case{0x3F, STATUS_SUCCESS}}) {
    uint32_t mask = c.mask;
    EXPECT_EQ(m.property(filter, &config, sizeof config, &mask, 4).Status, c.status);
  }
  const auto result = read->wait();
  auto events = testing::parseEvents(buffer, result.Information);
  ASSERT_EQ(events.list.size(), 1u);
  EXPECT_EQ(events.list[0].first, quillon::SpeakerConfigChanged);
  // The event carries the speaker count and then the mask: 0x3F has six bits set, hence 6.
  const uint32_t expected[2] = {6, 0x3F};
  EXPECT_EQ(std::memcmp(events.list[0].second.data(), expected, 8), 0);

  config.Property.Flags = KSPROPERTY_TYPE_GET;
  uint32_t mask = 0;
  EXPECT_EQ(m.property(filter, &config, sizeof config, &mask, 4).Status, STATUS_SUCCESS);
  // The get is answered with the mask of the last accepted set.
  EXPECT_EQ(mask, 0x3Fu);
  config.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
  // Four bytes get only the access flags, and 40 get the whole property description. Eight is
  // between the two: it fails, reports the 40 bytes needed and leaves the buffer untouched. The
  // flags 0x203 are basic support (0x200), set (2) and get (1).
  for (ULONG size : {4u, 40u, 8u}) {
    uint8_t out[40] = {};
    const auto r = m.property(filter, &config, sizeof config, out, size);
    EXPECT_EQ(r.Status, size == 8 ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS);
    EXPECT_EQ(r.Information, size == 4 ? 4u : 40u);
    EXPECT_EQ(loadRecord<ULONG>(out), size == 8 ? 0u : 0x203u);
  }
  // Another node is the device's business.
  config.NodeId = 3;
  config.Property.Flags = KSPROPERTY_TYPE_GET;
  // Node 3 is not the learned supermix node, so the same request goes down and the answer is the
  // device's own.
  EXPECT_EQ(m.property(filter, &config, sizeof config, &mask, 4).Status, STATUS_NOT_FOUND);
}

// Builds a data intersection request: the pin property (32 bytes), the list header (8) and one
// 88-byte audio range for each entry of maxChannels. The ranges differ only in their channel
// limit.
std::vector<uint8_t> intersectionRequest(std::vector<ULONG> maxChannels) {
  std::vector<uint8_t> request(sizeof(KSP_PIN) + 8 + maxChannels.size() * sizeof(KSDATARANGE_AUDIO));
  storeRecord(request.data(), KSP_PIN{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, kUsbRenderPin, 0});
  // The list's size counts its own header and the ranges but not the pin property before it: one
  // range gives 8 + 88 = 96.
  storeRecord(request.data() + sizeof(KSP_PIN), KSMULTIPLE_ITEM{static_cast<ULONG>(request.size() - sizeof(KSP_PIN)),
                                                                static_cast<ULONG>(maxChannels.size())});
  for (size_t i = 0; i < maxChannels.size(); ++i) {
    KSDATARANGE_AUDIO range{};
    range.DataRange = {sizeof range, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    range.MaximumChannels = maxChannels[i];
    range.MinimumBitsPerSample = 16;
    range.MaximumBitsPerSample = 16;
    range.MinimumSampleFrequency = 44100;
    range.MaximumSampleFrequency = 48000;
    storeRecord(request.data() + sizeof(KSP_PIN) + 8 + i * sizeof range, range);
  }
  return request;
}

TEST_F(Streams, IntersectionOffersTheSpeakerLayoutOrSevenOne) {
  // Six speakers are set so that the ten-channel case, which follows the speaker layout, can be
  // told from the eight-channel case, which stays at 7.1.
  m.filter().core.settings.speakerMask = 0x3F;
  m.filter().core.settings.speakerChannelCount = 6;
  struct Case {
    const char* name;
    std::vector<ULONG> ranges;
    uint16_t channels;
    uint32_t mask;
  };
  // The pair {2, 6} expects six channels, so the first range does not decide by itself. A mask has
  // one bit for each channel: 0xB has three and 0x63F has eight.
  const Case cases[] = {
      {"ten channels follow the speakers", {10}, 6, 0x3F},
      {"eight channels stay 7.1", {8}, 8, 0x63F},
      {"six channels", {2, 6}, 6, 0x3F},
      {"three channels", {3}, 3, 0xB},
      {"stereo", {2}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = intersectionRequest(c.ranges);
    uint8_t format[104] = {};
    const auto r = m.property(filter, request.data(), static_cast<ULONG>(request.size()), format, sizeof format);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 104u);
    const auto wave = loadRecord<WAVEFORMATEXTENSIBLE>(format + 64);
    EXPECT_EQ(wave.Format.nChannels, c.channels);
    // A mask of 0 in the table marks the stereo case, for which the channel count alone is
    // compared.
    if (c.mask) {
      EXPECT_EQ(wave.dwChannelMask, c.mask);
      EXPECT_EQ(wave.Format.nBlockAlign, 2 * c.channels);
      EXPECT_EQ(loadRecord<ULONG>(format), 104u);
    }
  }
  // Sizes and malformed range lists.
  auto request = intersectionRequest({8});
  uint8_t format[104];
  // An empty output buffer asks for the size: the answer is an overflow status with 104 bytes,
  // which is 64 for the data format and 40 for the extensible wave format.
  auto size = m.property(filter, request.data(), static_cast<ULONG>(request.size()), nullptr, 0);
  EXPECT_EQ(size.Status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(size.Information, 104u);
  // A buffer that is neither empty nor large enough is an error rather than a size query; 90 is
  // less than 104.
  EXPECT_EQ(m.property(filter, request.data(), static_cast<ULONG>(request.size()), format, 90).Status,
            STATUS_INVALID_PARAMETER);
  // The list claims 4000 bytes while the request has 96 behind the pin property, so the claimed
  // size must be checked against the real length before the ranges are walked.
  storeRecord(request.data() + sizeof(KSP_PIN), KSMULTIPLE_ITEM{4000, 1});
  EXPECT_NE(m.property(filter, request.data(), static_cast<ULONG>(request.size()), format, 104).Status, STATUS_SUCCESS);
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    auto fuzzed = intersectionRequest({8, 10});
    // Two ranges make 32 + 8 + 176 = 216 bytes, and the cut falls anywhere from 40 to 216. The pin
    // property and list header are thus always whole, while a range may be cut in the middle.
    const size_t cut = sizeof(KSP_PIN) + 8 + random() % (fuzzed.size() - sizeof(KSP_PIN) - 7);
    fuzzed.resize(cut);
    // Changes start behind the pin property, so the request still names the intersection property
    // and reaches the list parsing. At least eight bytes lie there, so the remainder has a nonzero
    // divisor.
    for (int f = 0; f < 3; ++f) fuzzed[sizeof(KSP_PIN) + random() % (cut - sizeof(KSP_PIN))] = static_cast<uint8_t>(random());
    m.property(filter, fuzzed.data(), static_cast<ULONG>(fuzzed.size()), format, sizeof format);
  }
}

// The caller is offered 7.1 although the device plays only stereo, and the lower rate limit rises
// from 8000 to 44100. The upper rate and the sample size stay as the device reports them.
TEST(Ranges, DeviceRangesAreWidenedToSevenOneAtCdRate) {
  UsbAudioConfig config;
  config.ranges = {UsbDataRange{8000, 48000, 16, 24, 2}};
  Machine narrow(testing::kRow3Id, config);
  ASSERT_EQ(narrow.plug(), STATUS_SUCCESS);
  FILE_OBJECT* f = narrow.openFilter();
  KSP_PIN pin{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET}, kUsbRenderPin, 0};
  std::vector<uint8_t> ranges(8 + 88);
  ASSERT_EQ(narrow.property(f, &pin, sizeof pin, ranges.data(), static_cast<ULONG>(ranges.size())).Status, STATUS_SUCCESS);
  const auto range = loadRecord<KSDATARANGE_AUDIO>(ranges.data() + 8);
  EXPECT_EQ(range.MinimumSampleFrequency, 44100u);
  EXPECT_EQ(range.MaximumChannels, 8u);
  // The same request also fills the supported formats in the settings, and these hold the widened
  // values, not the device's.
  const auto formats = narrow.filter().core.settings.supportedFormats->snapshot();
  EXPECT_EQ(formats.maxChannels, 8u);
  EXPECT_EQ(formats.minSampleRate, 44100u);
  EXPECT_EQ(formats.maxSampleRate, 48000u);
  EXPECT_EQ(formats.maxBitsPerSample, 24u);
  // The capture pin's ranges stay as the device gave them.
  pin.PinId = kUsbCapturePin;
  narrow.property(f, &pin, sizeof pin, ranges.data(), static_cast<ULONG>(ranges.size()));
  // Capture data is not folded down from 7.1, so the device's two channels must stand.
  EXPECT_EQ(loadRecord<KSDATARANGE_AUDIO>(ranges.data() + 8).MaximumChannels, 2u);
}

// Goes through the property table with each combination of handle, property, verb and buffer
// lengths. The lengths include zero and values below, at and above the structures used, so a
// handler that reads a structure before checking its length is exercised on both the filter and
// the pin.
TEST_F(Streams, PropertyRequestsOfEverySizeAnswerWithAStatus) {
  FILE_OBJECT* pin = open(k71);
  m.learnTopology(filter);
  const struct {
    GUID set;
    ULONG id;
  } items[] = {{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT}, {KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES},
               {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION},         {KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION},
               {KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITIONEX},           {KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG},
               {KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL},          {KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES}};
  const ULONG verbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY};
  for (FILE_OBJECT* file : {filter, pin}) {
    for (const auto& item : items) {
      for (ULONG verb : verbs) {
        // 24 bytes are a bare KSPROPERTY, 32 add a node or pin id, and 40 add the audio channel.
        // The shorter lengths cut the KSPROPERTY itself.
        for (ULONG inLength : {0u, 8u, 24u, 32u, 40u, 48u}) {
          for (ULONG outLength : {0u, 2u, 4u, 16u, 40u, 64u, 104u}) {
            SCOPED_TRACE(::testing::Message() << item.id << " " << verb << " " << inLength << " " << outLength);
            uint8_t in[48] = {};
            storeRecord(in, KSPROPERTY{item.set, item.id, verb});
            storeRecord<ULONG>(in + 24, 8);  // node 8 / pin 0
            uint8_t out[128] = {};
            // A zero length goes with a null pointer, so handlers must not touch a buffer before
            // looking at its length.
            const auto r = m.property(file, inLength ? in : nullptr, inLength, outLength ? out : nullptr, outLength);
            EXPECT_NE(r.Status, STATUS_PENDING);
          }
        }
      }
    }
  }
}

// Twelve closes fill the recycle list to its limit of ten, and the other two contexts are not
// kept. The next open takes one from the list, leaving nine, even though its rate and channel
// count differ from the stream that used the context before.
TEST_F(Streams, ClosedContextsAreRecycledUpToTen) {
  std::vector<FILE_OBJECT*> pins;
  for (int i = 0; i < 12; ++i) pins.push_back(open(k71));
  EXPECT_EQ(m.filter().core.streams.active.size(), 12u);
  for (FILE_OBJECT* p : pins) m.close(p);
  EXPECT_EQ(m.filter().core.streams.active.size(), 0u);
  EXPECT_EQ(m.filter().core.streams.recycled.size(), 10u);
  open(pcmFormat(44100, 6, 16, 0x3F));
  EXPECT_EQ(m.filter().core.streams.recycled.size(), 9u);
}

TEST_F(Streams, AFormatChangeIsRewrittenForTheDeviceAndFollowedByTheContext) {
  FILE_OBJECT* pin = open(k71);
  std::vector<uint8_t> format(104);
  const WAVEFORMATEXTENSIBLE six = pcmFormat(48000, 6, 16, 0x3F);
  storeRecord(format.data(), KSDATAFORMAT{104, 0, 12, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                                          KSDATAFORMAT_SPECIFIER_WAVEFORMATEX});
  storeRecord(format.data() + 64, six);
  // The format is rewritten in the caller's buffer on the way down, so a copy is kept to show that
  // every byte is put back when the request completes.
  const std::vector<uint8_t> before = format;
  KSPROPERTY change{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
  const auto r = m.property(pin, &change, sizeof change, format.data(), 104);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Information, 0u);
  EXPECT_EQ(format, before);
  EXPECT_EQ(m.headset->pins()[0].format.Format.nChannels, 2);
  // The stream keeps its one context. A format change must not add a second one for the same
  // handle.
  EXPECT_EQ(m.filter().core.streams.active.size(), 1u);

  // Writes now go by the six-channel frame: 480 frames of 12 bytes become 480 of 4.
  std::vector<uint8_t> audio(480 * 12, 0);
  KSSTREAM_HEADER header;
  ASSERT_EQ(m.write(pin, audio, &header).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.headset->pins()[0].received.size(), 1920u);

  // Several headers in one request each get their own size back.
  std::vector<uint8_t> a(120 * 12, 0), b(240 * 12, 0);
  // The two buffers have different sizes on purpose: 1440 and 2880 bytes. Sizes restored in the
  // wrong order or from one shared value would show.
  KSSTREAM_HEADER two[2] = {};
  two[0] = {sizeof(KSSTREAM_HEADER), 0, {}, 0, static_cast<ULONG>(a.size()), static_cast<ULONG>(a.size()), a.data(), 0, 0};
  two[1] = {sizeof(KSSTREAM_HEADER), 0, {}, 0, static_cast<ULONG>(b.size()), static_cast<ULONG>(b.size()), b.data(), 0, 0};
  EXPECT_EQ(ioDeviceControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, two, sizeof two, KernelMode)->wait().Status,
            STATUS_SUCCESS);
  EXPECT_EQ(two[0].DataUsed, a.size());
  EXPECT_EQ(two[1].DataUsed, b.size());
  // The device's total grows by 120 + 240 = 360 stereo frames, 1440 bytes on top of the first
  // 1920.
  EXPECT_EQ(m.headset->pins()[0].received.size(), 1920u + 360 * 4);

  // POSITIONEX scales its embedded position.
  KSPROPERTY positionEx{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITIONEX, KSPROPERTY_TYPE_GET};
  KSAUDIO_POSITIONEX ex{};
  ASSERT_EQ(m.property(pin, &positionEx, sizeof positionEx, &ex, sizeof ex).Status, STATUS_SUCCESS);
  // The scaling uses the new caller frame: 3360 device bytes / 4 = 840 frames, and 840 * 12 =
  // 10080.
  EXPECT_EQ(ex.Position.PlayOffset, (1920u + 360 * 4) / 4 * 12);

  // A format the device cannot play leaves the stream as it was.
  storeRecord(format.data() + 64, pcmFormat(96000, 6, 16, 0x3F));
  // The device's refusal must reach the caller as it is.
  EXPECT_EQ(m.property(pin, &change, sizeof change, format.data(), 104).Status, STATUS_NO_MATCH);
}

// The header walk on its own: empty headers are skipped, a header whose data cannot be
// mapped keeps its size and gives the write its status, the others get the device's size.
TEST(HeaderWalk, EachHeaderThroughTheFrameInPlace) {
  // Stands in for the write's memory mapping: it fails on one chosen call, counted from 1, and
  // otherwise gives the header's own pointer. The two counters show whether each successful map is
  // paired with one unmap.
  class FailingMapper final : public DataMapper {
   public:
    explicit FailingMapper(int failingCall) : failingCall_(failingCall) {}
    NTSTATUS map(const KSSTREAM_HEADER& header, uint8_t** data) override {
      if (++calls == failingCall_) return STATUS_INSUFFICIENT_RESOURCES;
      *data = static_cast<uint8_t*>(header.Data);
      return STATUS_SUCCESS;
    }
    void unmap() override { ++unmaps; }
    int calls = 0;
    int unmaps = 0;

   private:
    int failingCall_;
  };
  class Clock final : public quillon::SystemClock {
   public:
    // A fixed time lets the stamp on the stream be compared exactly.
    uint64_t systemTime() const override { return 77; }
  } clock;
  quillon::DriverSettings settings;
  quillon::OutputGains volume;
  auto stream = std::make_unique<quillon::StreamContext>(
      quillon::StreamHost{&settings, &volume, &clock, nullptr}, quillon::PathGains{});
  // The caller's frame is 16 bytes and the device's is 4, passed as the second argument.
  stream->setFormat(quillon::makePcmFormat(48000, 8, 16, 0x63F), 4);

  std::vector<uint8_t> a(1600, 0x10), b = a, c = a;
  // Four headers, each followed by 8 bytes of extension; the second is empty.
  constexpr ULONG kStride = sizeof(KSSTREAM_HEADER) + 8;
  std::vector<uint8_t> headers(4 * kStride);
  uint8_t* buffers[4] = {a.data(), nullptr, b.data(), c.data()};
  for (int i = 0; i < 4; ++i) {
    KSSTREAM_HEADER h{};
    // Size covers the header and its extension. The walk has to step by it: a step of
    // sizeof(KSSTREAM_HEADER) would land in the extension bytes.
    h.Size = kStride;
    h.Data = buffers[i];
    h.DataUsed = buffers[i] ? 1600 : 0;
    storeRecord(&headers[i * kStride], h);
  }
  auto used = [&](int i) { return loadRecord<KSSTREAM_HEADER>(&headers[i * kStride]).DataUsed; };
  FailingMapper secondFails(2);
  // The second mapping fails, but the last header succeeds, so the result is success: a later
  // header's status replaces an earlier failure.
  EXPECT_EQ(processHeaders(*stream, headers.data(), ULONG(headers.size()), 4, secondFails),
            STATUS_SUCCESS);
  // There are four headers but three calls, as the empty one is skipped before mapping. The failed
  // call has nothing to release, hence two unmaps.
  EXPECT_EQ(secondFails.calls, 3);
  EXPECT_EQ(secondFails.unmaps, 2);
  // 1600 bytes are 100 frames of 16, and 100 * 4 = 400.
  EXPECT_EQ(used(0), 400u);
  EXPECT_EQ(used(1), 0u);
  EXPECT_EQ(used(2), 1600u);  // mapping failed: unchanged
  // The header whose mapping failed must not have been processed, so its samples are untouched as
  // well as its size.
  EXPECT_EQ(b, std::vector<uint8_t>(1600, 0x10));
  EXPECT_EQ(used(3), 400u);
  EXPECT_EQ(stream->lastWriteTime.load(), 77u);

  // A failure on the last header is the write's status; a header count beyond the buffer
  // stops at its end.
  FailingMapper firstFails(1);
  KSSTREAM_HEADER h{};
  h.Size = sizeof h;
  h.Data = c.data();
  h.DataUsed = 1600;
  // Three headers are claimed while the length holds one. The walk must end at the length, which
  // the single mapping call confirms below.
  EXPECT_EQ(processHeaders(*stream, reinterpret_cast<uint8_t*>(&h), sizeof h, 3, firstFails),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(h.DataUsed, 1600u);
  EXPECT_EQ(firstFails.calls, 1);
}

// Only the headers and the request length are random. Data always points at a live buffer longer
// than DataUsed, so a bad access comes from the header walk and not from the audio.
TEST_F(Streams, FuzzedStreamHeadersNeverReadPastTheRequest) {
  FILE_OBJECT* pin = open(k71);
  std::vector<uint8_t> audio(480 * 16, 0);
  std::mt19937 random(42);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> request(sizeof(KSSTREAM_HEADER) * (1 + random() % 3));
    for (size_t at = 0; at + sizeof(KSSTREAM_HEADER) <= request.size(); at += sizeof(KSSTREAM_HEADER)) {
      KSSTREAM_HEADER h{};
      // About one header in four gets a Size from 0 to 199. A wrong Size can send the walk into
      // the middle of another record or past the end of the request.
      h.Size = random() % 4 ? sizeof(KSSTREAM_HEADER) : static_cast<ULONG>(random() % 200);
      h.DataUsed = h.FrameExtent = static_cast<ULONG>(random() % audio.size());
      h.Data = audio.data();
      storeRecord(request.data() + at, h);
    }
    // The stated length may be anything from 0 to the whole buffer, so the last header is often
    // cut.
    const ULONG length = static_cast<ULONG>(random() % (request.size() + 1));
    const auto result = ioDeviceControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, request.data(), length,
                                        KernelMode)->wait();
    EXPECT_NE(result.Status, STATUS_PENDING);
  }
}

// ---- Volume and persistence --------------------------------------------------------------

void setVolume(Machine& machine, FILE_OBJECT* file, LONG channel, LONG level, NTSTATUS expected) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                         KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY}, 8, 0}, channel, 0};
  EXPECT_EQ(machine.property(file, &request, sizeof request, &level, 4).Status, expected);
}

// Asks node 8 for its basic support. Answering this is also how the filter fills in its channel
// count and the device's bounds, which the test below reads.
void learnVolume(Machine& machine, FILE_OBJECT* file, uint8_t* out, ULONG size) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                         KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY}, 8, 0}, 0, 0};
  EXPECT_EQ(machine.property(file, &request, sizeof request, out, size).Status, STATUS_SUCCESS);
}

// The caller sees one software range, whatever the hardware offers, while the filter keeps the
// device's own bounds for itself. Both ways a device may lay out its member list are covered, as
// the rewrite has to find the values at different offsets.
TEST(Volume, BasicSupportIsRewrittenToMinus96To0InOneDbSteps) {
  for (VolumeMembers members : {VolumeMembers::PerChannel, VolumeMembers::Uniform}) {
    SCOPED_TRACE(members == VolumeMembers::PerChannel ? "per channel" : "uniform");
    UsbAudioConfig config;
    config.members = members;
    Machine m(testing::kRow3Id, config);
    ASSERT_EQ(m.plug(), STATUS_SUCCESS);
    FILE_OBJECT* f = m.openFilter();
    uint8_t out[96] = {};
    learnVolume(m, f, out, sizeof out);
    EXPECT_EQ(m.filter().volumeChannels.load(), 2u);
    // The device's range is kept as reported: -0x2F0000 is -47 dB and 0x60000 is +6 dB. Index 1 is
    // the second channel.
    EXPECT_EQ(m.filter().deviceBounds[1][0].load(), -0x2F0000);
    EXPECT_EQ(m.filter().deviceBounds[1][1].load(), 0x60000);
    if (members == VolumeMembers::PerChannel) {
      // The 40-byte description and the 16-byte members header end at 56. A stepping entry takes
      // 16 bytes, so 56 + 16 is the second channel's, which shows that the rewrite goes beyond the
      // first.
      const auto step = loadRecord<KSPROPERTY_STEPPING_LONG>(out + 56 + 16);
      EXPECT_EQ(step.SteppingDelta, 0x10000u);
      EXPECT_EQ(step.Bounds.SignedMinimum, -0x600000);
      EXPECT_EQ(step.Bounds.SignedMaximum, 0);
    } else {
      // Here an entry holds bounds alone, 8 bytes, so the second one starts at 56 + 8.
      const auto bounds = loadRecord<KSPROPERTY_BOUNDS_LONG>(out + 56 + 8);
      EXPECT_EQ(bounds.SignedMinimum, -0x600000);
      EXPECT_EQ(bounds.SignedMaximum, 0);
    }
  }
}

TEST(Volume, ASetIsSoftwareVolumeSavedAndRestoredAtTheNextStart) {
  Machine m;
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  EXPECT_EQ(m.filter().core.volume.levels[0].load(), -1310720);  // initial -20 dB
  FILE_OBJECT* f = m.openFilter();
  uint8_t out[96];
  learnVolume(m, f, out, sizeof out);
  setVolume(m, f, 0, -20 * 65536, STATUS_SUCCESS);
  setVolume(m, f, 1, -6 * 65536, STATUS_SUCCESS);
  // Channels count from 0 and the device has two, so channel 2 is refused.
  setVolume(m, f, 2, 0, STATUS_INVALID_DEVICE_REQUEST);
  setVolume(m, f, 0, -200 * 65536, STATUS_SUCCESS);  // clamped to -96 dB
  EXPECT_EQ(m.filter().core.volume.levels[0].load(), -0x600000);
  setVolume(m, f, 0, -20 * 65536, STATUS_SUCCESS);
  // The volume law halves the gain for each 10 dB at the levels tested here: -10 dB gives 0.5 and
  // -20 dB gives 0.25.
  EXPECT_FLOAT_EQ(m.filter().core.volume.gains.left.load(), 0.25f);
  // Attenuation is done in software, so the device has to stay at its maximum of +6 dB. If the
  // level went down as well, it would be applied twice.
  EXPECT_EQ(m.headset->volumeLevels()[0], 0x60000);  // the device stays at its own maximum

  KSNODEPROPERTY_AUDIO_CHANNEL get{{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, 8, 0}, 1, 0};
  LONG level = 0;
  EXPECT_EQ(m.property(f, &get, sizeof get, &level, 4).Status, STATUS_SUCCESS);
  // The answer must be the filter's software level of -6 dB, as the device itself stands at +6 dB.
  EXPECT_EQ(level, -6 * 65536);

  const auto saved = m.sys.registry().value(m.settingsKey(), u"VolumeLevels");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->type, REG_BINARY);
  // The saved value is two 32-bit levels in channel order, -20 dB and -6 dB. The clamped -96 dB
  // set in between was overwritten by the later set.
  const int32_t expected[2] = {-1310720, -393216};
  ASSERT_EQ(saved->data.size(), 8u);
  EXPECT_EQ(std::memcmp(saved->data.data(), expected, 8), 0);

  m.unplug();
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  // Channel 1 is the telling one: -6 dB differs from the initial -20 dB, so it can only come from
  // the saved value.
  EXPECT_EQ(m.filter().core.volume.levels[1].load(), -393216);
  EXPECT_NEAR(m.filter().core.volume.gains.right.load(), quillon::volumeGainFromLevel(-393216), 1e-7);
}

TEST(Volume, InitialVolumeFollowsTheModelAndTheRegistry) {
  struct Case {
    const char* name;
    const char16_t* id;
    std::vector<uint8_t> initial;  // empty: no value
    int32_t level;
    float gain;
  };
  // The stored value is a percentage: 50 gives -10 dB and a gain of 0.5. One byte is enough, but a
  // value above 100 or longer than four bytes is ignored and the -20 dB default stands. A model
  // without a volume node runs at full gain.
  const Case cases[] = {
      {"no volume node", u"USB\\VID_6F3D&PID_5E04", {50, 0, 0, 0}, 0, 1.0f},
      {"volume node, nothing stored", testing::kRow3Id, {}, -1310720, 0.25f},
      {"50 percent", testing::kRow3Id, {50, 0, 0, 0}, -655360, 0.5f},
      {"one byte", testing::kRow3Id, {50}, -655360, 0.5f},
      {"101 is ignored", testing::kRow3Id, {101, 0, 0, 0}, -1310720, 0.25f},
      {"too long", testing::kRow3Id, {50, 0, 0, 0, 0}, -1310720, 0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(c.id);
    // The value has to be in the registry before the device is plugged in, as the initial level is
    // taken at start.
    if (!c.initial.empty())
      m.sys.registry().setValue(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" +
                                    std::u16string(testing::kInstance) + u"\\Device Parameters\\Settings",
                                u"InitialVolumeLevel", REG_DWORD, c.initial);
    ASSERT_EQ(m.plug(), STATUS_SUCCESS);
    EXPECT_EQ(m.filter().core.volume.levels[0].load(), c.level);
    EXPECT_FLOAT_EQ(m.filter().core.volume.gains.left.load(), c.gain);
  }
}

// ---- Faults ------------------------------------------------------------------------------

// Runs an open, a write, a position read and a close with the k-th call of one fault kind
// failing, for every k until the run completes without the fault firing.
TEST(StreamFaults, EveryMissingMemoryAndFailedMappingIsAnswered) {
  for (Fault kind : {Fault::Pool, Fault::MdlAllocate, Fault::MdlLock, Fault::MdlMap, Fault::Irp}) {
    uint64_t firedRounds = 0;
    // Each round fails a later call, so each step that can fail gets its turn. The bound of 40
    // only stops the loop should a fault keep firing.
    for (uint64_t k = 1; k < 40; ++k) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " call " << k);
      // A new machine for each round keeps a failure from leaving state that would affect the
      // next.
      Machine m;
      ASSERT_EQ(m.plug(), STATUS_SUCCESS);
      FILE_OBJECT* filter = m.openFilter();
      // Armed after the filter is opened, so calls are counted from the pin open and the start of
      // the device is not part of the test.
      m.sys.faults().failNth(kind, k);
      FILE_OBJECT* pin = nullptr;
      const NTSTATUS opened = m.openPin(filter, pinCreateName(kUsbRenderPin, k71, true), &pin);
      if (pin) {
        std::vector<uint8_t> audio(480 * 16, 1);
        KSSTREAM_HEADER header;
        const NTSTATUS wrote = m.write(pin, audio, &header).Status;
        // Whether or not the write succeeded, the caller's size must come back whole; the status
        // is printed only to help with a failure.
        EXPECT_EQ(header.DataUsed, audio.size()) << std::hex << wrote;
        KSPROPERTY position{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
        KSAUDIO_POSITION at{};
        m.property(pin, &position, sizeof position, &at, sizeof at);
        // Two headers need an array for their sizes.
        KSSTREAM_HEADER two[2] = {};
        for (auto& h : two) h = {sizeof(KSSTREAM_HEADER), 0, {}, 0, 1600, 1600, audio.data(), 0, 0};
        ioDeviceControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, two, sizeof two, KernelMode)->wait();
        // With a failed size array, mapping or request, both headers must still show their 1600
        // bytes.
        EXPECT_EQ(two[0].DataUsed + two[1].DataUsed, 3200u);
        ULONG begin = KSRESET_BEGIN;
        const NTSTATUS reset =
            ioDeviceControl(pin, IOCTL_KS_RESET_STATE, &begin, 4, nullptr, 0, KernelMode)->wait().Status;
        EXPECT_TRUE(reset == STATUS_SUCCESS || reset == STATUS_UNSUCCESSFUL) << std::hex << reset;
        std::vector<uint8_t> format(104);
        storeRecord(format.data(), KSDATAFORMAT{104, 0, 12, 0, KSDATAFORMAT_TYPE_AUDIO,
                                                KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX});
        storeRecord(format.data() + 64, pcmFormat(48000, 6, 16, 0x3F));
        const std::vector<uint8_t> before = format;
        KSPROPERTY change{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
        m.property(pin, &change, sizeof change, format.data(), 104);
        // This holds on the failing paths too: either the saved bytes are put back or the format
        // was not rewritten at all.
        EXPECT_EQ(format, before);
      } else {
        // If no pin came back, lack of resources is the only accepted reason.
        EXPECT_TRUE(opened == STATUS_INSUFFICIENT_RESOURCES) << std::hex << opened;
      }
      const bool fired = m.sys.faults().failed(kind) > 0;
      m.sys.faults().reset();
      // When k is beyond the number of such calls in the run, nothing fires and the whole path has
      // just completed normally, so this kind is done.
      if (!fired) break;
      ++firedRounds;
    }
    // Every kind has at least one branch in this path (the Irp kind: forwarded properties).
    EXPECT_GE(firedRounds, 1u) << "kind " << static_cast<int>(kind);
    std::printf("fault kind %d: %llu failing calls answered\n", static_cast<int>(kind),
                static_cast<unsigned long long>(firedRounds));
  }
}

}  // namespace
}  // namespace sonavex
