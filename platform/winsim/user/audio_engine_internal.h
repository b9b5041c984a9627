// The engine's device and endpoint records, shared by the engine's services.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winsim/user/audio_engine.h"

namespace winsim {

inline quillon::win32::WAVEFORMATEXTENSIBLE stereoFormat(DWORD rate, WORD bits) {
  quillon::win32::WAVEFORMATEXTENSIBLE f{};
  f.Format = {quillon::win32::WAVE_FORMAT_PCM, 2, rate, rate * 2 * bits / 8, static_cast<WORD>(2 * bits / 8), bits, 0};
  return f;
}

struct AudioEngine::Device {
  std::u16string link;  // kernel form; empty for the onboard device
  FILE_OBJECT* filter = nullptr;
  // Learnt from the filter at arrival, forgotten at removal; read by any caller.
  std::atomic<LONG> supermixNode{-1};
  std::atomic<LONG> volumeNode{-1};
  std::atomic<ULONG> volumeChannels{0};
  std::atomic<LONG> volumeMinimum{0}, volumeMaximum{0};
  std::atomic<ULONG> volumeStep{0};
  std::mutex io;  // one property exchange at a time on the filter file
  std::vector<std::weak_ptr<RenderStream>> streams;  // guarded by the engine's mutex
};

struct AudioEngine::Endpoint {
  std::u16string id;
  bool render = true;
  DWORD state = quillon::win32::DEVICE_STATE_NOTPRESENT;
  bool published = false;
  DWORD formFactor = 0;
  GUID dsGuid{};
  DWORD waveId = 0;
  std::u16string interfacePath;  // Win32 form
  std::u16string description;
  std::shared_ptr<Device> device;
  float volume = 1.0f;  // endpoints without a kernel volume node
  BOOL mute = 0;
  quillon::win32::WAVEFORMATEXTENSIBLE format = stereoFormat(48000, 16);
  DWORD speakerConfig = quillon::win32::DSSPEAKER_STEREO;
  std::map<DWORD, DWORD> properties;
  std::vector<quillon::win32::IAudioEndpointVolumeCallback*> callbacks;  // each holds a reference
};

// The waveform-audio mixer: one mixer per audio device (the onboard device is mixer 0) with a
// speaker destination and a recording destination whose sources are a line input and the
// microphone. Controls read and write the endpoints' volume and mute; every change is
// announced to the windows of the handles opened with a callback window.
class WaveMixer final : public MixerService {
 public:
  explicit WaveMixer(AudioEngine& engine, MicrophoneLine microphone);
  MMRESULT getId(HMIXEROBJ object, UINT* mixerId, DWORD flags) override;
  MMRESULT open(HMIXER* mixer, UINT mixerId, ULONG_PTR callback, DWORD flags) override;
  MMRESULT close(HMIXER mixer) override;
  MMRESULT lineInfo(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) override;
  MMRESULT lineControls(HMIXEROBJ object, MIXERLINECONTROLSW* controls, DWORD flags) override;
  MMRESULT getDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) override;
  MMRESULT setDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) override;
  size_t openHandles() const override;
  // Announces a change of an endpoint's volume and/or mute.
  void changed(const AudioEngine::Endpoint& e, bool volume, bool mute);

 private:
  struct Handle {
    std::shared_ptr<AudioEngine::Device> device;
    HWND window;
  };
  std::shared_ptr<AudioEngine::Device> deviceOf(UINT mixerId) const;
  bool handleOf(HMIXEROBJ object, DWORD flags, Handle* handle) const;
  std::shared_ptr<AudioEngine::Endpoint> endpointOf(const AudioEngine::Device& d, bool render) const;
  // Checks a details request and finds the endpoint behind its control.
  MMRESULT controlOf(HMIXEROBJ object, const quillon::win32::MIXERCONTROLDETAILS* details, DWORD flags,
                     std::shared_ptr<AudioEngine::Endpoint>* endpoint) const;

  AudioEngine& engine_;
  MicrophoneLine microphone_;
  mutable std::mutex mutex_;
  std::map<HMIXER, Handle> handles_;
  uintptr_t nextHandle_ = 0x7000;
};

// Registers the system device enumerator and the filter graph with the engine's desktop.
void registerMediaGraph(AudioEngine& engine);

// Registers the endpoint enumerator, the policy configuration, DirectSound and dsound.dll's
// class object with the engine's desktop.
void registerEndpointObjects(AudioEngine& engine);

// The engine AudioEngine::active() answers (null when none).
void setActiveEngine(AudioEngine* engine);

}  // namespace winsim
