// AudioDeviceXP: the waveform-mixer back end for systems without Core Audio endpoints. Each
// endpoint type is bound to a mixer line of the headset's device (the speaker destination for
// render, the microphone source or the recording destination for capture); control changes
// arrive as mixer messages at the window, and a session connect rebinds the lines.
#pragma once

#include <atomic>
#include <mutex>

#include "devicelib/audio_device.h"
#include "devicelib/dispatcher_window.h"

namespace quillon {

class AudioDeviceXP : public AudioDevice, public DispatcherWindow {
 public:
  struct ControlDescription {
    win32::DWORD controlId = 0;
    win32::DWORD controlType = 0;
    win32::DWORD minimum = 0;
    win32::DWORD maximum = 0;
    float range = 0.0f;
    win32::DWORD current = 0;
  };
  struct LineBinding {
    win32::HMIXER mixer = nullptr;
    win32::DWORD channels = 0;
    ControlDescription volumeControl;
    ControlDescription muteControl;
    win32::DWORD waveDeviceId = 0;
  };
  // A found mixer line, its mixer left open.
  struct MixerLine {
    win32::DWORD waveDeviceId = 0;
    win32::UINT mixerId = 0;
    win32::MIXERLINEW line{};
    win32::HMIXER mixer = nullptr;
  };

  AudioDeviceXP(win32::Win32Api& api, IAudioDeviceHandler* handler, const win32::WCHAR* renderPath,
                const win32::WCHAR* capturePath);
  ~AudioDeviceXP() override;

  win32::BOOL Initialize() override;
  void Uninitialize() override;
  win32::BOOL IsInitialized() override { return started; }
  win32::DWORD GetVolume(EndpointType type) override;
  win32::BOOL SetVolume(EndpointType type, win32::DWORD percent) override;
  win32::BOOL GetMute(EndpointType type) override;
  win32::BOOL SetMute(EndpointType type, win32::BOOL mute) override;
  win32::DWORD GetChannelCount(EndpointType type) override;
  int32_t GetWaveDeviceId(EndpointType type) override;
  win32::HRESULT SetSpeakerConfig(EndpointType type, win32::DWORD channelMask, win32::WORD channels,
                                  win32::WORD bitsPerSample, win32::DWORD sampleRate) override;
  win32::HRESULT GetSpeakerConfig(EndpointType type, win32::DWORD* channelMask) override;

  win32::BOOL HandleMessage(win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam) override;

  // The mixer line of the first DirectSound device of path with that flow that has one.
  // window, when given, receives the mixer's change messages.
  static bool FindMixerLine(win32::Win32Api& api, const win32::WCHAR* path, bool isRender,
                            win32::HWND window, MixerLine* found);

 private:
  void BindLines();
  void UnbindLines();
  void SetUpSessionNotifications();
  void RegisterSession();
  static win32::DWORD WaitThread(void* self);
  bool ReadControl(EndpointType type, ControlDescription& control, win32::DWORD* value);
  win32::BOOL WriteControl(EndpointType type, ControlDescription& control, win32::DWORD value);
  bool IsBound(EndpointType type) const;

  std::mutex lock;
  int32_t pendingOwnChanges = 0;
  win32::UINT deviceChangeMessage;
  win32::BOOL started = 0;
  win32::HANDLE termSrvReady;
  win32::HANDLE stopEvent = nullptr;
  win32::HANDLE waitThread = nullptr;
  std::atomic<win32::BOOL> sessionRegistered{0};
  LineBinding lines[3];
};

}  // namespace quillon
