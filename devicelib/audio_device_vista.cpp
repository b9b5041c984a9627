/*
 * Binds up to one render and one capture endpoint, chosen from the devices found for the two
 * configured paths, and serves volume, mute and format requests on them. Initialize creates the
 * window and the enumerator, registers for notifications, then binds what is present. Device
 * notifications arrive on system threads, are posted to the window with a copied id, and end in
 * HandleMessage, which either rescans or unbinds. The endpoint table is read and changed under a
 * recursive lock. Uninitialize reverses the setup and lets go of that lock before it waits for
 * callbacks.
 */
#include "devicelib/audio_device_vista.h"

#include <cmath>
#include <new>

#include "devicelib/wide_text.h"

namespace quillon {

using namespace win32;

namespace {

constexpr WCHAR kWindowClass[] = u"{B6C53F26-85A6-415F-AFF4-CC9874CA86FD}";
// RegisterWindowMessageW turns this string and the next into message ids in the constructor.
// HandleMessage and DropPendingNotifications recognise the notifications by those ids.
constexpr WCHAR kStateMessage[] = u"{85890B85-B7B9-4C6B-BF77-4F87F3243BCA}";
constexpr WCHAR kPresenceMessage[] = u"{512041CA-B423-4A7B-B9D9-03B2C4CE722E}";
// Marks this library's own volume changes when the system cannot make a GUID.
constexpr GUID kFallbackEventContext = {0x5E0A7C19, 0x3B52, 0x4D6E, {0x9A, 0x41, 0x7C, 0x0D, 0x22, 0x8F, 0x61, 0xB3}};

// Accepted form factors per type, each list ending with UnknownFormFactor.
constexpr DWORD kRenderFormFactors[] = {Speakers, Headset, UnknownFormFactor};
constexpr DWORD kCaptureFormFactors[] = {Microphone, Headset, UnknownFormFactor};

// Scans the list for the type until its end marker, so UnknownFormFactor itself is never accepted.
// Headset is in both lists, while Microphone with EndpointRender passes Speakers and Headset,
// reaches the marker and gives false.
bool accepted(EndpointType type, DWORD formFactor) {
  for (const DWORD* f = type == EndpointRender ? kRenderFormFactors : kCaptureFormFactors;
       *f != UnknownFormFactor; ++f)
    if (*f == formFactor) return true;
  return false;
}

template <class T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

// ---- AudioEndpointVista ------------------------------------------------------------------

AudioEndpointVista::AudioEndpointVista(Win32Api& api, EndpointType type, IMMDevice* device,
                                       DWORD waveDeviceId, IAudioDeviceHandler* handler)
    : device(device), handler(handler), type(type), waveDeviceId(waveDeviceId) {
  // WalkDevices releases its own reference after construction, so the endpoint needs one of its
  // own, which Destroy gives back.
  device->AddRef();
  if (FAILED(api.CoCreateGuid(&eventContext))) eventContext = kFallbackEventContext;
  // When activation fails the endpoint still exists with a null volume, so every user of volume
  // has to test it first.
  if (SUCCEEDED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                                 reinterpret_cast<void**>(&volume))) &&
      volume) {
    volume->RegisterControlChangeNotify(this);
    BOOL muted = 1;
    // A mute state that can't be read counts as muted, the same choice GetMute makes.
    if (FAILED(volume->GetMute(&muted))) muted = 1;
    cachedMute = muted;
    float level = 0.0f;
    if (SUCCEEDED(volume->GetMasterVolumeLevelScalar(&level))) cachedVolume = level;
  } else {
    volume = nullptr;
  }
  LPWSTR id = nullptr;
  if (SUCCEEDED(device->GetId(&id)) && id) endpointId = id;
  // Runs after a failed GetId as well, since CoTaskMemFree ignores null.
  api.CoTaskMemFree(id);
}

// The callback has to be unregistered while volume is still held. The final Release may delete the
// object, so no member may be touched after it, and callers must have taken the pointer out of the
// table before.
void AudioEndpointVista::Destroy() {
  if (volume) volume->UnregisterControlChangeNotify(this);
  release(volume);
  release(device);
  Release();
}

