// AudioDevice on the simulated machine: the filter driver on a simulated USB headset, the
// simulated desktop and audio engine above it, and the Core Audio back end binding the
// headset's endpoints by its audio interface path.
#include "devicelib/audio_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "devicelib/audio_input_feedback.h"
#include "devicelib/audio_test_machine.h"

namespace quillon {
namespace {

using namespace win32;
using winsim::UserFault;
using testing::AudioMachine;
using testing::Heard;
using testing::RecordingHandler;

// The usual course of a test is plug(), bind(), then pumpUntilStates(). The machine is declared
// first and so outlives the handler, and TearDown destroys the device while both still exist.
class AudioDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The device goes first, because the checks below count what it leaves behind: registered
    // notification clients, volume callbacks and desktop objects.
    AudioDevice::Destroy(device);
    device = nullptr;
    // Work still queued in the engine and messages still waiting on the desktop are finished
    // before counting, or they would show up as leaks.
    machine.engine.settle();
    machine.desktop.pumpMessages();
    EXPECT_EQ(machine.engine.notificationClients(), 0u);
    EXPECT_EQ(machine.engine.volumeCallbacks(), 0u);
    EXPECT_EQ(machine.desktop.leaks(), "");
  }
  // Creates and initialises an AudioDevice on the headset's one audio path for both types.
  void bind() {
    device = AudioDevice::Create(&handler, machine.audioPath.c_str(), machine.audioPath.c_str());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->Initialize());
  }
  bool pumpUntilStates(EndpointState render, EndpointState capture) {
    // Endpoint changes reach the device through posted messages, so the desktop has to be pumped
    // while waiting. Both states must hold in the same check.
    return machine.desktop.pumpUntil([&] {
      return device->GetEndpointState(EndpointRender) == render &&
             device->GetEndpointState(EndpointCapture) == capture;
    });
  }

  AudioMachine machine;
  RecordingHandler handler;
  AudioDevice* device = nullptr;
};

TEST(AudioDeviceTables, ChannelCountsAndSpeakerTable) {
  // The count is the number of set bits: 0x63F is 0110 0011 1111 in binary, with two bits in the
  // middle digit group's neighbours and six below, 8 in all.
  const std::pair<DWORD, DWORD> counts[] = {{0x63F, 8}, {0x3, 2}, {0, 0}, {0xFFFFFFFF, 32}};
  for (auto [mask, n] : counts) EXPECT_EQ(AudioDevice::GetMaskChannelsCount(mask), n) << mask;

  struct Row {
    DWORD mask, config;
  };
  // Mask to configuration: the first row wins (0x3 is stereo); unknown masks give 0.
  const Row toConfig[] = {{0x4, DSSPEAKER_MONO},       {0x3, DSSPEAKER_STEREO},
                          {0x33, DSSPEAKER_QUAD},      {0x107, DSSPEAKER_SURROUND},
                          {0x3F, DSSPEAKER_5POINT1},   {0x60F, DSSPEAKER_5POINT1_SURROUND},
                          {0xFF, DSSPEAKER_7POINT1},   {0x63F, DSSPEAKER_7POINT1_SURROUND},
                          {0x7, 0}};
  for (const Row& r : toConfig) EXPECT_EQ(AudioDevice::SpeakerConfigOfMask(r.mask), r.config) << r.mask;
  // Configuration to mask: headphone gives 0x3; a combined value is in no row.
  const Row toMask[] = {{0x3, DSSPEAKER_HEADPHONE}, {0x3, DSSPEAKER_STEREO}, {0x63F, DSSPEAKER_7POINT1_SURROUND},
                        {0, 0x00050004}, {0, 10}};
  // The two directions are not inverses: headphone gives 0x3, and 0x3 gives stereo. The whole
  // value is matched, so 0x00050004 gives 0 although its low word is 4, the value of stereo.
  for (const Row& r : toMask) EXPECT_EQ(AudioDevice::MaskOfSpeakerConfig(r.config), r.mask) << r.config;
}

