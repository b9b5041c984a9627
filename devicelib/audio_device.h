// AudioDevice: the headset's system audio endpoints (render and capture) seen from its audio
// device path. It reports endpoint arrival, removal and volume changes to a handler, reads and
// sets volume, mute and the speaker configuration, and runs microphone monitoring exactly
// while both endpoints are bound and monitoring is on. The back end is chosen at Create from
// the platform; every back end implements the same table of virtual operations, whose order is
// part of the library's interface.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "devicelib/win32/process_platform.h"

namespace quillon {

class MonitoringEngine;

enum EndpointType : int32_t {
  EndpointRender = 1,
  EndpointCapture = 2,
};

enum EndpointState : int32_t {
  EndpointStateUnknown = 0,  // not looked at yet
  EndpointStateAbsent = 1,   // no endpoint bound
  EndpointStateActive = 3,   // endpoint bound and usable
};

// Implemented by the user of AudioDevice. Calls come on the thread that called Initialize,
// except where a back end says otherwise (volume callbacks and default-device changes may
// arrive on system threads).
class IAudioDeviceHandler {
 public:
  virtual void OnDeviceChanged() = 0;
  virtual void OnEndpointStateChanged(EndpointType type, EndpointState state) = 0;
  // flags: 1 volume, 2 mute; reserved is 0.
  virtual void OnEndpointVolumeChanged(EndpointType type, win32::DWORD flags,
                                       win32::DWORD reserved) = 0;

 protected:
  ~IAudioDeviceHandler() = default;
};

// One WDM DirectSound device as the system describes it.
struct AUDIO_DEVICE_INFO {
  GUID deviceId{};
  win32::BOOL isRender = 0;
  std::u16string interfacePath;
  std::u16string module;  // the endpoint ID on Core Audio systems
  win32::DWORD waveDeviceId = 0;
  std::u16string description;
};

class AudioDevice {
 public:
  // Chooses the back end for the process's platform (win32::currentWin32()): Core Audio or
  // the waveform mixer by the Windows version, PipeWire where the platform has no Windows
  // desktop (the paths are then the headset's audio interface link). Null when the platform
  // cannot say which, or the object cannot be allocated. Call Initialize next.
  static AudioDevice* Create(IAudioDeviceHandler* handler, const win32::WCHAR* renderPath,
                             const win32::WCHAR* capturePath);
  // Deletes the object (the back end uninitialises first); null is ignored.
  static void Destroy(AudioDevice* device);

  virtual ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  virtual win32::BOOL Initialize() = 0;
  virtual void Uninitialize() = 0;
  virtual win32::BOOL IsInitialized() = 0;
  // 0..100; 0 when the type is not bound.
  virtual win32::DWORD GetVolume(EndpointType type) = 0;
  virtual win32::BOOL SetVolume(EndpointType type, win32::DWORD percent) = 0;
  virtual win32::BOOL GetMute(EndpointType type) = 0;
  virtual win32::BOOL SetMute(EndpointType type, win32::BOOL mute) = 0;
  virtual win32::DWORD GetChannelCount(EndpointType type) = 0;
  virtual int32_t GetWaveDeviceId(EndpointType type) = 0;
  // bitsPerSample or sampleRate 0 keeps the endpoint's current value.
  virtual win32::HRESULT SetSpeakerConfig(EndpointType type, win32::DWORD channelMask,
                                          win32::WORD channels, win32::WORD bitsPerSample,
                                          win32::DWORD sampleRate) = 0;
  virtual win32::HRESULT GetSpeakerConfig(EndpointType type, win32::DWORD* channelMask) = 0;

  EndpointState GetEndpointState(EndpointType type) const;
  static win32::DWORD GetMaskChannelsCount(win32::DWORD mask);
  void EnableAudioInputFeedback(win32::BOOL enable);
  win32::BOOL IsAudioInputFeedbackEnabled() const;

  // The speaker configuration table: first row with the mask (0 when none), first row with
  // the configuration (0 when none).
  static win32::DWORD SpeakerConfigOfMask(win32::DWORD mask);
  static win32::DWORD MaskOfSpeakerConfig(win32::DWORD config);

  // Every WDM DirectSound device whose interface path equals path (ignoring case) and whose
  // data flow is render exactly when isRender; only the first when firstOnly. Loads and frees
  // the DirectSound library on each call.
  static bool FindDirectSoundDevices(win32::Win32Api& api, const win32::WCHAR* path,
                                     bool isRender, bool firstOnly,
                                     std::vector<AUDIO_DEVICE_INFO>* found);

 protected:
  // engine: the monitoring engine, owned from here on; null makes the media-graph engine.
  AudioDevice(win32::Win32Api& api, IAudioDeviceHandler* handler, const win32::WCHAR* renderPath,
              const win32::WCHAR* capturePath, MonitoringEngine* engine = nullptr);

  void SetEndpointState(EndpointType type, EndpointState state);
  win32::BOOL GetDeviceByPath(EndpointType type, AUDIO_DEVICE_INFO* info);
  void UpdateFeedbackState();
  // DirectSound speaker configuration of paths[type]'s device, from and to a channel mask.
  win32::HRESULT SetDirectSoundSpeakerConfig(EndpointType type, win32::DWORD mask);
  win32::HRESULT GetDirectSoundSpeakerConfig(EndpointType type, win32::DWORD* mask);

  win32::Win32Api& api;
  EndpointState states[3];
  win32::WCHAR* paths[3];
  IAudioDeviceHandler* handler;
  win32::BOOL monitoringEnabled;
  MonitoringEngine* feedback;
  // A back end that changes states on a thread of its own points this at the lock it holds
  // around SetEndpointState; the enable and state queries then take it as well.
  std::recursive_mutex* ruleLock = nullptr;

 private:
  std::unique_lock<std::recursive_mutex> LockRules() const;
};

}  // namespace quillon
