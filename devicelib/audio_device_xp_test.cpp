// The waveform-mixer back end on the simulated machine: the desktop reports a version below
// 6.0, so AudioDevice::Create gives AudioDeviceXP, which binds the headset's mixer lines.
#include "devicelib/audio_device_xp.h"

#include <gtest/gtest.h>

#include "devicelib/audio_test_machine.h"

namespace quillon {
namespace {

using namespace win32;
using testing::AudioMachine;
using testing::Heard;
using testing::RecordingHandler;
using winsim::UserFault;

// Fixture with a simulated desktop that reports version 5.1 and a headset already plugged in. The
// device is not created here but in bind, so a test can first change the machine or inject a
// fault.
class AudioDeviceXPTest : public ::testing::Test {
 protected:
  explicit AudioDeviceXPTest(winsim::AudioEngineConfig config = {}) : machine(config) {
    machine.desktop.setVersion(5, 1);
    machine.plug();
  }
  // The order matters: the device goes first, then the engine and the message queue are drained,
  // and only then can the leak check expect an empty report.
  void TearDown() override {
    AudioDevice::Destroy(device);
    machine.engine.settle();
    machine.desktop.pumpMessages();
    EXPECT_EQ(machine.desktop.leaks(), "");
  }
  // One path serves both directions; the back end tells them apart by flow. The cast proves that
  // Create chose the mixer back end, without which the tests would exercise other code.
  void bind() {
    device = AudioDevice::Create(&handler, machine.audioPath.c_str(), machine.audioPath.c_str());
    ASSERT_NE(dynamic_cast<AudioDeviceXP*>(device), nullptr);
    ASSERT_TRUE(device->Initialize());
  }
  // Lets the engine's announcements reach the window and the handler.
  void deliver() {
    // The engine has to settle before the pump runs, or messages it has yet to post would be
    // missed.
    machine.engine.settle();
    machine.desktop.pumpMessages();
  }