HRESULT AudioEndpointVista::LookupInterface(REFIID iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_IAudioEndpointVolumeCallback) {
    *object = static_cast<IAudioEndpointVolumeCallback*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT AudioEndpointVista::OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* notify) {
  if (!notify) return E_POINTER;
  // Changes made through this endpoint carry its eventContext and are skipped here. SetVolume and
  // SetMute therefore update cachedMute themselves, and SetVolume reports its own un-mute.
  if (notify->guidEventContext != GUID_NULL && notify->guidEventContext == eventContext) return S_OK;
  DWORD flags = 0;
  // Exchange stores the new value and returns the old one in a single step, so a change is
  // detected against exactly the value it replaced. Bit 2 stands for mute and bit 1 for volume:
  // going from 0.5 unmuted to 0.25 muted gives flags 3, and a notification that alters neither
  // gives 0 and no call.
  if (cachedMute.exchange(notify->bMuted) != notify->bMuted) flags |= 2;
  const float previous = cachedVolume.exchange(notify->fMasterVolume);
  // A NaN on either side counts as a change.
  if (!(previous == notify->fMasterVolume)) flags |= 1;
  if (flags && handler) handler->OnEndpointVolumeChanged(type, flags, 0);
  return S_OK;
}

// ---- AudioDeviceVista --------------------------------------------------------------------

AudioDeviceVista::AudioDeviceVista(Win32Api& api, IAudioDeviceHandler* handler,
                                   const WCHAR* renderPath, const WCHAR* capturePath)
    : AudioDevice(api, handler, renderPath, capturePath),
      DispatcherWindow(api),
      stateMessage(api.RegisterWindowMessageW(kStateMessage)),
      presenceMessage(api.RegisterWindowMessageW(kPresenceMessage)) {}

// Uninitialize keeps the enumerator so that a later Initialize can reuse it, which leaves its
// release to the destructor.
AudioDeviceVista::~AudioDeviceVista() {
  Uninitialize();
  release(enumerator);
}

HRESULT AudioDeviceVista::LookupInterface(REFIID iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_IMMNotificationClient) {
    *object = static_cast<IMMNotificationClient*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Can be called again: each step already done is skipped, and after a failure the finished steps
// are kept for the next attempt. The result is 1 even when neither endpoint was bound, because a
// later arrival can bind them through Rescan.
BOOL AudioDeviceVista::Initialize() {
  std::lock_guard guard(lock);
  if (!window) CreateDispatcherWindow(kWindowClass);
  if (!enumerator &&
      FAILED(api.CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator)))) {
    enumerator = nullptr;
    return 0;
  }
  if (!registered) {
    if (FAILED(enumerator->RegisterEndpointNotificationCallback(this))) return 0;
    registered = 1;
  }
  BindEndpoint(EndpointRender);
  BindEndpoint(EndpointCapture);
  return 1;
}

void AudioDeviceVista::Uninitialize() {
  std::unique_lock guard(lock);
  // Unregistering and destroying endpoints wait for callbacks in progress, and those may call
  // back into this object from their threads: neither happens under the lock.
  const bool wasRegistered = registered;
  // With the lock held, PostWithId can't queue another id between emptying the queue and
  // destroying the window. The queue goes first because its messages own their id copies.
  registered = 0;
  IMMDeviceEnumerator* from = enumerator;
  DropPendingNotifications();
  DestroyDispatcherWindow();
  // Taking the pointers out of the table under the lock means no other method can reach an
  // endpoint once the lock is released and Destroy runs.
  AudioEndpointVista* taken[3] = {nullptr, endpoints[1], endpoints[2]};
  endpoints[1] = endpoints[2] = nullptr;
  guard.unlock();
  if (wasRegistered) from->UnregisterEndpointNotificationCallback(this);
  for (AudioEndpointVista* endpoint : taken)
    if (endpoint) endpoint->Destroy();
  guard.lock();
  for (EndpointType type : {EndpointRender, EndpointCapture})
    if (states[type] != EndpointStateAbsent) SetEndpointState(type, EndpointStateAbsent);
}

BOOL AudioDeviceVista::IsInitialized() {
  std::lock_guard guard(lock);
  return registered;
}

// Gives null for an unbound endpoint and for a type that is neither render nor capture, which also
// keeps the index in range. The caller must hold the lock for as long as it uses the pointer.
AudioEndpointVista* AudioDeviceVista::EndpointOf(EndpointType type) const {
  return type == EndpointRender || type == EndpointCapture ? endpoints[type] : nullptr;
}

DWORD AudioDeviceVista::GetVolume(EndpointType type) {
  std::lock_guard guard(lock);
  AudioEndpointVista* endpoint = EndpointOf(type);
  if (!endpoint) return 0;
  float level = 0.0f;
  if (endpoint->volume && FAILED(endpoint->volume->GetMasterVolumeLevelScalar(&level))) level = 0.0f;
  // Adding 0.5 rounds to the nearest percent: a level of 0.375 becomes 37.5, then 38. Without a
  // volume control the level stays 0 and the result is 0.
  return static_cast<DWORD>(level * 100.0f + 0.5f);
}

