/*
 * Picks the back end for the running platform and holds the rules that the back ends share. A back
 * end reports what it sees through SetEndpointState, which stores the state, tells the handler and
 * lets UpdateFeedbackState start or stop microphone monitoring. Monitoring runs on the condition
 * that both endpoints are active and it is switched on, so each change to one of these inputs ends
 * in that same method. The rest is DirectSound support: a device is looked up by its interface
 * path, and channel masks are translated to speaker configurations through one table.
 */
#include "devicelib/audio_device.h"

#include <bit>
#include <new>

#ifdef QUILLON_PIPEWIRE_ENDPOINTS
#include "devicelib/audio_device_pipewire.h"
#endif
#include "devicelib/audio_device_vista.h"
#include "devicelib/audio_device_xp.h"
#include "devicelib/audio_input_feedback.h"
#include "devicelib/wide_text.h"

namespace quillon {

using namespace win32;

namespace {

struct SpeakerRow {
  DWORD mask;
  DWORD config;
};

// Row order matters because both lookups stop at the first match. Mask 0x3 occurs twice and gives
// stereo, since that row comes first, while the headphone configuration still maps back to 0x3.
constexpr SpeakerRow kSpeakerTable[] = {
    {0x4, DSSPEAKER_MONO},
    {0x3, DSSPEAKER_STEREO},
    {0x3, DSSPEAKER_HEADPHONE},
    {0x33, DSSPEAKER_QUAD},
    {0x107, DSSPEAKER_SURROUND},
    {0x3F, DSSPEAKER_5POINT1},
    {0x60F, DSSPEAKER_5POINT1_SURROUND},
    {0xFF, DSSPEAKER_7POINT1},
    {0x63F, DSSPEAKER_7POINT1_SURROUND},
};

// What the platform says of itself: a Windows desktop with its version, or no desktop at all.
struct PlatformKind {
  bool windows;
  OSVERSIONINFOW version;
};

// The back ends, asked in order; the first that fits the platform is created.
struct BackEnd {
  bool (*fits)(const PlatformKind& platform);
  AudioDevice* (*create)(Win32Api& api, IAudioDeviceHandler* handler, const WCHAR* renderPath,
                         const WCHAR* capturePath);
};

// Core Audio came with Windows 6.0, so major version 6 and up takes the first entry and 5 the
// second. The two Windows tests exclude each other, and the PipeWire entry exists only in builds
// that define its macro.
const BackEnd kBackEnds[] = {
    {[](const PlatformKind& p) { return p.windows && p.version.dwMajorVersion >= 6; },
     [](Win32Api& api, IAudioDeviceHandler* h, const WCHAR* r, const WCHAR* c) -> AudioDevice* {
       return new (std::nothrow) AudioDeviceVista(api, h, r, c);
     }},
    {[](const PlatformKind& p) { return p.windows && p.version.dwMajorVersion < 6; },
     [](Win32Api& api, IAudioDeviceHandler* h, const WCHAR* r, const WCHAR* c) -> AudioDevice* {
       return new (std::nothrow) AudioDeviceXP(api, h, r, c);
     }},
#ifdef QUILLON_PIPEWIRE_ENDPOINTS
    {[](const PlatformKind& p) { return !p.windows; },
     [](Win32Api&, IAudioDeviceHandler* h, const WCHAR* r, const WCHAR* c) -> AudioDevice* {
       return new (std::nothrow) AudioDevicePipeWire(h, r, c);
     }},
#endif
};

// What the enumeration callback needs, passed through its context pointer. It borrows the path and
// the result list from the caller of FindDirectSoundDevices.
struct Lookup {
  const WCHAR* path;
  bool isRender;
  bool firstOnly;
  std::vector<AUDIO_DEVICE_INFO>* found;
};

// Returning 1 asks for the next device and 0 ends the enumeration, so devices that do not match
// return 1. The texts are copied into the list's own strings.
BOOL enumerateCallback(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA* d, void* context) {
  auto& lookup = *static_cast<Lookup*>(context);
  if (d->Type != DIRECTSOUNDDEVICE_TYPE_WDM) return 1;
  const bool render = d->DataFlow == DIRECTSOUNDDEVICE_DATAFLOW_RENDER;
  if (render != lookup.isRender || !equalNoCase(d->Interface, lookup.path)) return 1;
  lookup.found->push_back(AUDIO_DEVICE_INFO{d->DeviceId, render ? 1 : 0, textOf(d->Interface),
                                            textOf(d->Module), d->WaveDeviceId,
                                            textOf(d->Description)});
  return lookup.firstOnly ? 0 : 1;
}

}  // namespace

AudioDevice* AudioDevice::Create(IAudioDeviceHandler* handler, const WCHAR* renderPath,
                                 const WCHAR* capturePath) {
  Win32Api& api = currentWin32();
  PlatformKind platform{true, {}};
  // GetVersionExW checks this size and fails when it is not set beforehand.
  platform.version.dwOSVersionInfoSize = sizeof platform.version;
  if (!api.GetVersionExW(&platform.version)) {
    // A platform without a desktop does not support the call; a desktop that fails it
    // cannot say which back end fits.
    if (api.GetLastError() != ERROR_NOT_SUPPORTED) return nullptr;
    platform.windows = false;
  }
  for (const BackEnd& backEnd : kBackEnds)
    if (backEnd.fits(platform)) return backEnd.create(api, handler, renderPath, capturePath);
  // Reached when no entry fits, as on a platform without a Windows desktop in a build without the
  // PipeWire back end.
  return nullptr;
}

void AudioDevice::Destroy(AudioDevice* device) { delete device; }

// The arrays have three places because the endpoint types are 1 and 2 and serve directly as
// indices; place 0 stays unknown and null. The paths are copies owned by this object, and the
// engine belongs to it as well.
AudioDevice::AudioDevice(Win32Api& api, IAudioDeviceHandler* handler, const WCHAR* renderPath,
                         const WCHAR* capturePath, MonitoringEngine* engine)
    : api(api),
      states{EndpointStateUnknown, EndpointStateUnknown, EndpointStateUnknown},
      paths{nullptr, copyText(renderPath), copyText(capturePath)},
      handler(handler),
      monitoringEnabled(0),
      feedback(engine ? engine : new AudioInputFeedbackImpl(api, nullptr, nullptr)) {}

AudioDevice::~AudioDevice() {
  delete feedback;
  for (WCHAR* path : paths) delete[] path;
}

// Without a rule lock this returns an empty guard that locks nothing. The mutex is recursive, so a
// handler called while a state change is being delivered can query the state on the same thread.
std::unique_lock<std::recursive_mutex> AudioDevice::LockRules() const {
  return ruleLock ? std::unique_lock(*ruleLock) : std::unique_lock<std::recursive_mutex>();
}

EndpointState AudioDevice::GetEndpointState(EndpointType type) const {
  if (type != EndpointRender && type != EndpointCapture) return EndpointStateUnknown;
  auto guard = LockRules();
  return states[type];
}

// One bit per speaker position: 0x3F has six bits set and gives 6 channels.
DWORD AudioDevice::GetMaskChannelsCount(DWORD mask) { return std::popcount(mask); }

BOOL AudioDevice::IsAudioInputFeedbackEnabled() const {
  auto guard = LockRules();
  return monitoringEnabled;
}

void AudioDevice::EnableAudioInputFeedback(BOOL enable) {
  auto guard = LockRules();
  // Both sides are reduced to true or false first, so enabling with 5 while the stored value is 1
  // counts as no change.
  if (!enable == !monitoringEnabled) return;
  monitoringEnabled = enable ? 1 : 0;
  UpdateFeedbackState();
}

// The type is used as an index without a check, so callers pass render or capture, and hold the
// rule lock if there is one. The state is stored before the handler is called, which lets the
// handler read the new value; a repeated state is not reported.
void AudioDevice::SetEndpointState(EndpointType type, EndpointState state) {
  if (states[type] == state) return;
  states[type] = state;
  if (handler) handler->OnEndpointStateChanged(type, state);
  UpdateFeedbackState();
}

void AudioDevice::UpdateFeedbackState() {
  if (states[EndpointRender] != EndpointStateActive ||
      states[EndpointCapture] != EndpointStateActive || !monitoringEnabled) {
    feedback->Stop();
    return;
  }
  // An engine that is already running is left alone, so a repeated call does not interrupt the
  // sound.
  if (feedback->IsRunning()) return;
  const int32_t render = GetWaveDeviceId(EndpointRender);
  const int32_t capture = GetWaveDeviceId(EndpointCapture);
  // -1 means that the back end has no device for that side; monitoring then stays off until a
  // later call.
  if (render != -1 && capture != -1) feedback->StartWithIds(render, capture);
}

DWORD AudioDevice::SpeakerConfigOfMask(DWORD mask) {
  for (const SpeakerRow& row : kSpeakerTable)
    if (row.mask == mask) return row.config;
  return 0;
}

DWORD AudioDevice::MaskOfSpeakerConfig(DWORD config) {
  for (const SpeakerRow& row : kSpeakerTable)
    if (row.config == config) return row.mask;
  return 0;
}

// Appends to the caller's list and returns whether this call added something. Objects are released
// in reverse order of creation, and the library is freed last because their code lives in it.
bool AudioDevice::FindDirectSoundDevices(Win32Api& api, const WCHAR* path, bool isRender,
                                         bool firstOnly, std::vector<AUDIO_DEVICE_INFO>* found) {
  const size_t before = found->size();
  HMODULE library = api.LoadLibraryW(u"dsound.dll");
  if (!library) return false;
  bool listed = false;
  // The class factory comes straight from the library's export, so the private class needs no
  // registration with COM.
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(
      api.GetProcAddress(library, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  if (getClassObject &&
      SUCCEEDED(getClassObject(CLSID_DirectSoundPrivate, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)))) {
    IKsPropertySet* properties = nullptr;
    if (SUCCEEDED(factory->CreateInstance(nullptr, IID_IKsPropertySet,
                                          reinterpret_cast<void**>(&properties)))) {
      Lookup lookup{path, isRender, firstOnly, found};
      // Callback and lookup travel in the property's data block. Get runs the callback before it
      // returns, so both can live on this stack.
      DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA data{enumerateCallback, &lookup};
      ULONG returned = 0;
      listed = SUCCEEDED(properties->Get(DSPROPSETID_DirectSoundDevice,
                                         DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W, nullptr, 0,
                                         &data, sizeof data, &returned));
      properties->Release();
    }
    factory->Release();
  }
  api.FreeLibrary(library);
  // A failed enumeration matches nothing, whatever its callback had collected.
  if (!listed) found->resize(before);
  return found->size() > before;
}

// Path and direction are filled in before the search. When no device matches, the caller gets 0
// with just these two fields set.
BOOL AudioDevice::GetDeviceByPath(EndpointType type, AUDIO_DEVICE_INFO* info) {
  if (!paths[type]) return 0;
  info->interfacePath = paths[type];
  info->isRender = type == EndpointRender;
  std::vector<AUDIO_DEVICE_INFO> found;
  if (!FindDirectSoundDevices(api, paths[type], type == EndpointRender, true, &found)) return 0;
  *info = found.front();
  return 1;
}

// The mask is translated first, so a layout outside the table fails with no match before a device
// is looked up.
HRESULT AudioDevice::SetDirectSoundSpeakerConfig(EndpointType type, DWORD mask) {
  const DWORD config = SpeakerConfigOfMask(mask);
  if (!config) return HRESULT_FROM_WIN32(ERROR_NO_MATCH);
  AUDIO_DEVICE_INFO info;
  if (!GetDeviceByPath(type, &info)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  IDirectSound* sound = nullptr;
  HRESULT hr = api.DirectSoundCreate(&info.deviceId, &sound, nullptr);
  if (SUCCEEDED(hr)) {
    hr = sound->SetSpeakerConfig(config);
    sound->Release();
  }
  return hr;
}

// The mask stays untouched when the device is not found. After that it starts at 0, and 0 with a
// success result means that the configuration is not in the table.
HRESULT AudioDevice::GetDirectSoundSpeakerConfig(EndpointType type, DWORD* mask) {
  AUDIO_DEVICE_INFO info;
  if (!GetDeviceByPath(type, &info)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  *mask = 0;
  IDirectSound* sound = nullptr;
  HRESULT hr = api.DirectSoundCreate(&info.deviceId, &sound, nullptr);
  if (SUCCEEDED(hr)) {
    DWORD config = 0;
    hr = sound->GetSpeakerConfig(&config);
    if (SUCCEEDED(hr)) *mask = MaskOfSpeakerConfig(config);
    sound->Release();
  }
  return hr;
}

}  // namespace quillon