  AudioMachine machine;
  RecordingHandler handler;
  AudioDevice* device = nullptr;
};

TEST_F(AudioDeviceXPTest, BindsTheMixerLinesOfTheHeadset) {
  bind();
  EXPECT_TRUE(device->IsInitialized());
  // Render comes first because BindLines walks the types in that order.
  EXPECT_EQ(handler.all(), (std::vector<Heard>{{Heard::State, EndpointRender, EndpointStateActive},
                                               {Heard::State, EndpointCapture, EndpointStateActive}}));
  // Both numbers can be 1 because waveform output and input devices are numbered separately.
  EXPECT_EQ(device->GetWaveDeviceId(EndpointRender), 1);
  EXPECT_EQ(device->GetWaveDeviceId(EndpointCapture), 1);
  EXPECT_EQ(device->GetChannelCount(EndpointRender), 2u);
  EXPECT_EQ(device->GetChannelCount(EndpointCapture), 1u);

  // Render volume goes to the filter; the line reads back what the driver keeps.
  ASSERT_TRUE(device->SetVolume(EndpointRender, 50));
  EXPECT_EQ(machine.kernel.filter().core.volume.levels[0].load(), -48 * 65536);
  EXPECT_EQ(device->GetVolume(EndpointRender), 50u);
  ASSERT_TRUE(device->SetMute(EndpointRender, 1));
  EXPECT_EQ(machine.kernel.headset->muteStates(), (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(device->GetMute(EndpointRender));

  // The capture line's 0..65535 control: 100 % writes the maximum, 0 % the minimum, 32768 reads 50.
  const std::u16string capture = machine.captureId();
  struct Row {
    DWORD percent;
    float scalar;
  } rows[] = {{100, 1.0f}, {0, 0.0f}};
  for (const Row& r : rows) {
    ASSERT_TRUE(device->SetVolume(EndpointCapture, r.percent));
    // Starts outside the valid range, so that a getVolume that writes nothing cannot pass for the
    // 0 % row.
    float scalar = -1;
    machine.engine.getVolume(*machine.engine.find(capture), &scalar);
    EXPECT_EQ(scalar, r.scalar) << r.percent;
  }
  // This change bypasses the device, so the getter must ask the mixer and not rely on its stored
  // value. 32768 of 65535 is 50.0008 %, which rounds to 50.
  machine.engine.setVolumeElsewhere(capture, 32768 / 65535.0f);
  EXPECT_EQ(device->GetVolume(EndpointCapture), 50u);

  // A speaker configuration only reaches DirectSound; channels, width and rate are unused.
  const std::u16string render = machine.renderId();
  // The call passes 8 channels, yet the device format checked below still has 2.
  ASSERT_EQ(device->SetSpeakerConfig(EndpointRender, 0x63F, 8, 24, 96000), S_OK);
  EXPECT_EQ(machine.engine.speakerConfig(render), DSSPEAKER_7POINT1_SURROUND);
  EXPECT_EQ(machine.engine.deviceFormat(render).Format.nChannels, 2);
  DWORD mask = 0;
  ASSERT_EQ(device->GetSpeakerConfig(EndpointRender, &mask), S_OK);
  EXPECT_EQ(mask, 0x63Fu);
  // Mask 0x7 is front left, right and centre, a layout with no DirectSound configuration; the code
  // is the HRESULT form of ERROR_NO_MATCH.
  EXPECT_EQ(device->SetSpeakerConfig(EndpointRender, 0x7, 3, 0, 0), static_cast<HRESULT>(0x80070491));
}

// Binding's own state reports are delivered and cleared first, so that what the handler hears
// afterwards comes from the changes under test. The volume and mute writes go to different types
// but share one pending count.
TEST_F(AudioDeviceXPTest, OwnChangesAreSwallowedAndOthersReported) {
  bind();
  deliver();
  handler.clear();
  ASSERT_TRUE(device->SetVolume(EndpointRender, 30));
  ASSERT_TRUE(device->SetMute(EndpointCapture, 1));
  deliver();
  EXPECT_EQ(handler.all(), std::vector<Heard>{});

  const std::u16string render = machine.renderId();
  // The cases run in order on one machine and build on each other: "mute" switches mute on, so
  // that "both" changes it when it switches it off, along with the volume going from 0.25 to 0.5.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<Heard> heard;
  } cases[] = {
      {"volume", [&] { machine.engine.setVolumeElsewhere(render, 0.25f); }, {{Heard::Volume, EndpointRender, 1}}},
      {"mute", [&] { machine.engine.setMuteElsewhere(render, true); }, {{Heard::Volume, EndpointRender, 2}}},
      {"both", [&] { machine.engine.setVolumeAndMuteElsewhere(render, 0.5f, false); },
       {{Heard::Volume, EndpointRender, 1}, {Heard::Volume, EndpointRender, 2}}},
      // The value already stored is written without counting, so its message is reported.
      {"same value",
       [&] {
         device->SetVolume(EndpointCapture, 40);
         deliver();
         device->SetVolume(EndpointCapture, 40);
       },
       {{Heard::Volume, EndpointCapture, 1}}},
  };
  for (const Case& c : cases) {
    handler.clear();
    c.change();
    deliver();
    EXPECT_EQ(handler.all(), c.heard) << c.name;
  }

  // A failed write leaves the count as it was: the next change elsewhere is still reported.
  machine.desktop.failNext(UserFault::MixerSetControlDetails);
  EXPECT_FALSE(device->SetVolume(EndpointRender, 80));
  handler.clear();
  machine.engine.setVolumeElsewhere(render, 0.75f);
  deliver();
  EXPECT_EQ(handler.all(), (std::vector<Heard>{{Heard::Volume, EndpointRender, 1}}));
}

TEST_F(AudioDeviceXPTest, SessionConnectsRebindAndOtherChangesDoNot) {
  bind();
  deliver();
  EXPECT_EQ(machine.desktop.sessionWindows(), 1u);
  handler.clear();
  // A lock is a session change too, but HandleMessage rebinds only on the two connect codes.
  machine.desktop.changeSession(WTS_SESSION_LOCK);
  machine.desktop.pumpMessages();
  EXPECT_EQ(handler.all(), std::vector<Heard>{});

  for (WPARAM connect : {WTS_CONSOLE_CONNECT, WTS_REMOTE_CONNECT}) {
    handler.clear();
    machine.desktop.changeSession(connect);
    machine.desktop.pumpMessages();
    // Both Absent reports precede the Active ones because UnbindLines finishes with both types
    // before BindLines starts.
    EXPECT_EQ(handler.all(), (std::vector<Heard>{{Heard::State, EndpointRender, EndpointStateAbsent},
                                                 {Heard::State, EndpointCapture, EndpointStateAbsent},
                                                 {Heard::State, EndpointRender, EndpointStateActive},
                                                 {Heard::State, EndpointCapture, EndpointStateActive}}));
  }

  // Device arrival only reaches the handler as a device change.
  handler.clear();
  machine.unplug();
  machine.desktop.pumpMessages();
  EXPECT_EQ(handler.all(), (std::vector<Heard>{{Heard::DeviceChanged, EndpointRender, 0}}));
  // Unplugging does not unbind: the state stays Active and the mixer stays open until Uninitialize
  // or a session connect.
  EXPECT_EQ(device->GetEndpointState(EndpointRender), EndpointStateActive);
  EXPECT_EQ(device->GetVolume(EndpointRender), 0u);  // the line no longer answers

  device->Uninitialize();
  EXPECT_EQ(machine.desktop.sessionWindows(), 0u);
  EXPECT_EQ(device->GetWaveDeviceId(EndpointRender), 0);
  EXPECT_EQ(device->GetEndpointState(EndpointRender), EndpointStateAbsent);
}

TEST_F(AudioDeviceXPTest, SessionNotificationsWaitForTerminalServices) {
  machine.desktop.setTerminalServices(true, false);
  bind();
  EXPECT_EQ(machine.desktop.sessionWindows(), 0u);
  machine.desktop.setTerminalServices(true, true);
  // The registration happens on the wait thread, so the test has to pump until it shows up instead
  // of checking once.
  EXPECT_TRUE(machine.desktop.pumpUntil([&] { return machine.desktop.sessionWindows() == 1; }));

  // Uninitialize ends a wait that never finished; without the event nothing is registered.
  machine.desktop.setTerminalServices(true, false);
  ASSERT_TRUE(device->Initialize());
  device->Uninitialize();
  EXPECT_EQ(machine.desktop.sessionWindows(), 0u);
  // The event is opened in the constructor, so only a new device can meet a system without it.
  AudioDevice::Destroy(device);
  machine.desktop.setTerminalServices(false, false);
  bind();
  EXPECT_EQ(machine.desktop.sessionWindows(), 0u);
}

// Each fault hits one call only. BindLines handles render first, so render takes a mixer fault
// while capture binds normally, which shows that one type's failure does not stop the other.
TEST_F(AudioDeviceXPTest, FailedMixerCallsLeaveTheTypeUnbound) {
  struct Case {
    UserFault fault;
    int skip;
  } cases[] = {{UserFault::MixerOpen, 0}, {UserFault::MixerGetLineControls, 0}, {UserFault::CreateWindow, 0}};
  for (const Case& c : cases) {
    AudioDevice::Destroy(device);
    device = nullptr;
    handler.clear();
    machine.desktop.failNext(c.fault, 1, c.skip);
    bind();
    const bool lineFault = c.fault != UserFault::CreateWindow;
    // The state is Unknown and not Absent because Absent is reported only when a bound line is
    // dropped. Without a window the lines still bind, as FindMixerLine then opens the mixer with
    // no callback.
    EXPECT_EQ(device->GetEndpointState(EndpointRender), lineFault ? EndpointStateUnknown : EndpointStateActive);
    EXPECT_EQ(device->GetWaveDeviceId(EndpointRender), lineFault ? 0 : 1);
    EXPECT_EQ(device->GetEndpointState(EndpointCapture), EndpointStateActive);
  }
}

// The microphone setup must be known when the base class builds the machine, so it is passed up
// through the constructor. The helper is static because it runs before the base exists.
class MicrophoneOnlyTest : public AudioDeviceXPTest {
 protected:
  static winsim::AudioEngineConfig onlyMicrophone() {
    winsim::AudioEngineConfig config;
    config.microphoneLine = winsim::MicrophoneLine::OnlySourceWithoutControls;
    return config;
  }
  MicrophoneOnlyTest() : AudioDeviceXPTest(onlyMicrophone()) {}
};

// A microphone without controls that is the recording destination's only source binds the
// destination itself, which has a volume control and no mute.
TEST_F(MicrophoneOnlyTest, BindsTheRecordingDestination) {
  bind();
  EXPECT_EQ(device->GetEndpointState(EndpointCapture), EndpointStateActive);
  EXPECT_TRUE(device->SetVolume(EndpointCapture, 40));
  EXPECT_EQ(device->GetVolume(EndpointCapture), 40u);
  // The destination line offers no mute control, so the write has nothing to act on and must fail.
  EXPECT_FALSE(device->SetMute(EndpointCapture, 1));
}

}  // namespace
}  // namespace quillon