BOOL AudioDeviceVista::SetVolume(EndpointType type, DWORD percent) {
  std::lock_guard guard(lock);
  AudioEndpointVista* endpoint = EndpointOf(type);
  if (!endpoint) return 0;
  // Setting a render volume also un-mutes the endpoint, before the level is applied. If the mute
  // state can't be read, it is taken as muted so that the un-mute is still tried.
  if (type == EndpointRender && endpoint->volume) {
    BOOL muted = 1;
    if (SUCCEEDED(endpoint->volume->GetMute(&muted)))
      endpoint->cachedMute = muted;
    else
      muted = 1;
    // Only an un-mute that happened is reported.
    if (muted && SUCCEEDED(endpoint->volume->SetMute(0, &endpoint->eventContext))) {
      endpoint->cachedMute = 0;
      // Reported from here because OnNotify drops changes carrying this eventContext. The handler
      // runs with the lock held, and the recursive mutex lets it call back into this object on the
      // same thread.
      if (handler) handler->OnEndpointVolumeChanged(type, 2, 0);
    }
  }
  if (!endpoint->volume) return 0;
  // Maps percent to the scalar range, so 50 becomes 0.5. Core Audio accepts 0.0 to 1.0, so 150
  // becomes 1.5 and the call fails with result 0.
  return SUCCEEDED(endpoint->volume->SetMasterVolumeLevelScalar(static_cast<float>(percent) * 0.01f,
                                                                &endpoint->eventContext));
}

BOOL AudioDeviceVista::GetMute(EndpointType type) {
  std::lock_guard guard(lock);
  AudioEndpointVista* endpoint = EndpointOf(type);
  if (!endpoint) return 0;
  // An endpoint without a volume control reads as muted, whereas an unbound one reads as not
  // muted.
  if (!endpoint->volume) return 1;
  BOOL muted = 1;
  if (FAILED(endpoint->volume->GetMute(&muted))) return 1;
  endpoint->cachedMute = muted;
  return muted;
}

BOOL AudioDeviceVista::SetMute(EndpointType type, BOOL mute) {
  std::lock_guard guard(lock);
  AudioEndpointVista* endpoint = EndpointOf(type);
  if (!endpoint || !endpoint->volume) return 0;
  if (FAILED(endpoint->volume->SetMute(mute, &endpoint->eventContext))) return 0;
  endpoint->cachedMute = mute;
  return 1;
}

DWORD AudioDeviceVista::GetChannelCount(EndpointType type) {
  std::lock_guard guard(lock);
  AudioEndpointVista* endpoint = EndpointOf(type);
  UINT count = 0;
  if (!endpoint || !endpoint->volume || FAILED(endpoint->volume->GetChannelCount(&count))) return 0;
  return count;
}

int32_t AudioDeviceVista::GetWaveDeviceId(EndpointType type) {
  std::lock_guard guard(lock);
  AudioEndpointVista* endpoint = EndpointOf(type);
  // -1 means that no endpoint is bound for the type.
  return endpoint ? static_cast<int32_t>(endpoint->waveDeviceId) : -1;
}

// Needs the lock held and the enumerator created. An endpoint that is already bound is kept and
// counts as success.
HRESULT AudioDeviceVista::BindEndpoint(EndpointType type) {
  if (!paths[type]) return E_INVALIDARG;
  if (endpoints[type]) return S_OK;
  std::vector<AUDIO_DEVICE_INFO> devices;
  if (!FindDirectSoundDevices(api, paths[type], type == EndpointRender, false, &devices))
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return WalkDevices(type, devices);
}

