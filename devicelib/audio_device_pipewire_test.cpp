// The PipeWire back end where no audio server answers: it is chosen on a platform without a
// Windows desktop, refuses what it must refuse before asking anyone, and fails cleanly.
#include <cstdlib>

#include <gtest/gtest.h>

#include "devicelib/audio_device_pipewire.h"
#include "devicelib/loopback_feedback.h"

namespace quillon {
namespace {

using win32::DWORD;
using win32::HRESULT;

// One link carries both node names, so the tests pass this same string as the render path and as
// the capture path.
constexpr char16_t kLink[] =
    u"\\\\?\\SONAVEX#nobody#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=quillon_sonavex.nobody;capture=";

// Keeps just the state reports, in order of arrival. It has no lock because the final Absent
// states, the ones a test here reads, come on the calling thread.
class StateLog : public IAudioDeviceHandler {
 public:
  void OnDeviceChanged() override {}
  void OnEndpointStateChanged(EndpointType type, EndpointState state) override {
    log.push_back({type, state});
  }
  void OnEndpointVolumeChanged(EndpointType, DWORD, DWORD) override {}
  std::vector<std::pair<EndpointType, EndpointState>> log;
};

class NoServer : public ::testing::Test {
 protected:
  // Runs before the test body, so the variables are in place before a client is created. The last
  // argument 1 overwrites what the session had set.
  void SetUp() override {
    // Nothing listens here, whatever session the test runs in.
    setenv("PULSE_SERVER", "unix:/nonexistent/quillon/pulse", 1);
    // PULSE_SERVER steers pulse clients alone; the loopback is a native PipeWire client and takes
    // its server from this variable.
    setenv("PIPEWIRE_REMOTE", "quillon-nonexistent", 1);
    setenv("XDG_RUNTIME_DIR", "/nonexistent/quillon", 1);
  }
};

TEST_F(NoServer, CreateChoosesPipeWireWhereThereIsNoWindowsDesktop) {
  AudioDevice* device = AudioDevice::Create(nullptr, kLink, kLink);
  // dynamic_cast gives null for a null pointer as well as for another class, so one check covers
  // both creation and choice of back end.
  EXPECT_NE(dynamic_cast<AudioDevicePipeWire*>(device), nullptr);
  AudioDevice::Destroy(device);
  AudioInputFeedback* feedback = AudioInputFeedback::Create(kLink, kLink);
  EXPECT_NE(dynamic_cast<LoopbackFeedback*>(feedback), nullptr);
  delete feedback;
}

TEST_F(NoServer, InitializeFailsAndNothingIsBound) {
  StateLog handler;
  AudioDevice* device = AudioDevice::Create(&handler, kLink, kLink);
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->Initialize());
  EXPECT_FALSE(device->IsInitialized());
  for (EndpointType type : {EndpointRender, EndpointCapture}) {
    EXPECT_EQ(device->GetEndpointState(type), EndpointStateUnknown);
    EXPECT_EQ(device->GetVolume(type), 0u);
    EXPECT_FALSE(device->SetVolume(type, 50));
    EXPECT_FALSE(device->GetMute(type));
    EXPECT_FALSE(device->SetMute(type, 1));
    EXPECT_EQ(device->GetChannelCount(type), 0u);
    EXPECT_EQ(device->GetWaveDeviceId(type), -1);
  }
  // The switch is remembered without any endpoint bound: the getter reports the switch, not a
  // running loopback.
  device->EnableAudioInputFeedback(1);
  EXPECT_TRUE(device->IsAudioInputFeedbackEnabled());
  // Nothing has been reported up to here, so whatever the log holds at the end was added by
  // Destroy.
  EXPECT_TRUE(handler.log.empty());
  // No daemon: the speaker configuration cannot be read, and the mask stays as it was.
  DWORD mask = 0x1234;
  EXPECT_TRUE(win32::FAILED(device->GetSpeakerConfig(EndpointRender, &mask)));
  EXPECT_EQ(mask, 0x1234u);
  // The microphone's configuration comes from its channel map and not from sonavexd, so an unbound
  // capture endpoint has one exact code, while the render call above need only fail.
  EXPECT_EQ(device->GetSpeakerConfig(EndpointCapture, &mask), HRESULT(0x80070490));
  AudioDevice::Destroy(device);
  const std::vector<std::pair<EndpointType, EndpointState>> absent = {
      {EndpointRender, EndpointStateAbsent}, {EndpointCapture, EndpointStateAbsent}};
  // Destroy reports Absent once for each type, render first, although neither was ever Active.
  EXPECT_EQ(handler.log, absent);
}

TEST_F(NoServer, SpeakerConfigurationRefusesBeforeAskingTheDaemon) {
  AudioDevice* device = AudioDevice::Create(nullptr, kLink, nullptr);
  AudioDevice* notALink = AudioDevice::Create(nullptr, u"\\\\?\\USB#VID_1234", nullptr);
  struct Row {
    const char* what;
    AudioDevice* device;
    EndpointType type;
    DWORD mask;
    HRESULT expected;
  };
  // The exact codes tell bad arguments (E_INVALIDARG) from a well-formed mask that the speaker
  // table lacks (0x80070491).
  const Row rows[] = {
      {"unknown type", device, static_cast<EndpointType>(0), 0x3, win32::E_INVALIDARG},
      {"unknown type", device, static_cast<EndpointType>(7), 0x3, win32::E_INVALIDARG},
      {"no capture path", device, EndpointCapture, 0x3, win32::E_INVALIDARG},
      {"mask 0 is in no row", device, EndpointRender, 0x0, HRESULT(0x80070491)},
      {"mask 0x7 is in no row", device, EndpointRender, 0x7, HRESULT(0x80070491)},
      {"mask 0x80000003 is in no row", device, EndpointRender, 0x80000003, HRESULT(0x80070491)},
      {"a path that is no audio link", notALink, EndpointRender, 0x3, win32::E_INVALIDARG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Channels, bits and rate are the same for every row, so type, mask and path alone decide the
    // result.
    EXPECT_EQ(row.device->SetSpeakerConfig(row.type, row.mask, 2, 0, 0), row.expected);
  }
  EXPECT_EQ(device->GetSpeakerConfig(EndpointRender, nullptr), win32::E_POINTER);
  AudioDevice::Destroy(device);
  AudioDevice::Destroy(notALink);
}

TEST_F(NoServer, MonitoringCannotStartWithoutTargetsOrServer) {
  LoopbackFeedback named("mic", "sink");
  EXPECT_FALSE(named.Start());  // no PipeWire to load the loopback into
  EXPECT_FALSE(named.IsRunning());
  LoopbackFeedback unnamed("", "sink");
  EXPECT_FALSE(unnamed.Start());
  // An unbound endpoint has the id -1, so it is tried in both positions; 5 and 6 are plausible ids
  // and fail for want of a server.
  EXPECT_FALSE(unnamed.StartWithIds(-1, 5));
  EXPECT_FALSE(unnamed.StartWithIds(5, -1));
  EXPECT_FALSE(unnamed.StartWithIds(5, 6));
  // Stop must be harmless after a failed start and when repeated.
  unnamed.Stop();
  unnamed.Stop();
  EXPECT_FALSE(unnamed.IsRunning());
}

}  // namespace
}  // namespace quillon
