// The headset's life on the simulated machine, on both endpoint back ends: Setup runs the
// co-installer, an AudioDevice binds the endpoints, volume travels to the filter and survives a
// restart of the device, changes made elsewhere reach the handler, the microphone check plays
// the microphone into the headset, and unplugging (Core Audio) or a session switch (mixer)
// does what each back end promises.
#include <gtest/gtest.h>

#include "coinstaller/coinstaller.h"
#include "devicelib/audio_test_machine.h"

namespace quillon {
namespace {

using namespace win32;
using testing::AudioMachine;
using testing::Heard;
using testing::RecordingHandler;

struct BackEnd {
  const char* name;
  DWORD major;
};

class InstallStory : public ::testing::TestWithParam<BackEnd> {
 protected:
  static winsim::UsbAudioConfig wideHeadset() {
    winsim::UsbAudioConfig usb;
    usb.ranges = {winsim::UsbDataRange{8000, 96000, 16, 24, 2}};
    return usb;
  }
  bool coreAudio() const { return GetParam().major >= 6; }
  bool bothActive() {
    return machine.desktop.pumpUntil([&] {
      return device->GetEndpointState(EndpointRender) == EndpointStateActive &&
             device->GetEndpointState(EndpointCapture) == EndpointStateActive;
    });
  }
  bool samplesFlow() {
    const uint64_t before = machine.engine.monitoredFrames();
    return machine.desktop.pumpUntil([&] { return machine.engine.monitoredFrames() > before + 960; });
  }
  // Setup's call for the headset's audio device.
  DWORD runCoinstaller(COINSTALLER_CONTEXT_DATA* context) {
    HDEVINFO set = machine.desktop.SetupDiGetClassDevsW(&KSCATEGORY_AUDIO, nullptr, nullptr,
                                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(machine.desktop.SetupDiEnumDeviceInterfaces(set, nullptr, &KSCATEGORY_AUDIO, 0, &data));
    machine.desktop.SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, nullptr, &info);
    const DWORD result = QuillonAudioCoinstaller(DIF_NEWDEVICEWIZARD_FINISHINSTALL, set, &info, context);
    machine.desktop.SetupDiDestroyDeviceInfoList(set);
    return result;
  }

  AudioMachine machine{{}, wideHeadset()};
  RecordingHandler handler;
  AudioDevice* device = nullptr;
};

TEST_P(InstallStory, PlugInstallBindPlayMonitorAndLeave) {
  machine.desktop.setVersion(GetParam().major, 0);
  machine.plug();
  const std::u16string render = machine.renderId();

  // Setup: first without post-processing, then with it.
  COINSTALLER_CONTEXT_DATA context{0, 0, nullptr};
  EXPECT_EQ(runCoinstaller(&context), ERROR_DI_POSTPROCESSING_REQUIRED);
  context.PostProcessing = 1;
  EXPECT_EQ(runCoinstaller(&context), 0u);
  EXPECT_EQ(machine.engine.speakerConfig(render), DSSPEAKER_7POINT1_SURROUND);
  const WAVEFORMATEXTENSIBLE format = machine.engine.deviceFormat(render);
  if (coreAudio()) {
    EXPECT_EQ(format.Format.nChannels, 8);
    EXPECT_EQ(format.dwChannelMask, 0x63Fu);
    EXPECT_EQ(format.Format.wBitsPerSample, 24);
    EXPECT_EQ(format.Format.nSamplesPerSec, 96000u);
  } else {
    EXPECT_EQ(format.Format.nChannels, 2);  // only DirectSound learns the layout
  }

  // The panel binds the headset.
  device = AudioDevice::Create(&handler, machine.audioPath.c_str(), machine.audioPath.c_str());
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->Initialize());
  ASSERT_TRUE(bothActive());
  EXPECT_EQ(handler.count({Heard::State, EndpointRender, EndpointStateActive}), 1u);
  EXPECT_EQ(handler.count({Heard::State, EndpointCapture, EndpointStateActive}), 1u);

  // Volume reaches the filter as a volume property and survives a restart of the device.
  ASSERT_TRUE(device->SetVolume(EndpointRender, 50));
  EXPECT_EQ(machine.kernel.filter().core.volume.levels[0].load(), -48 * 65536);
  machine.unplug();
  machine.plug();
  if (!coreAudio()) machine.desktop.changeSession(WTS_CONSOLE_CONNECT);  // the mixer rebinds here
  machine.desktop.pumpMessages();
  ASSERT_TRUE(bothActive());
  EXPECT_EQ(machine.kernel.filter().core.volume.levels[0].load(), -48 * 65536);
  EXPECT_EQ(device->GetVolume(EndpointRender), 50u);

  // A change made elsewhere reaches the handler with its flags.
  machine.desktop.pumpMessages();
  machine.engine.settle();
  handler.clear();
  machine.engine.setVolumeElsewhere(render, 0.25f);
  machine.engine.settle();
  ASSERT_TRUE(machine.desktop.pumpUntil([&] { return !handler.all().empty(); }));
  EXPECT_EQ(handler.all(), (std::vector<Heard>{{Heard::Volume, EndpointRender, 1}}));

  // The microphone check plays the microphone into the headset.
  EXPECT_EQ(machine.engine.openStreams(), 0u);
  device->EnableAudioInputFeedback(1);
  EXPECT_EQ(machine.engine.openStreams(), 1u);
  EXPECT_TRUE(samplesFlow());

  handler.clear();
  if (coreAudio()) {
    // Unplugging reports both endpoints absent and stops monitoring.
    machine.unplug();
    ASSERT_TRUE(machine.desktop.pumpUntil([&] {
      return device->GetEndpointState(EndpointRender) == EndpointStateAbsent &&
             device->GetEndpointState(EndpointCapture) == EndpointStateAbsent;
    }));
    EXPECT_EQ(machine.engine.openStreams(), 0u);
  } else {
    // A session switch rebinds the lines: absent, then active, and monitoring starts again.
    machine.desktop.changeSession(WTS_SESSION_LOCK);
    machine.desktop.pumpMessages();
    EXPECT_EQ(handler.all(), std::vector<Heard>{});
    machine.desktop.changeSession(WTS_REMOTE_CONNECT);
    machine.desktop.pumpMessages();
    EXPECT_EQ(handler.count({Heard::State, EndpointRender, EndpointStateAbsent}), 1u);
    EXPECT_EQ(handler.count({Heard::State, EndpointRender, EndpointStateActive}), 1u);
    EXPECT_EQ(machine.engine.openStreams(), 1u);
    EXPECT_TRUE(samplesFlow());
  }

  AudioDevice::Destroy(device);
  machine.engine.settle();
  EXPECT_EQ(machine.engine.openStreams(), 0u);
  EXPECT_EQ(machine.desktop.leaks(), "");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, InstallStory,
                         ::testing::Values(BackEnd{"CoreAudio", 10}, BackEnd{"WaveMixer", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