TEST_F(AudioDeviceTest, BindsBothEndpointsAndFollowsUnplugAndReplug) {
  machine.plug();
  bind();
  ASSERT_TRUE(pumpUntilStates(EndpointStateActive, EndpointStateActive));
  EXPECT_TRUE(device->IsInitialized());
  EXPECT_EQ(device->GetWaveDeviceId(EndpointRender), 1);  // after the onboard device
  EXPECT_EQ(device->GetWaveDeviceId(EndpointCapture), 1);
  EXPECT_EQ(device->GetChannelCount(EndpointRender), 2u);

  // A volume set travels to the filter as a volume property and is stored there.
  ASSERT_TRUE(device->SetVolume(EndpointRender, 50));
  // The filter holds levels in steps of 1/65536 dB, so 50 percent is stored as -48 dB, or
  // -3145728, and both channels get the same level.
  EXPECT_EQ(machine.kernel.filter().core.volume.levels[0].load(), -48 * 65536);
  EXPECT_EQ(machine.kernel.filter().core.volume.levels[1].load(), -48 * 65536);
  EXPECT_EQ(device->GetVolume(EndpointRender), 50u);
  ASSERT_TRUE(device->SetMute(EndpointRender, 1));
  // The volume was checked in the filter's own store; the mute is read from the headset, which
  // shows that it went on to the device.
  EXPECT_EQ(machine.kernel.headset->muteStates(), (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(device->GetMute(EndpointRender));
  ASSERT_TRUE(device->SetMute(EndpointRender, 0));

  // Forgets the reports made so far, so the counts below cover the unplugging alone.
  handler.clear();
  machine.unplug();
  ASSERT_TRUE(pumpUntilStates(EndpointStateAbsent, EndpointStateAbsent));
  EXPECT_EQ(handler.count({Heard::State, EndpointRender, EndpointStateAbsent}), 1u);
  EXPECT_EQ(handler.count({Heard::State, EndpointCapture, EndpointStateAbsent}), 1u);
  // An unbound type answers with 0 for the volume and -1 for the id, not with the last values it
  // had.
  EXPECT_EQ(device->GetVolume(EndpointRender), 0u);
  EXPECT_EQ(device->GetWaveDeviceId(EndpointRender), -1);

  // The restarted device keeps the volume the filter stored.
  machine.plug();
  // There is no second Initialize: the same object binds the endpoints again when they arrive.
  ASSERT_TRUE(pumpUntilStates(EndpointStateActive, EndpointStateActive));
  EXPECT_EQ(device->GetVolume(EndpointRender), 50u);
}

TEST_F(AudioDeviceTest, ChangesMadeElsewhereReachTheHandlerOnce) {
  machine.plug();
  bind();
  ASSERT_TRUE(pumpUntilStates(EndpointStateActive, EndpointStateActive));
  const std::u16string render = machine.renderId();

  struct Case {
    const char* name;
    std::function<void()> change;
    DWORD flags;
  } cases[] = {
      {"volume", [&] { machine.engine.setVolumeElsewhere(render, 0.25f); }, 1},
      {"mute", [&] { machine.engine.setMuteElsewhere(render, true); }, 2},
      {"both", [&] { machine.engine.setVolumeAndMuteElsewhere(render, 0.75f, false); }, 3},
  };
  // The cases build on each other. After the first two the endpoint stands at 0.25 and muted, so
  // 0.75 with the mute off changes both and gives the flags 1 | 2 = 3.
  for (const Case& c : cases) {
    handler.clear();
    c.change();
    machine.engine.settle();
    // The whole list is compared, so a second report of the same change would fail as surely as a
    // missing one.
    EXPECT_EQ(handler.all(), (std::vector<Heard>{{Heard::Volume, EndpointRender, c.flags}})) << c.name;
  }

  // The library's own changes are not echoed.
  handler.clear();
  // Render must be unmuted here, as the third case left it: on a muted endpoint SetVolume would
  // also un-mute and report that.
  ASSERT_TRUE(device->SetVolume(EndpointRender, 30));
  ASSERT_TRUE(device->SetMute(EndpointCapture, 1));
  machine.engine.settle();
  EXPECT_EQ(handler.all(), std::vector<Heard>{});

  machine.engine.changeDefaultDevice();
  machine.engine.settle();
  // OnDeviceChanged has no arguments, so the render type and the 0 are just what the recorder
  // fills in.
  EXPECT_EQ(handler.all(), (std::vector<Heard>{{Heard::DeviceChanged, EndpointRender, 0}}));
}

TEST_F(AudioDeviceTest, SettingTheVolumeUnmutesOnlyTheRenderEndpoint) {
  machine.plug();
  bind();
  ASSERT_TRUE(pumpUntilStates(EndpointStateActive, EndpointStateActive));
  ASSERT_TRUE(device->SetMute(EndpointRender, 1));
  ASSERT_TRUE(device->SetMute(EndpointCapture, 1));
  // Lets whatever the two mutes set off finish before the log is cleared, so that it cannot be
  // taken for a result of SetVolume.
  machine.engine.settle();
  handler.clear();

  ASSERT_TRUE(device->SetVolume(EndpointRender, 50));
  ASSERT_TRUE(device->SetVolume(EndpointCapture, 50));
  machine.engine.settle();
  // The flags are 2, mute without volume: the caller asked for the new volume and gets no echo of
  // it, but the un-mute is a side effect it has to hear about. Capture stays muted and reports
  // nothing.
  EXPECT_EQ(handler.all(), (std::vector<Heard>{{Heard::Volume, EndpointRender, 2}}));
  EXPECT_FALSE(device->GetMute(EndpointRender));
  EXPECT_TRUE(device->GetMute(EndpointCapture));
  EXPECT_EQ(device->GetVolume(EndpointCapture), 50u);
}

TEST_F(AudioDeviceTest, SpeakerConfigurationReachesEndpointAndDriver) {
  machine.plug();
  bind();
  ASSERT_TRUE(pumpUntilStates(EndpointStateActive, EndpointStateActive));
  const std::u16string render = machine.renderId();

  // A value that is no expected answer, so the check below proves that the call wrote the mask.
  DWORD mask = 0xDEAD;
  ASSERT_EQ(device->GetSpeakerConfig(EndpointRender, &mask), S_OK);
  EXPECT_EQ(mask, 0x3u);  // plain two-channel PCM

  // The zeros for sample width and rate mean keep the present ones. One call has to reach the
  // device format, two endpoint properties, DirectSound's configuration and the filter, and each
  // is checked below.
  ASSERT_EQ(device->SetSpeakerConfig(EndpointRender, 0x63F, 8, 0, 0), S_OK);
  const WAVEFORMATEXTENSIBLE f = machine.engine.deviceFormat(render);
  EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(f.Format.nChannels, 8);
  EXPECT_EQ(f.Format.nSamplesPerSec, 48000u);  // kept
  EXPECT_EQ(f.Format.wBitsPerSample, 16);      // kept
  // One frame is 8 channels of 16 bits: 8 * 16 / 8 = 16 bytes.
  EXPECT_EQ(f.Format.nBlockAlign, 16);
  EXPECT_EQ(f.dwChannelMask, 0x63Fu);
  EXPECT_EQ(machine.engine.propertyValue(render, 3), 0x63Fu);
  EXPECT_EQ(machine.engine.propertyValue(render, 6), 0x63Fu);
  EXPECT_EQ(machine.engine.speakerConfig(render), DSSPEAKER_7POINT1_SURROUND);
  EXPECT_EQ(machine.kernel.filter().core.settings.speakerMask.load(), 0x63Fu);
  ASSERT_EQ(device->GetSpeakerConfig(EndpointRender, &mask), S_OK);
  EXPECT_EQ(mask, 0x63Fu);

  // A stream in the new device format reaches the device as stereo.
  ASSERT_EQ(machine.engine.playOnRender(render, 480), STATUS_SUCCESS);
  const auto pins = machine.kernel.headset->pins();
  ASSERT_FALSE(pins.empty());
  EXPECT_EQ(pins.back().format.Format.nChannels, 2);
  // 480 frames of two 16-bit channels make 480 * 4 = 1920 bytes; in the eight-channel format they
  // would be 7680.
  EXPECT_EQ(pins.back().received.size(), 480u * 4);

  // Mask 0x7 has no row in the speaker table and gives configuration 0. The refusal does not fail
  // the call, and DirectSound keeps the 7.1 surround setting made earlier.
  EXPECT_EQ(device->SetSpeakerConfig(EndpointRender, 0x7, 3, 0, 0), S_OK);  // DirectSound refuses
  EXPECT_EQ(machine.engine.speakerConfig(render), DSSPEAKER_7POINT1_SURROUND);
}

// Does without the fixture because the form factor has to be given when the machine is built. It
// therefore destroys the device and checks for leaks itself.
TEST(AudioDeviceBinding, HeadphonesFormFactorIsNotBoundAsRender) {
  winsim::AudioEngineConfig config;
  config.renderFormFactor = Headphones;
  AudioMachine machine(config);
  machine.plug();
  RecordingHandler handler;
  AudioDevice* device = AudioDevice::Create(&handler, machine.audioPath.c_str(), machine.audioPath.c_str());
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->Initialize());
  // Pumps once instead of waiting for a state: Unknown is also the state before anything is bound,
  // so a wait for it would end at once and prove nothing.
  machine.desktop.pumpMessages();
  EXPECT_EQ(device->GetEndpointState(EndpointRender), EndpointStateUnknown);
  EXPECT_EQ(device->GetEndpointState(EndpointCapture), EndpointStateActive);
  AudioDevice::Destroy(device);
  // Destroy reports Absent even for a type that was never bound.
  EXPECT_EQ(handler.count({Heard::State, EndpointRender, EndpointStateAbsent}), 1u);
  EXPECT_EQ(machine.desktop.leaks(), "");
}

TEST(AudioDeviceBinding, CreateNeedsTheVersion) {
  AudioMachine machine;
  machine.desktop.failNext(UserFault::GetVersion);
  // Create asks for the Windows version to choose a back end and gives null when it cannot read
  // it, before the paths matter.
  EXPECT_EQ(AudioDevice::Create(nullptr, u"x", u"x"), nullptr);
  AudioDevice::Destroy(nullptr);
}

TEST_F(AudioDeviceTest, FailedPostsLeakNothing) {
  machine.plug();
  bind();
  ASSERT_TRUE(pumpUntilStates(EndpointStateActive, EndpointStateActive));
  machine.unplug();
  ASSERT_TRUE(pumpUntilStates(EndpointStateAbsent, EndpointStateAbsent));
  // Notifications posted while the window is gone are dropped with their id copies.
  machine.desktop.failNext(UserFault::PostMessage, 2);
  // The failure is armed after the unplugging has been handled, so it falls on the posts of this
  // arrival. The endpoints must still become Active, and TearDown makes the leak check.
  machine.plug();
  machine.desktop.pumpMessages();
  ASSERT_TRUE(pumpUntilStates(EndpointStateActive, EndpointStateActive));
}

// The handler asks for the volume from inside the volume callback while the GUI thread tears
// the device down: neither side may wait for the other.
TEST_F(AudioDeviceTest, HandlerMayCallBackWhileTheDeviceIsTornDown) {
  machine.plug();
  bind();
  ASSERT_TRUE(pumpUntilStates(EndpointStateActive, EndpointStateActive));
  std::atomic<int> calls{0};
  // This runs inside the engine's callback, on a thread other than the test's, hence the atomic
  // counter. The device object stays valid throughout, since Destroy waits until TearDown.
  handler.onVolume = [&](EndpointType type) {
    device->GetVolume(type);
    ++calls;
  };
  std::atomic<bool> stop{false};
  const std::u16string render = machine.renderId();
  std::thread elsewhere([&] {
    for (int i = 0; !stop; ++i) {
      // The level steps from 0.00 to 0.99 and starts over, so it differs from the one before and
      // keeps callbacks coming.
      machine.engine.setVolumeElsewhere(render, (i % 100) / 100.0f);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < 20; ++i) {
    device->SetVolume(EndpointRender, static_cast<DWORD>(i * 5));
    machine.desktop.pumpMessages();
  }
  // Makes sure that the handler has called back at least once; without this the test could pass
  // with no callback ever run.
  EXPECT_TRUE(machine.desktop.pumpUntil([&] { return calls.load() > 0; }));
  // The other thread is still changing the volume here, which is the point of the test. Stopping
  // it first would remove the overlap between callback and teardown.
  device->Uninitialize();
  stop = true;
  elsewhere.join();
  EXPECT_EQ(machine.engine.volumeCallbacks(), 0u);
  // The lambda refers to locals of this test, and TearDown still uses the handler after they are
  // gone.
  handler.onVolume = nullptr;
}

// Monitoring runs exactly while both endpoints are Active and it is switched on.
TEST_F(AudioDeviceTest, MonitoringFollowsTheEndpointsAndTheSwitch) {
  // Counts from the present total, so it shows that samples are moving now and not merely that
  // some moved earlier.
  auto flowing = [&] {
    const uint64_t before = machine.engine.monitoredFrames();
    return machine.desktop.pumpUntil([&] { return machine.engine.monitoredFrames() > before + 960; });
  };
  machine.plug();  // learns the headset's path
  machine.unplug();

  bind();
  // The switch is turned on while there is nothing to monitor: it must be remembered without
  // opening a stream.
  device->EnableAudioInputFeedback(1);
  EXPECT_TRUE(device->IsAudioInputFeedbackEnabled());
  machine.desktop.pumpMessages();
  // Unknown and not Absent, because this object has not yet seen the endpoints.
  EXPECT_EQ(device->GetEndpointState(EndpointRender), EndpointStateUnknown);
  EXPECT_EQ(machine.engine.openStreams(), 0u);

  // Both endpoints arrive: monitoring starts without another call, and samples flow.
  machine.plug();
  ASSERT_TRUE(pumpUntilStates(EndpointStateActive, EndpointStateActive));
  EXPECT_EQ(machine.engine.openStreams(), 1u);
  EXPECT_TRUE(flowing());
  const auto pin = machine.kernel.headset->pins().back();
  EXPECT_FALSE(pin.closed);
  // A byte other than zero shows that sound got through, since a stream of pure silence would also
  // raise the frame count.
  EXPECT_TRUE(std::any_of(pin.received.begin(), pin.received.end(), [](uint8_t b) { return b != 0; }));

  device->EnableAudioInputFeedback(0);
  EXPECT_EQ(machine.engine.openStreams(), 0u);
  // Switching off twice must change nothing.
  device->EnableAudioInputFeedback(0);
  EXPECT_EQ(machine.engine.openStreams(), 0u);
  device->EnableAudioInputFeedback(1);
  // With both endpoints Active the switch acts within the call, so no pumping is needed before the
  // check.
  EXPECT_EQ(machine.engine.openStreams(), 1u);

  // Unplugging reports both types absent and stops monitoring.
  handler.clear();
  machine.unplug();
  ASSERT_TRUE(pumpUntilStates(EndpointStateAbsent, EndpointStateAbsent));
  EXPECT_EQ(machine.engine.openStreams(), 0u);
  EXPECT_EQ(handler.count({Heard::State, EndpointRender, EndpointStateAbsent}), 1u);
}

TEST_F(AudioDeviceTest, MonitoringEngineOnItsOwn) {
  machine.plug();
  machine.engine.settle();
  const WCHAR* path = machine.audioPath.c_str();
  // The engine finds the endpoints from the paths by itself, with no AudioDevice involved.
  std::unique_ptr<AudioInputFeedback> feedback(AudioInputFeedback::Create(path, path));
  ASSERT_TRUE(feedback);
  ASSERT_TRUE(feedback->Start());
  EXPECT_EQ(machine.engine.openStreams(), 1u);
  feedback->Stop();
  EXPECT_EQ(machine.engine.openStreams(), 0u);
  feedback->Stop();

  // Without paths Start has nothing to look up, but StartWithIds still works because it is given
  // the wave ids. Id 1 is the headset, after the onboard device.
  AudioInputFeedbackImpl engine(machine.desktop, nullptr, nullptr);
  EXPECT_FALSE(engine.Start());                    // no paths
  EXPECT_FALSE(engine.StartWithIds(1, 7));         // no capture device 7
  EXPECT_FALSE(engine.IsRunning());
  // The return value tells whether the graph was connected, IsRunning whether it is known to run.
  // A failed state query separates the two, so both are checked after each start.
  machine.desktop.failNext(UserFault::GraphGetState);
  EXPECT_TRUE(engine.StartWithIds(1, 1));          // connected, but its state unread
  EXPECT_FALSE(engine.IsRunning());
  EXPECT_TRUE(engine.StartWithIds(1, 1));          // the next try replaces the graph and runs it
  EXPECT_TRUE(engine.IsRunning());
  machine.desktop.failNext(UserFault::CoCreateInstance, 1, 2);  // the graph itself
  // Ends the running graph, so that the next start has to create a new one and meets the failure
  // armed above.
  engine.Stop();
  EXPECT_FALSE(engine.StartWithIds(1, 1));
  EXPECT_FALSE(engine.IsRunning());
}

// One platform call that fails, with the expected result of Initialize and the render state
// expected once the messages have been handled.
struct FaultCase {
  const char* name;
  UserFault fault;
  bool initializes;
  EndpointState render;
};

// Takes over the fixture's TearDown, so its leak and callback checks run after every fault.
class AudioDeviceFaults : public AudioDeviceTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AudioDeviceFaults, FailedPlatformCallsLeaveNothingBehind) {
  machine.plug();
  // Armed after plug() and before Create, so that the failure falls on the device's own calls.
  machine.desktop.failNext(GetParam().fault);
  device = AudioDevice::Create(&handler, machine.audioPath.c_str(), machine.audioPath.c_str());
  ASSERT_NE(device, nullptr);
  // The double negation turns the BOOL into a bool, since any nonzero BOOL means true.
  EXPECT_EQ(!!device->Initialize(), GetParam().initializes);
  machine.desktop.pumpMessages();
  EXPECT_EQ(device->GetEndpointState(EndpointRender), GetParam().render);
}

// Initialize fails just for the enumerator and the notifications. A missing window or volume
// control still leaves render Active, while a failure in opening the device, reading its form
// factor or loading DirectSound leaves it Unknown.
const FaultCase kFaults[] = {
    {"EnumeratorNotCreated", UserFault::CoCreateInstance, false, EndpointStateUnknown},
    {"NotificationsRefused", UserFault::RegisterNotification, false, EndpointStateUnknown},
    {"NoWindow", UserFault::CreateWindow, true, EndpointStateActive},
    {"NoWindowClass", UserFault::RegisterClass, true, EndpointStateActive},
    {"NoDirectSound", UserFault::LoadLibrary, true, EndpointStateUnknown},
    {"DeviceNotOpened", UserFault::GetDevice, true, EndpointStateUnknown},
    {"FormFactorUnread", UserFault::PropertyRead, true, EndpointStateUnknown},
    {"NoVolumeControl", UserFault::Activate, true, EndpointStateActive},
};
// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Calls, AudioDeviceFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