// Tries the devices in order and stops at the first with an accepted form factor, even if that one
// is not active. In that case nothing is bound and the result is ERROR_NOT_FOUND.
HRESULT AudioDeviceVista::WalkDevices(EndpointType type,
                                      const std::vector<AUDIO_DEVICE_INFO>& devices) {
  HRESULT hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  AudioEndpointVista* bound = nullptr;
  for (const AUDIO_DEVICE_INFO& info : devices) {
    IMMDevice* device = nullptr;
    hr = enumerator->GetDevice(info.module.c_str(), &device);
    if (FAILED(hr) || !device) continue;
    bool isAccepted = false;
    IPropertyStore* store = nullptr;
    hr = device->OpenPropertyStore(STGM_READ, &store);
    if (SUCCEEDED(hr) && store) {
      PROPVARIANT value{};
      hr = store->GetValue(PKEY_AudioEndpoint_FormFactor, &value);
      if (SUCCEEDED(hr)) isAccepted = accepted(type, value.ulVal);
      api.PropVariantClear(&value);
      store->Release();
    }
    if (isAccepted) {
      DWORD state = 0;
      hr = device->GetState(&state);
      if (SUCCEEDED(hr) && state == DEVICE_STATE_ACTIVE) {
        bound = new (std::nothrow) AudioEndpointVista(api, type, device, info.waveDeviceId, handler);
        hr = bound ? S_OK : E_OUTOFMEMORY;
      } else if (SUCCEEDED(hr)) {
        hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      }
    }
    // Runs for accepted and rejected devices alike; a bound endpoint lives on through the
    // reference its constructor added.
    device->Release();
    if (isAccepted) break;
  }
  if (bound) {
    endpoints[type] = bound;
    SetEndpointState(type, EndpointStateActive);
  }
  return hr;
}

void AudioDeviceVista::Rescan() {
  std::lock_guard guard(lock);
  if (!enumerator) return;
  for (EndpointType type : {EndpointRender, EndpointCapture}) {
    // Bound endpoints are left alone, so an arrival can fill an empty slot but never replaces an
    // endpoint in use.
    if (!paths[type] || endpoints[type]) continue;
    std::vector<AUDIO_DEVICE_INFO> devices;
    if (!FindDirectSoundDevices(api, paths[type], type == EndpointRender, false, &devices)) continue;
    if (SUCCEEDED(WalkDevices(type, devices))) break;
  }
}

void AudioDeviceVista::UnbindById(const WCHAR* id) {
  std::unique_lock guard(lock);
  for (EndpointType type : {EndpointRender, EndpointCapture}) {
    AudioEndpointVista* endpoint = endpoints[type];
    if (!endpoint || endpoint->endpointId != textOf(id)) continue;
    // Cleared while the lock is still held, so that no other thread can pick up the endpoint
    // during Destroy.
    endpoints[type] = nullptr;
    // The endpoint's callback may be calling the handler, which may call back in here.
    guard.unlock();
    endpoint->Destroy();
    guard.lock();
    SetEndpointState(type, EndpointStateAbsent);
    return;
  }
}

HRESULT AudioDeviceVista::CreatePolicyConfig(IPolicyConfig** policy) {
  const HRESULT hr = api.CoCreateInstance(CLSID_PolicyConfig, nullptr, CLSCTX_ALL, IID_IPolicyConfig,
                                          reinterpret_cast<void**>(policy));
  if (FAILED(hr)) *policy = nullptr;
  return hr;
}

