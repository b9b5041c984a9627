// The co-installer as Setup calls it, on the simulated machine: the filter driver over a
// headset whose data ranges reach 96 kHz and 24 bits, and the audio engine above it.
#include "coinstaller/coinstaller.h"

#include <gtest/gtest.h>

#include <memory>

#include "devicelib/audio_test_machine.h"

namespace quillon {
namespace {

using namespace win32;
using testing::AudioMachine;

// The upper ends, 96000 and 24, are the rate and width that the finish-install test expects to
// find on the render endpoint afterwards.
winsim::UsbAudioConfig wideHeadset() {
  winsim::UsbAudioConfig usb;
  usb.ranges = {winsim::UsbDataRange{8000, 96000, 16, 24, 2}};
  return usb;
}

// What Setup hands the co-installer: the device information of the headset's audio device.
class SetupCall {
 public:
  // Takes the first present KSCATEGORY_AUDIO interface and keeps the device information behind it
  // in info_. The machine must already be plugged in, so tests build this after start().
  explicit SetupCall(Win32Api& api) : api_(api) {
    set_ = api.SetupDiGetClassDevsW(&KSCATEGORY_AUDIO, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    info_.cbSize = sizeof info_;
    EXPECT_TRUE(api.SetupDiEnumDeviceInterfaces(set_, nullptr, &KSCATEGORY_AUDIO, 0, &data));
    DWORD needed = 0;
    // With no buffer this call can only report the size needed, so its result is not checked; the
    // second call below does the real query.
    api.SetupDiGetDeviceInterfaceDetailW(set_, &data, nullptr, 0, &needed, nullptr);
    std::vector<uint8_t> block(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
    // SetupAPI wants the size of the fixed structure here, not that of the whole block with the
    // path behind it.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    EXPECT_TRUE(api.SetupDiGetDeviceInterfaceDetailW(set_, &data, detail, needed, nullptr, &info_));
  }
  // The set has to live as long as the calls, because info_ describes an element of it.
  ~SetupCall() { api_.SetupDiDestroyDeviceInfoList(set_); }
  DWORD operator()(DI_FUNCTION function, COINSTALLER_CONTEXT_DATA* context) {
    return QuillonAudioCoinstaller(function, set_, &info_, context);
  }

 private:
  Win32Api& api_;
  HDEVINFO set_ = nullptr;
  SP_DEVINFO_DATA info_{};
};

class CoinstallerTest : public ::testing::Test {
 protected:
  // Uses machine unconditionally, so every test must have called start(). A COM count above 1
  // would mean that the co-installer did not balance its own initialization.
  void TearDown() override {
    machine->engine.settle();
    EXPECT_EQ(machine->desktop.leaks(), "");
    EXPECT_EQ(Win32Platform::comInitCount(), 1);  // the machine's own
  }
  void start(winsim::AudioEngineConfig config = {}, winsim::UsbAudioConfig usb = wideHeadset()) {
    machine = std::make_unique<AudioMachine>(config, std::move(usb));
    machine->plug();
  }
  std::unique_ptr<AudioMachine> machine;
};

TEST_F(CoinstallerTest, FinishInstallMakesTheRenderEndpointSevenOne) {
  start();
  SetupCall setup(machine->desktop);
  const std::u16string render = machine->renderId();
  const auto before = machine->engine.deviceFormat(render);

  // Another install function succeeds without touching the context, which may then be null.
  EXPECT_EQ(setup(DIF_INSTALLDEVICE, nullptr), 0u);
  // With PostProcessing 0 the co-installer only asks to be called again, and the channel count
  // must still be the old one. The work happens in the second call, with PostProcessing 1.
  COINSTALLER_CONTEXT_DATA context{0, 0, nullptr};
  EXPECT_EQ(setup(DIF_NEWDEVICEWIZARD_FINISHINSTALL, &context), ERROR_DI_POSTPROCESSING_REQUIRED);
  EXPECT_EQ(machine->engine.deviceFormat(render).Format.nChannels, before.Format.nChannels);

  context.PostProcessing = 1;
  EXPECT_EQ(setup(DIF_NEWDEVICEWIZARD_FINISHINSTALL, &context), 0u);
  const auto f = machine->engine.deviceFormat(render);
  EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(f.Format.nChannels, 8);
  // 0x63F has bits 0 to 5 and bits 9 and 10 set: 6 + 2 = 8 speakers, matching nChannels.
  EXPECT_EQ(f.dwChannelMask, 0x63Fu);
  EXPECT_EQ(f.Format.wBitsPerSample, 24);
  EXPECT_EQ(f.Format.nSamplesPerSec, 96000u);
  EXPECT_EQ(f.Samples.wValidBitsPerSample, 24);
  // Eight channels of 3 bytes each make a 24-byte frame; the match with the 24 bits per sample is
  // a coincidence.
  EXPECT_EQ(f.Format.nBlockAlign, 24);
  EXPECT_EQ(machine->engine.speakerConfig(render), DSSPEAKER_7POINT1_SURROUND);
  EXPECT_EQ(machine->engine.propertyValue(render, 3), 0x63Fu);
  EXPECT_EQ(machine->engine.propertyValue(render, 6), 0x63Fu);
  EXPECT_EQ(machine->kernel.filter().core.settings.speakerMask.load(), 0x63Fu);
  // The first attempt succeeded, so the retry loop never waited.
  EXPECT_EQ(machine->desktop.sleeps(), 0);

  // A 7.1 stream in that format reaches the headset as stereo at 96 kHz and 24 bits.
  ASSERT_EQ(machine->engine.playOnRender(render, 96), STATUS_SUCCESS);
  const auto pin = machine->kernel.headset->pins().back();
  EXPECT_EQ(pin.format.Format.nChannels, 2);
  EXPECT_EQ(pin.format.Format.nSamplesPerSec, 96000u);
  EXPECT_EQ(pin.format.Format.wBitsPerSample, 24);
}

// What the driver's formats record allows: ranges never seen keep the endpoint's own width
// and rate; ranges that cannot be used (maximum rate below the raised minimum) set nothing.
TEST_F(CoinstallerTest, TheFormatsRecordDecides) {
  struct Case {
    const char* name;
    winsim::UsbDataRange range;
    bool askDataRanges;
    WORD channels, bits;
    DWORD rate, speakerConfig;
  } cases[] = {
      {"RangesSeen", {8000, 96000, 16, 24, 2}, true, 8, 24, 96000, DSSPEAKER_7POINT1_SURROUND},
      {"RangesNotYetSeen", {8000, 96000, 16, 24, 2}, false, 8, 16, 48000, DSSPEAKER_7POINT1_SURROUND},
      {"RangesUnusable", {8000, 32000, 16, 16, 2}, true, 2, 16, 48000, DSSPEAKER_STEREO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // start() builds the new machine before its assignment drops the old one; the reset keeps two
    // from existing at once.
    machine.reset();
    winsim::AudioEngineConfig config;
    config.askDataRanges = c.askDataRanges;
    winsim::UsbAudioConfig usb;
    usb.ranges = {c.range};
    start(config, usb);
    SetupCall setup(machine->desktop);
    // A null context goes straight to the work, unlike one with PostProcessing 0. Unusable ranges
    // also return 0: the endpoint stays at stereo, 16 bits and 48000 Hz without this counting as a
    // failure.
    EXPECT_EQ(setup(DIF_NEWDEVICEWIZARD_FINISHINSTALL, nullptr), 0u);
    const std::u16string render = machine->renderId();
    const auto f = machine->engine.deviceFormat(render);
    EXPECT_EQ(f.Format.nChannels, c.channels);
    EXPECT_EQ(f.Format.wBitsPerSample, c.bits);
    EXPECT_EQ(f.Format.nSamplesPerSec, c.rate);
    if (c.channels == 8) {
      EXPECT_EQ(f.dwChannelMask, 0x63Fu);
    }
    EXPECT_EQ(machine->engine.speakerConfig(render), c.speakerConfig);
  }
}

TEST_F(CoinstallerTest, RetriesUntilTheEndpointIsKnown) {
  struct Case {
    const char* name;
    int publishAfter;  // sleeps; 0: never
    DWORD result;
    int sleeps;
  } cases[] = {{"PublishedAfterThreeWaits", 3, 0, 3}, {"NeverPublished", 0, ERROR_NOT_FOUND, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.reset();
    winsim::AudioEngineConfig config;
    config.publishEndpoints = false;
    start(config);
    // Publishing during the third wait lets the next attempt succeed, hence result 0 after 3
    // sleeps. The other case runs through all 60 waits and ends with ERROR_NOT_FOUND.
    machine->desktop.onSleep([&, after = c.publishAfter](int n) {
      if (n == after) machine->engine.publishEndpoints();
    });
    SetupCall setup(machine->desktop);
    EXPECT_EQ(setup(DIF_NEWDEVICEWIZARD_FINISHINSTALL, nullptr), c.result);
    EXPECT_EQ(machine->desktop.sleeps(), c.sleeps);
    machine->desktop.onSleep(nullptr);
  }
}

TEST_F(CoinstallerTest, OtherFailuresRetryAndReportTheirOwnCode) {
  start();
  SetupCall setup(machine->desktop);
  // Sixty faults cover the whole loop, one per attempt with a wait after each. A format that
  // cannot be set is retried just like a missing endpoint, but reported under a different code.
  machine->desktop.failNext(winsim::UserFault::SetDeviceFormat, 60);
  EXPECT_EQ(setup(DIF_NEWDEVICEWIZARD_FINISHINSTALL, nullptr), ERROR_UNKNOWN_EXCEPTION);
  EXPECT_EQ(machine->desktop.sleeps(), 60);
  // This failure keeps a code of its own instead of becoming ERROR_UNKNOWN_EXCEPTION.
  machine->desktop.failNext(winsim::UserFault::GetVersion);
  EXPECT_EQ(setup(DIF_NEWDEVICEWIZARD_FINISHINSTALL, nullptr), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
}  // namespace quillon
