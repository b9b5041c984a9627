// A simulated machine for the endpoint layer's tests: the filter driver over a simulated USB
// headset, the simulated desktop as the process's platform (COM entered on the creating
// thread) and the audio engine above the kernel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devicelib/audio_device.h"
#include "devicelib/quillon_device.h"
#include "devicelib/win32/process_platform.h"
#include "driver/wdm/test_stack.h"
#include "platform/winsim/transport/winsim_transport.h"
#include "platform/winsim/user/audio_engine.h"
#include "platform/winsim/user/desktop.h"

namespace quillon::testing {

using namespace win32;

// What an IAudioDeviceHandler heard, in order; calls may come from any thread.
struct Heard {
  // A DeviceChanged entry belongs to no endpoint, so RecordingHandler fills in EndpointRender and
  // 0; an expected value needs the same two for the defaulted comparison to match.
  enum Kind { DeviceChanged, State, Volume } kind;
  EndpointType type;
  DWORD value;  // state or flags
  bool operator==(const Heard&) const = default;
};

class RecordingHandler : public IAudioDeviceHandler {
 public:
  void OnDeviceChanged() override { add({Heard::DeviceChanged, EndpointRender, 0}); }
  void OnEndpointStateChanged(EndpointType type, EndpointState state) override {
    add({Heard::State, type, static_cast<DWORD>(state)});
  }
  void OnEndpointVolumeChanged(EndpointType type, DWORD flags, DWORD reserved) override {
    EXPECT_EQ(reserved, 0u);
    // The hook runs before the event is recorded and with the mutex free, so it may call all() or
    // count() without deadlocking, but it does not find this event there yet.
    if (onVolume) onVolume(type);
    add({Heard::Volume, type, flags});
  }
  std::vector<Heard> all() {
    std::lock_guard lock(mutex);
    return heard;
  }
  size_t count(const Heard& h) {
    std::lock_guard lock(mutex);
    return std::count(heard.begin(), heard.end(), h);
  }
  void clear() {
    std::lock_guard lock(mutex);
    heard.clear();
  }
  // Read without the mutex, so it has to be set before callbacks can arrive on another thread; an
  // empty function is skipped.
  std::function<void(EndpointType)> onVolume;

 private:
  void add(const Heard& h) {
    std::lock_guard lock(mutex);
    heard.push_back(h);
  }
  std::mutex mutex;
  std::vector<Heard> heard;
};

class AudioMachine {
 public:
  explicit AudioMachine(winsim::AudioEngineConfig config = {}, winsim::UsbAudioConfig usb = {})
      : kernel(sonavex::testing::kRow3Id, std::move(usb)), engine(desktop, kernel.sys, config) {
    setCurrentWin32(&desktop);
    desktop.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  // The body runs before the members are destroyed, so COM is left and the process platform
  // cleared while desktop still exists. It belongs on the creating thread, because COM is entered
  // per thread.
  ~AudioMachine() {
    desktop.CoUninitialize();
    setCurrentWin32(nullptr);
  }

  void plug() {
    ASSERT_EQ(kernel.plug(), STATUS_SUCCESS);
    engine.settle();
    // Looked up on the first plug and then kept, so renderId() and captureId() go on asking about
    // the same path after an unplug or a replug.
    if (audioPath.empty()) {
      QuillonDevice client(desktop);
      ASSERT_EQ(client.Open((u"\\\\?\\" + kernel.controlPath().substr(4)).c_str(), nullptr), 0u);
      WCHAR* link = nullptr;
      ASSERT_EQ(client.GetAudioInterface(&link), 0u);
      audioPath = link;
      QuillonDevice::FreeArray(link);
    }
  }
  void unplug() {
    kernel.unplug();
    engine.settle();
  }
  std::u16string renderId() { return engine.endpointId(audioPath, true); }
  std::u16string captureId() { return engine.endpointId(audioPath, false); }

  // Members are built in this order and destroyed in reverse: transport takes kernel.sys, desktop
  // takes transport, and engine takes desktop and kernel.sys.
  sonavex::testing::Machine kernel;
  WinsimTransport transport{kernel.sys};
  winsim::SimulatedDesktop desktop{transport};
  winsim::AudioEngine engine;
  std::u16string audioPath;
};

}  // namespace quillon::testing
