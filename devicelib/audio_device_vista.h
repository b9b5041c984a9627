// AudioDeviceVista: the Core Audio back end. It finds the headset's endpoints among the
// system's audio endpoints through their DirectSound devices, keeps them bound while they
// exist, follows arrival, removal and state changes through a notification client whose calls
// it posts to its window, and reports volume changes made elsewhere from the endpoints' volume
// callbacks (on system threads).
#pragma once

#include <atomic>
#include <mutex>

#include "devicelib/audio_device.h"
#include "devicelib/dispatcher_window.h"
#include "devicelib/iunknown_impl.h"

namespace quillon {

// One bound endpoint: its device, its volume control and the callback that reports changes
// made elsewhere.
class AudioEndpointVista : public IUnknownImpl, public win32::IAudioEndpointVolumeCallback {
 public:
  AudioEndpointVista(win32::Win32Api& api, EndpointType type, win32::IMMDevice* device,
                     win32::DWORD waveDeviceId, IAudioDeviceHandler* handler);
  // Unregisters the callback (waiting for one in progress), releases the interfaces.
  void Destroy();

  win32::HRESULT QueryInterface(win32::REFIID iid, void** object) override {
    return ImplQueryInterface(iid, object);
  }
  win32::ULONG AddRef() override { return ImplAddRef(); }
  win32::ULONG Release() override { return ImplRelease(); }
  // On a system thread.
  win32::HRESULT OnNotify(win32::AUDIO_VOLUME_NOTIFICATION_DATA* notify) override;

  win32::IAudioEndpointVolume* volume = nullptr;
  win32::IMMDevice* device = nullptr;
  GUID eventContext{};
  std::atomic<win32::BOOL> cachedMute{0};
  std::atomic<float> cachedVolume{0.0f};
  IAudioDeviceHandler* handler;
  EndpointType type;
  std::u16string endpointId;
  win32::DWORD waveDeviceId;

 protected:
  ~AudioEndpointVista() override = default;
  win32::HRESULT LookupInterface(win32::REFIID iid, void** object) override;
};

class AudioDeviceVista : public AudioDevice,
                         public IUnknownImpl,
                         public win32::IMMNotificationClient,
                         public DispatcherWindow {
 public:
  AudioDeviceVista(win32::Win32Api& api, IAudioDeviceHandler* handler,
                   const win32::WCHAR* renderPath, const win32::WCHAR* capturePath);
  ~AudioDeviceVista() override;

  win32::BOOL Initialize() override;
  void Uninitialize() override;
  win32::BOOL IsInitialized() override;
  win32::DWORD GetVolume(EndpointType type) override;
  win32::BOOL SetVolume(EndpointType type, win32::DWORD percent) override;
  win32::BOOL GetMute(EndpointType type) override;
  win32::BOOL SetMute(EndpointType type, win32::BOOL mute) override;
  win32::DWORD GetChannelCount(EndpointType type) override;
  int32_t GetWaveDeviceId(EndpointType type) override;
  win32::HRESULT SetSpeakerConfig(EndpointType type, win32::DWORD channelMask, win32::WORD channels,
                                  win32::WORD bitsPerSample, win32::DWORD sampleRate) override;
  win32::HRESULT GetSpeakerConfig(EndpointType type, win32::DWORD* channelMask) override;

  // IMMNotificationClient, called on system threads.
  win32::HRESULT QueryInterface(win32::REFIID iid, void** object) override {
    return ImplQueryInterface(iid, object);
  }
  win32::ULONG AddRef() override { return ImplAddRef(); }
  win32::ULONG Release() override { return ImplRelease(); }
  win32::HRESULT OnDeviceStateChanged(win32::LPCWSTR id, win32::DWORD newState) override;
  win32::HRESULT OnDeviceAdded(win32::LPCWSTR id) override;
  win32::HRESULT OnDeviceRemoved(win32::LPCWSTR id) override;
  win32::HRESULT OnDefaultDeviceChanged(win32::EDataFlow flow, win32::ERole role,
                                        win32::LPCWSTR id) override;
  win32::HRESULT OnPropertyValueChanged(win32::LPCWSTR id, const win32::PROPERTYKEY key) override;

  win32::BOOL HandleMessage(win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam) override;

 protected:
  win32::HRESULT LookupInterface(win32::REFIID iid, void** object) override;

 private:
  win32::HRESULT BindEndpoint(EndpointType type);
  win32::HRESULT WalkDevices(EndpointType type, const std::vector<AUDIO_DEVICE_INFO>& devices);
  void Rescan();
  void UnbindById(const win32::WCHAR* id);
  void PostWithId(win32::UINT message, win32::WPARAM wParam, win32::LPCWSTR id);
  // Frees the id copies of notifications still queued for the window.
  void DropPendingNotifications();
  AudioEndpointVista* EndpointOf(EndpointType type) const;
  win32::HRESULT CreatePolicyConfig(win32::IPolicyConfig** policy);

  win32::IMMDeviceEnumerator* enumerator = nullptr;
  AudioEndpointVista* endpoints[3] = {nullptr, nullptr, nullptr};
  win32::BOOL registered = 0;
  mutable std::recursive_mutex lock;
  win32::UINT stateMessage;
  win32::UINT presenceMessage;
};

}  // namespace quillon