HRESULT AudioDeviceVista::SetSpeakerConfig(EndpointType type, DWORD channelMask, WORD channels,
                                           WORD bitsPerSample, DWORD sampleRate) {
  AUDIO_DEVICE_INFO info;
  if (!paths[type]) return E_INVALIDARG;
  if (!GetDeviceByPath(type, &info)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  SetDirectSoundSpeakerConfig(type, channelMask);
  IPolicyConfig* policy = nullptr;
  HRESULT hr = CreatePolicyConfig(&policy);
  if (FAILED(hr)) return hr;
  WAVEFORMATEX* current = nullptr;
  hr = policy->GetDeviceFormat(info.module.c_str(), 0, &current);
  if (FAILED(hr) || !current) {
    policy->Release();
    return FAILED(hr) ? hr : E_POINTER;
  }
  // Zero for the bit depth or the sample rate means keep the current value. Both have to be read
  // before the format is freed.
  if (bitsPerSample == 0) bitsPerSample = current->wBitsPerSample;
  if (sampleRate == 0) sampleRate = current->nSamplesPerSec;
  api.CoTaskMemFree(current);

  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = channels;
  format.Format.nSamplesPerSec = sampleRate;
  format.Format.wBitsPerSample = bitsPerSample;
  // For 2 channels of 16 bits at 48000 Hz, a block is 2 * 16 / 8 = 4 bytes and the rate is 48000 *
  // 4 = 192000 bytes per second.
  format.Format.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  format.Format.nAvgBytesPerSec = sampleRate * format.Format.nBlockAlign;
  // Size of what follows the basic WAVEFORMATEX: 2 bytes of samples, 4 of channel mask and 16 of
  // subformat GUID.
  format.Format.cbSize = 22;
  format.Samples.wValidBitsPerSample = bitsPerSample;
  format.dwChannelMask = channelMask;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  hr = policy->SetDeviceFormat(info.module.c_str(), &format.Format, nullptr);
  if (SUCCEEDED(hr)) {
    // Results of these property writes are ignored; once the format is set, the method reports
    // success.
    for (const PROPERTYKEY& key : {PKEY_AudioEndpoint_PhysicalSpeakers, PKEY_AudioEndpoint_FullRangeSpeakers}) {
      PROPVARIANT value{};
      value.vt = VT_UI4;
      value.ulVal = channelMask;
      policy->SetPropertyValue(info.module.c_str(), 0, key, &value);
    }
    hr = S_OK;
  }
  policy->Release();
  return hr;
}

HRESULT AudioDeviceVista::GetSpeakerConfig(EndpointType type, DWORD* channelMask) {
  AUDIO_DEVICE_INFO info;
  if (!paths[type]) return E_INVALIDARG;
  if (!GetDeviceByPath(type, &info)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  IPolicyConfig* policy = nullptr;
  HRESULT hr = CreatePolicyConfig(&policy);
  if (FAILED(hr)) return hr;
  WAVEFORMATEX* current = nullptr;
  hr = policy->GetDeviceFormat(info.module.c_str(), 0, &current);
  if (SUCCEEDED(hr) && current) {
    // The mask may be read only if the block is tagged extensible and large enough to hold it.
    // Otherwise it follows from the channel count: 0x3 (front left and right) for two, 0x4 (front
    // centre) for one, 0 for other counts.
    if (current->wFormatTag == WAVE_FORMAT_EXTENSIBLE && current->cbSize >= 22)
      *channelMask = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(current)->dwChannelMask;
    else
      *channelMask = current->nChannels == 2 ? 0x3 : current->nChannels == 1 ? 0x4 : 0;
    hr = S_OK;
  } else if (SUCCEEDED(hr)) {
    hr = E_POINTER;
  }
  api.CoTaskMemFree(current);
  policy->Release();
  return hr;
}

// ---- Notifications -----------------------------------------------------------------------

void AudioDeviceVista::PostWithId(UINT message, WPARAM wParam, LPCWSTR id) {
  std::lock_guard guard(lock);
  if (!window) return;
  // The id is copied because the message is handled after the callback has returned. A posted copy
  // belongs to the message and is freed by HandleMessage or DropPendingNotifications; if posting
  // fails it is freed here.
  WCHAR* copy = copyText(id ? id : u"");
  if (!copy) return;
  if (!api.PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(copy))) delete[] copy;
}

HRESULT AudioDeviceVista::OnDeviceStateChanged(LPCWSTR id, DWORD newState) {
  PostWithId(stateMessage, newState, id);
  return S_OK;
}

HRESULT AudioDeviceVista::OnDeviceAdded(LPCWSTR id) {
  PostWithId(presenceMessage, 1, id);
  return S_OK;
}

HRESULT AudioDeviceVista::OnDeviceRemoved(LPCWSTR id) {
  PostWithId(presenceMessage, 0, id);
  return S_OK;
}

HRESULT AudioDeviceVista::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) {
  // Unlike the other notifications, this one is not posted: the handler is called directly on the
  // system thread, without the lock.
  if (handler) handler->OnDeviceChanged();
  return S_OK;
}

HRESULT AudioDeviceVista::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

BOOL AudioDeviceVista::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != stateMessage && message != presenceMessage) return 0;
  auto* id = reinterpret_cast<WCHAR*>(lParam);
  // wParam depends on the message: the new state for stateMessage, 1 or 0 for presenceMessage. A
  // state other than DEVICE_STATE_ACTIVE, such as unplugged or disabled, is treated like a
  // removal.
  const bool arrived = message == stateMessage ? wParam == DEVICE_STATE_ACTIVE : wParam != 0;
  if (arrived)
    Rescan();
  else
    UnbindById(id);
  delete[] id;
  return 1;
}

// Must run before the window is destroyed, and on the thread that owns it, since PeekMessage sees
// only the calling thread's messages. Using the same id for both filter bounds leaves other
// messages queued.
void AudioDeviceVista::DropPendingNotifications() {
  if (!window) return;
  MSG msg;
  for (UINT message : {stateMessage, presenceMessage})
    while (api.PeekMessageW(&msg, window, message, message, PM_REMOVE))
      delete[] reinterpret_cast<WCHAR*>(msg.lParam);
}

}  // namespace quillon
