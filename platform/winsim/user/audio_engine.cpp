#include "platform/winsim/user/audio_engine.h"
#include "platform/winsim/user/audio_engine_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/winsim/kernel/io_manager.h"
#include "platform/winsim/kernel/pnp.h"
#include "platform/winsim/ks/ks.h"
#include "platform/winsim/usbaudio/usb_audio.h"

namespace winsim {

namespace w = quillon::win32;
using w::IAudioEndpointVolumeCallback;
using w::IMMNotificationClient;

namespace {

std::atomic<AudioEngine*> gActive{nullptr};

std::u16string win32Form(std::u16string_view link) {
  if (link.substr(0, 4) == u"\\??\\") return u"\\\\?\\" + std::u16string(link.substr(4));
  return std::u16string(link);
}

bool sameNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && _wcsnicmp(a.data(), b.data(), a.size()) == 0;
}

w::LPWSTR taskCopy(w::Win32Api& api, std::u16string_view text) {
  auto* copy = static_cast<w::WCHAR*>(api.CoTaskMemAlloc((text.size() + 1) * 2));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size() * 2);
  copy[text.size()] = 0;
  return copy;
}


}  // namespace

// ---- Kernel streaming --------------------------------------------------------------------

namespace {

NTSTATUS ksProperty(AudioEngine::Device& d, const void* request, ULONG requestSize, void* data,
                    ULONG dataSize, ULONG* returned = nullptr) {
  std::lock_guard lock(d.io);
  if (!d.filter) return STATUS_DEVICE_REMOVED;
  const IO_STATUS_BLOCK r =
      ioDeviceControl(d.filter, IOCTL_KS_PROPERTY, request, requestSize, data, dataSize, KernelMode)->wait();
  if (returned) *returned = static_cast<ULONG>(r.Information);
  return r.Status;
}

KSNODEPROPERTY_AUDIO_CHANNEL channelRequest(ULONG id, ULONG flags, LONG node, LONG channel) {
  return {{{KSPROPSETID_Audio, id, flags | KSPROPERTY_TYPE_TOPOLOGY}, static_cast<ULONG>(node), 0}, channel, 0};
}

// What the audio service learns when a device arrives: the render pin's data ranges, the
// topology's nodes and the volume node's range.
void learnDevice(AudioEngine::Device& d, bool askDataRanges) {
  KSP_PIN ranges{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET}, kUsbRenderPin, 0};
  std::vector<uint8_t> buffer(4096);
  if (askDataRanges) ksProperty(d, &ranges, sizeof ranges, buffer.data(), static_cast<ULONG>(buffer.size()));
  KSPROPERTY nodes{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET};
  ULONG got = 0;
  if (NT_SUCCESS(ksProperty(d, &nodes, sizeof nodes, buffer.data(), static_cast<ULONG>(buffer.size()), &got)) &&
      got >= sizeof(KSMULTIPLE_ITEM)) {
    const ULONG count = loadRecord<KSMULTIPLE_ITEM>(buffer.data()).Count;
    for (ULONG i = 0; i < count && sizeof(KSMULTIPLE_ITEM) + (i + 1) * sizeof(GUID) <= got; ++i) {
      const GUID type = loadRecord<GUID>(buffer.data() + sizeof(KSMULTIPLE_ITEM) + i * sizeof(GUID));
      if (type == KSNODETYPE_SUPERMIX && d.supermixNode < 0) d.supermixNode = static_cast<LONG>(i);
      if (type == KSNODETYPE_VOLUME && d.volumeNode < 0) d.volumeNode = static_cast<LONG>(i);
    }
  }
  if (d.volumeNode < 0) return;
  auto support = channelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, d.volumeNode, 0);
  if (!NT_SUCCESS(ksProperty(d, &support, sizeof support, buffer.data(), static_cast<ULONG>(buffer.size()), &got)))
    return;
  constexpr size_t kMembersAt = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
  if (got < kMembersAt) return;
  const auto header = loadRecord<KSPROPERTY_MEMBERSHEADER>(buffer.data() + sizeof(KSPROPERTY_DESCRIPTION));
  d.volumeChannels = header.MembersCount;
  if (header.MembersCount == 0) return;
  if (header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES && got >= kMembersAt + sizeof(KSPROPERTY_STEPPING_LONG)) {
    const auto step = loadRecord<KSPROPERTY_STEPPING_LONG>(buffer.data() + kMembersAt);
    d.volumeStep = step.SteppingDelta;
    d.volumeMinimum = step.Bounds.SignedMinimum;
    d.volumeMaximum = step.Bounds.SignedMaximum;
  } else if (got >= kMembersAt + sizeof(KSPROPERTY_BOUNDS_LONG)) {
    const auto bounds = loadRecord<KSPROPERTY_BOUNDS_LONG>(buffer.data() + kMembersAt);
    d.volumeMinimum = bounds.SignedMinimum;
    d.volumeMaximum = bounds.SignedMaximum;
  }
}

HRESULT resultOf(NTSTATUS status) {
  return NT_SUCCESS(status) ? S_OK : w::HRESULT_FROM_WIN32(quillon::win32ErrorFromNtStatus(status));
}

// Reads channel 0 of a node property, or sets every channel of the volume node to one value.
template <class T>
HRESULT getChannelZero(AudioEngine::Device& d, ULONG id, T* value) {
  auto request = channelRequest(id, KSPROPERTY_TYPE_GET, d.volumeNode, 0);
  return resultOf(ksProperty(d, &request, sizeof request, value, sizeof *value));
}
template <class T>
HRESULT setAllChannels(AudioEngine::Device& d, ULONG id, T value) {
  for (ULONG channel = 0; channel < d.volumeChannels; ++channel) {
    auto request = channelRequest(id, KSPROPERTY_TYPE_SET, d.volumeNode, static_cast<LONG>(channel));
    if (const HRESULT hr = resultOf(ksProperty(d, &request, sizeof request, &value, sizeof value)); FAILED(hr)) return hr;
  }
  return S_OK;
}

bool hasKernelVolume(const AudioEngine::Endpoint& e) {
  return e.render && e.device && e.device->volumeNode >= 0 && e.device->volumeMaximum > e.device->volumeMinimum;
}

}  // namespace

// ---- COM objects of the services ---------------------------------------------------------

namespace {

using EndpointPtr = std::shared_ptr<AudioEngine::Endpoint>;

class PropertyStore final : public ComObject<w::IPropertyStore> {
 public:
  PropertyStore(AudioEngine& engine, EndpointPtr e) : engine_(engine), e_(std::move(e)) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown) return answer<w::IPropertyStore>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT GetCount(DWORD* count) override { return w::E_NOTIMPL; }
  HRESULT GetAt(DWORD, w::PROPERTYKEY*) override { return w::E_NOTIMPL; }
  HRESULT GetValue(const w::PROPERTYKEY& key, w::PROPVARIANT* value) override {
    if (!value) return w::E_POINTER;
    std::memset(value, 0, sizeof *value);
    if (engine_.desktop().shouldFail(UserFault::PropertyRead)) return w::E_FAIL;
    if (!(key.fmtid == w::kAudioEndpointPropertySet)) return S_OK;  // VT_EMPTY
    if (key.pid == w::PKEY_AudioEndpoint_FormFactor.pid) {
      value->vt = w::VT_UI4;
      value->ulVal = e_->formFactor;
      return S_OK;
    }
    auto it = e_->properties.find(key.pid);
    if (it != e_->properties.end()) {
      value->vt = w::VT_UI4;
      value->ulVal = it->second;
    }
    return S_OK;
  }
  HRESULT SetValue(const w::PROPERTYKEY&, const w::PROPVARIANT&) override { return w::E_NOTIMPL; }
  HRESULT Commit() override { return w::E_NOTIMPL; }

 private:
  AudioEngine& engine_;
  EndpointPtr e_;
};

class EndpointVolume final : public ComObject<w::IAudioEndpointVolume> {
 public:
  EndpointVolume(AudioEngine& engine, EndpointPtr e) : engine_(engine), e_(std::move(e)) {}
  ~EndpointVolume() override {
    // Callbacks left registered are released with the object.
    while (!e_->callbacks.empty() && engine_.removeCallback(*e_, e_->callbacks.front())) {
    }
  }
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown || iid == w::IID_IAudioEndpointVolume) return answer<w::IAudioEndpointVolume>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) override {
    if (!notify) return w::E_POINTER;
    engine_.addCallback(*e_, notify);
    return S_OK;
  }
  HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) override {
    if (!notify) return w::E_POINTER;
    return engine_.removeCallback(*e_, notify) ? S_OK : w::E_INVALIDARG;
  }
  HRESULT GetChannelCount(w::UINT* count) override {
    if (!count) return w::E_POINTER;
    *count = hasKernelVolume(*e_) ? e_->device->volumeChannels.load() : 1u;
    return S_OK;
  }
  HRESULT SetMasterVolumeLevel(float, const GUID*) override { return w::E_NOTIMPL; }
  HRESULT SetMasterVolumeLevelScalar(float level, const GUID* context) override {
    if (!(level >= 0.0f && level <= 1.0f)) return w::E_INVALIDARG;
    return engine_.setVolume(*e_, level, context);
  }
  HRESULT GetMasterVolumeLevel(float*) override { return w::E_NOTIMPL; }
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (!level) return w::E_POINTER;
    return engine_.getVolume(*e_, level);
  }
  HRESULT SetChannelVolumeLevel(w::UINT, float, const GUID*) override { return w::E_NOTIMPL; }
  HRESULT SetChannelVolumeLevelScalar(w::UINT, float, const GUID*) override { return w::E_NOTIMPL; }
  HRESULT GetChannelVolumeLevel(w::UINT, float*) override { return w::E_NOTIMPL; }
  HRESULT GetChannelVolumeLevelScalar(w::UINT, float*) override { return w::E_NOTIMPL; }
  HRESULT SetMute(BOOL mute, const GUID* context) override { return engine_.setMute(*e_, mute, context); }
  HRESULT GetMute(BOOL* mute) override {
    if (!mute) return w::E_POINTER;
    if (engine_.desktop().shouldFail(UserFault::GetMute)) return w::E_FAIL;
    return engine_.getMute(*e_, mute);
  }

 private:
  AudioEngine& engine_;
  EndpointPtr e_;
};

class MMDevice final : public ComObject<w::IMMDevice> {
 public:
  MMDevice(AudioEngine& engine, EndpointPtr e) : engine_(engine), e_(std::move(e)) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown) return answer<w::IMMDevice>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT Activate(w::REFIID iid, DWORD, w::PROPVARIANT*, void** object) override {
    if (!object) return w::E_POINTER;
    *object = nullptr;
    if (!(iid == w::IID_IAudioEndpointVolume)) return w::E_NOINTERFACE;
    if (engine_.desktop().shouldFail(UserFault::Activate)) return w::E_OUTOFMEMORY;
    *object = static_cast<w::IAudioEndpointVolume*>(new EndpointVolume(engine_, e_));
    return S_OK;
  }
  HRESULT OpenPropertyStore(DWORD, w::IPropertyStore** store) override {
    if (!store) return w::E_POINTER;
    *store = new PropertyStore(engine_, e_);
    return S_OK;
  }
  HRESULT GetId(w::LPWSTR* id) override {
    if (!id) return w::E_POINTER;
    *id = taskCopy(engine_.desktop(), e_->id);
    return *id ? S_OK : w::E_OUTOFMEMORY;
  }
  HRESULT GetState(DWORD* state) override {
    if (!state) return w::E_POINTER;
    *state = e_->state;
    return S_OK;
  }

 private:
  AudioEngine& engine_;
  EndpointPtr e_;
};

class Enumerator final : public ComObject<w::IMMDeviceEnumerator> {
 public:
  explicit Enumerator(AudioEngine& engine) : engine_(engine) {}
  ~Enumerator() override {
    for (IMMNotificationClient* c : registered_) engine_.removeClient(c);
  }
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown || iid == w::IID_IMMDeviceEnumerator) return answer<w::IMMDeviceEnumerator>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT EnumAudioEndpoints(w::EDataFlow, DWORD, void**) override { return w::E_NOTIMPL; }
  HRESULT GetDefaultAudioEndpoint(w::EDataFlow, w::ERole, w::IMMDevice**) override { return w::E_NOTIMPL; }
  HRESULT GetDevice(w::LPCWSTR id, w::IMMDevice** device) override {
    if (!id || !device) return w::E_POINTER;
    *device = nullptr;
    if (engine_.desktop().shouldFail(UserFault::GetDevice)) return w::E_OUTOFMEMORY;
    EndpointPtr e = engine_.find(id);
    if (!e) return w::HRESULT_FROM_WIN32(quillon::ERROR_NOT_FOUND);
    *device = new MMDevice(engine_, std::move(e));
    return S_OK;
  }
  HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return w::E_POINTER;
    if (engine_.desktop().shouldFail(UserFault::RegisterNotification)) return w::E_OUTOFMEMORY;
    engine_.addClient(client);
    registered_.push_back(client);
    return S_OK;
  }
  HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return w::E_POINTER;
    auto it = std::find(registered_.begin(), registered_.end(), client);
    if (it == registered_.end()) return w::E_INVALIDARG;
    registered_.erase(it);
    engine_.removeClient(client);
    return S_OK;
  }

 private:
  AudioEngine& engine_;
  std::vector<IMMNotificationClient*> registered_;
};

class PolicyConfig final : public ComObject<w::IPolicyConfig> {
 public:
  explicit PolicyConfig(AudioEngine& engine) : engine_(engine) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown || iid == w::IID_IPolicyConfig) return answer<w::IPolicyConfig>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT GetMixFormat(w::LPCWSTR, w::WAVEFORMATEX**) override { return w::E_NOTIMPL; }
  HRESULT GetDeviceFormat(w::LPCWSTR id, BOOL, w::WAVEFORMATEX** format) override {
    if (!id || !format) return w::E_POINTER;
    *format = nullptr;
    if (engine_.desktop().shouldFail(UserFault::GetDeviceFormat)) return w::E_FAIL;
    EndpointPtr e = engine_.find(id);
    if (!e) return w::HRESULT_FROM_WIN32(quillon::ERROR_NOT_FOUND);
    const w::WAVEFORMATEXTENSIBLE current = engine_.deviceFormat(e->id);
    const size_t size = current.Format.wFormatTag == w::WAVE_FORMAT_EXTENSIBLE ? sizeof current : sizeof current.Format;
    auto* copy = static_cast<w::WAVEFORMATEX*>(engine_.desktop().CoTaskMemAlloc(size));
    if (!copy) return w::E_OUTOFMEMORY;
    std::memcpy(copy, &current, size);
    *format = copy;
    return S_OK;
  }
  HRESULT SetDeviceFormat(w::LPCWSTR id, w::WAVEFORMATEX* format, w::WAVEFORMATEX*) override {
    if (!id || !format) return w::E_POINTER;
    if (engine_.desktop().shouldFail(UserFault::SetDeviceFormat)) return w::E_FAIL;
    EndpointPtr e = engine_.find(id);
    if (!e) return w::HRESULT_FROM_WIN32(quillon::ERROR_NOT_FOUND);
    w::WAVEFORMATEXTENSIBLE f{};
    std::memcpy(&f, format, format->wFormatTag == w::WAVE_FORMAT_EXTENSIBLE ? sizeof f : sizeof f.Format);
    const bool pcm = f.Format.wFormatTag == w::WAVE_FORMAT_PCM ||
                     (f.Format.wFormatTag == w::WAVE_FORMAT_EXTENSIBLE && f.Format.cbSize >= 22 &&
                      f.SubFormat == w::KSDATAFORMAT_SUBTYPE_PCM);
    const auto& x = f.Format;
    if (!pcm || x.nChannels == 0 || x.nChannels > 8 || x.wBitsPerSample % 8 || x.wBitsPerSample == 0 ||
        x.nBlockAlign != x.nChannels * x.wBitsPerSample / 8 || x.nAvgBytesPerSec != x.nSamplesPerSec * x.nBlockAlign)
      return w::E_INVALIDARG;
    engine_.setDeviceFormat(*e, f);
    return S_OK;
  }
  HRESULT GetProcessingPeriod(w::LPCWSTR, BOOL, int64_t*, int64_t*) override { return w::E_NOTIMPL; }
  HRESULT SetProcessingPeriod(w::LPCWSTR, int64_t*) override { return w::E_NOTIMPL; }
  HRESULT GetShareMode(w::LPCWSTR, void*) override { return w::E_NOTIMPL; }
  HRESULT SetShareMode(w::LPCWSTR, void*) override { return w::E_NOTIMPL; }
  HRESULT GetPropertyValue(w::LPCWSTR, BOOL, const w::PROPERTYKEY&, w::PROPVARIANT*) override { return w::E_NOTIMPL; }
  HRESULT SetPropertyValue(w::LPCWSTR id, BOOL, const w::PROPERTYKEY& key, w::PROPVARIANT* value) override {
    if (!id || !value) return w::E_POINTER;
    EndpointPtr e = engine_.find(id);
    if (!e) return w::HRESULT_FROM_WIN32(quillon::ERROR_NOT_FOUND);
    if (!(key.fmtid == w::kAudioEndpointPropertySet) || value->vt != w::VT_UI4) return w::E_INVALIDARG;
    engine_.setProperty(*e, key.pid, value->ulVal);
    return S_OK;
  }

 private:
  AudioEngine& engine_;
};

class DirectSound final : public ComObject<w::IDirectSound> {
 public:
  DirectSound(AudioEngine& engine, EndpointPtr e) : engine_(engine), e_(std::move(e)) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown) return answer<w::IDirectSound>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT CreateSoundBuffer(const void*, void**, w::IUnknown*) override { return w::E_NOTIMPL; }
  HRESULT GetCaps(void*) override { return w::E_NOTIMPL; }
  HRESULT DuplicateSoundBuffer(void*, void**) override { return w::E_NOTIMPL; }
  HRESULT SetCooperativeLevel(w::HWND, DWORD) override { return S_OK; }
  HRESULT Compact() override { return S_OK; }
  HRESULT GetSpeakerConfig(DWORD* config) override {
    if (!config) return w::E_POINTER;
    *config = engine_.speakerConfig(e_->id);
    return S_OK;
  }
  HRESULT SetSpeakerConfig(DWORD config) override { return engine_.setSpeakerConfig(*e_, config); }

 private:
  AudioEngine& engine_;
  EndpointPtr e_;
};

// The DirectSound private device property set: enumeration of the DirectSound devices.
class DirectSoundPrivate final : public ComObject<w::IKsPropertySet> {
 public:
  explicit DirectSoundPrivate(AudioEngine& engine) : engine_(engine) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown || iid == w::IID_IKsPropertySet) return answer<w::IKsPropertySet>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT Get(w::REFGUID set, w::ULONG id, void*, w::ULONG, void* data, w::ULONG length,
              w::ULONG* returned) override {
    if (!(set == w::DSPROPSETID_DirectSoundDevice) || id != w::DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W)
      return w::E_NOTIMPL;
    if (!data || length < sizeof(w::DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA)) return w::E_INVALIDARG;
    w::DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA request;
    std::memcpy(&request, data, sizeof request);
    if (!request.Callback) return w::E_INVALIDARG;
    for (const EndpointPtr& e : engine_.endpoints()) {
      if (e->state != w::DEVICE_STATE_ACTIVE) continue;
      std::u16string description = e->description, module = e->id, path = e->interfacePath;
      w::DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA d{};
      d.DataFlow = e->render ? w::DIRECTSOUNDDEVICE_DATAFLOW_RENDER : w::DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE;
      d.Description = description.data();
      d.Module = module.data();
      d.Interface = path.data();
      d.WaveDeviceId = e->waveId;
      // An emulated device on the same path comes first and must be skipped by callers.
      d.Type = w::DIRECTSOUNDDEVICE_TYPE_EMULATED;
      d.DeviceId = GUID{e->dsGuid.Data1 ^ 0xFFFF, e->dsGuid.Data2, e->dsGuid.Data3, {}};
      if (!request.Callback(&d, request.Context)) break;
      d.Type = w::DIRECTSOUNDDEVICE_TYPE_WDM;
      d.DeviceId = e->dsGuid;
      if (!request.Callback(&d, request.Context)) break;
    }
    if (returned) *returned = 0;
    return S_OK;
  }
  HRESULT Set(w::REFGUID, w::ULONG, void*, w::ULONG, void*, w::ULONG) override { return w::E_NOTIMPL; }
  HRESULT QuerySupport(w::REFGUID, w::ULONG, w::ULONG*) override { return w::E_NOTIMPL; }

 private:
  AudioEngine& engine_;
};

class PrivateFactory final : public ComObject<w::IClassFactory> {
 public:
  explicit PrivateFactory(AudioEngine& engine) : engine_(engine) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown || iid == w::IID_IClassFactory) return answer<w::IClassFactory>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT CreateInstance(w::IUnknown* outer, w::REFIID iid, void** object) override {
    if (!object) return w::E_POINTER;
    *object = nullptr;
    if (outer) return w::E_INVALIDARG;
    auto* set = new DirectSoundPrivate(engine_);
    const HRESULT hr = set->QueryInterface(iid, object);
    set->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  AudioEngine& engine_;
};

HRESULT dsoundGetClassObject(w::REFCLSID clsid, w::REFIID iid, void** object) {
  if (!object) return w::E_POINTER;
  *object = nullptr;
  AudioEngine* engine = AudioEngine::active();
  if (!engine || !(clsid == w::CLSID_DirectSoundPrivate)) return w::CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new PrivateFactory(*engine);
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

template <class Object>
HRESULT createAs(Object* created, w::REFIID iid, void** object) {
  const HRESULT hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}

}  // namespace

// ---- The engine --------------------------------------------------------------------------

AudioEngine::AudioEngine(SimulatedDesktop& desktop, System& system, AudioEngineConfig config)
    : desktop_(desktop), system_(system), config_(config) {
  gActive = this;
  // The onboard device, always present: wave numbers 0.
  auto onboard = std::make_shared<Device>();
  for (bool render : {true, false}) {
    auto e = std::make_shared<Endpoint>();
    e->render = render;
    e->id = render ? u"{0.0.0.00000000}.{4f0e1a30-0001-4c1d-9a7e-000000000001}"
                   : u"{0.0.1.00000000}.{4f0e1a30-0002-4c1d-9a7e-000000000002}";
    e->state = w::DEVICE_STATE_ACTIVE;
    e->published = true;
    e->formFactor = render ? w::Speakers : w::Microphone;
    e->dsGuid = GUID{0xD5000000u + (render ? 0u : 1u), 0x10, 0x20, {1, 2, 3, 4, 5, 6, 7, 8}};
    e->interfacePath = u"\\\\?\\HDAUDIO#FUNC_01&VEN_0000#1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\onboard";
    e->description = render ? u"Speakers (Onboard Audio)" : u"Microphone (Onboard Audio)";
    e->device = onboard;
    endpoints_.push_back(e);
  }
  devices_.push_back(onboard);
  desktop_.registerModule(u"dsound.dll", {{"DllGetClassObject", reinterpret_cast<w::FARPROC>(dsoundGetClassObject)}});
  desktop_.registerClass(w::CLSID_MMDeviceEnumerator, [this](w::REFIID iid, void** object) {
    return createAs(new Enumerator(*this), iid, object);
  });
  desktop_.registerDirectSound([this](const GUID* guid, w::IDirectSound** object) -> HRESULT {
    // DSERR_NODRIVER when no device has that GUID.
    constexpr HRESULT kNoDriver = static_cast<HRESULT>(0x88780078);
    for (const EndpointPtr& e : endpoints())
      if (guid && e->dsGuid == *guid && e->state == w::DEVICE_STATE_ACTIVE) {
        *object = new DirectSound(*this, e);
        return S_OK;
      }
    return kNoDriver;
  });
  desktop_.registerClass(w::CLSID_PolicyConfig, [this](w::REFIID iid, void** object) {
    return createAs(new PolicyConfig(*this), iid, object);
  });
  registerMediaGraph(*this);
  mixer_ = std::make_unique<WaveMixer>(*this, config_.microphoneLine);
  desktop_.setMixer(mixer_.get());
  deviceChangeMessage_ = desktop_.RegisterWindowMessageW(u"winmm_devicechange");
  thread_ = std::thread([this] { run(); });
  subscription_ = system_.pnp().subscribe([this](const InterfaceChange& c) {
    if (c.interfaceClass == quillon::KSCATEGORY_AUDIO) onInterface(c.link, c.arrived);
  });
  for (const std::u16string& link : system_.pnp().interfaces(quillon::KSCATEGORY_AUDIO)) onInterface(link, true);
}

AudioEngine::~AudioEngine() {
  system_.pnp().unsubscribe(subscription_);
  settle();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  for (auto& d : devices_)
    if (d->filter) ioCloseHandle(d->filter);
  for (IMMNotificationClient* c : clients_) c->Release();
  for (auto& e : endpoints_)
    for (IAudioEndpointVolumeCallback* cb : e->callbacks) cb->Release();
  desktop_.registerDirectSound(nullptr);
  desktop_.setMixer(nullptr);
  for (const GUID& clsid : {w::CLSID_MMDeviceEnumerator, w::CLSID_PolicyConfig, w::CLSID_SystemDeviceEnum, w::CLSID_FilterGraph})
    desktop_.registerClass(clsid, nullptr);
  gActive = nullptr;
}

AudioEngine* AudioEngine::active() { return gActive.load(); }

void AudioEngine::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void AudioEngine::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    {
      std::lock_guard delivery(deliveryMutex_);
      job();
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void AudioEngine::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void AudioEngine::waitForDelivery() {
  if (std::this_thread::get_id() == thread_.get_id()) return;
  std::lock_guard delivery(deliveryMutex_);
}

void AudioEngine::onInterface(const std::u16string& link, bool arrived) {
  std::shared_ptr<Device> device;
  std::vector<EndpointPtr> leaving;
  {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_)
      if (!d->link.empty() && sameNoCase(d->link, link)) device = d;
    if (arrived) {
      if (!device) {
        device = std::make_shared<Device>();
        device->link = link;
        devices_.push_back(device);
        const int n = nextDevice_++;
        DWORD renderWave = 0, captureWave = 0;
        for (auto& e : endpoints_) (e->render ? renderWave : captureWave)++;
        for (bool render : {true, false}) {
          auto e = std::make_shared<Endpoint>();
          e->render = render;
          const char16_t* prefix = render ? u"{0.0.0.00000000}.{5a1d0000-" : u"{0.0.1.00000000}.{5a1d0000-";
          std::u16string text = prefix;
          text += static_cast<char16_t>(u'0' + n % 10);
          text += render ? u"0a1-4b2c-8d3e-00000000a0" : u"0a2-4b2c-8d3e-00000000a1";
          text += static_cast<char16_t>(u'0' + n % 10);
          text += u"}";
          e->id = text;
          e->formFactor = render ? config_.renderFormFactor : config_.captureFormFactor;
          e->dsGuid = GUID{0xD5100000u + static_cast<uint32_t>(n) * 2 + (render ? 0u : 1u), 0x30, 0x40, {8, 7, 6, 5, 4, 3, 2, 1}};
          e->waveId = render ? renderWave : captureWave;
          e->interfacePath = win32Form(link);
          e->description = render ? u"Speakers (Quillon Headset)" : u"Microphone (Quillon Headset)";
          e->device = device;
          endpoints_.push_back(e);
        }
      }
    } else if (device) {
      for (auto& e : endpoints_)
        if (e->device == device && e->state == w::DEVICE_STATE_ACTIVE) leaving.push_back(e);
    }
  }
  if (!device) return;
  if (!arrived) {
    std::vector<std::shared_ptr<RenderStream>> streams;
    {
      std::lock_guard lock(mutex_);
      for (auto& weak : device->streams)
        if (auto stream = weak.lock()) streams.push_back(stream);
      device->streams.clear();
    }
    for (auto& stream : streams) stream->close();
    {
      std::lock_guard lock(device->io);
      if (device->filter) ioCloseHandle(device->filter);
      device->filter = nullptr;
      device->supermixNode = device->volumeNode = -1;
    }
    for (auto& e : leaving) {
      {
        std::lock_guard lock(mutex_);
        e->state = w::DEVICE_STATE_UNPLUGGED;
      }
      if (e->published) notifyState(e);
    }
    announceDeviceChange();
    return;
  }
  post([this, device] { arrive(device); });
}

void AudioEngine::arrive(const std::shared_ptr<Device>& device) {
  {
    std::lock_guard lock(device->io);
    if (!device->filter) {
      FILE_OBJECT* file = nullptr;
      if (!NT_SUCCESS(ioCreateFile(device->link, &file))) return;
      device->filter = file;
    }
  }
  learnDevice(*device, config_.askDataRanges);
  std::vector<EndpointPtr> arrived;
  {
    std::lock_guard lock(mutex_);
    for (auto& e : endpoints_) {
      if (e->device != device) continue;
      e->state = w::DEVICE_STATE_ACTIVE;
      if (config_.publishEndpoints) e->published = true;
      if (e->published) arrived.push_back(e);
    }
  }
  for (auto& e : arrived) notifyState(e);
  announceDeviceChange();
}

void AudioEngine::publishEndpoints() {
  std::vector<EndpointPtr> now;
  {
    std::lock_guard lock(mutex_);
    config_.publishEndpoints = true;
    for (auto& e : endpoints_)
      if (!e->published) {
        e->published = true;
        now.push_back(e);
      }
  }
  for (auto& e : now) notifyState(e);
}

// A state change is announced as the system does: added (first time), then the new state.
void AudioEngine::notifyState(const EndpointPtr& e) {
  post([this, e] {
    std::vector<IMMNotificationClient*> clients;
    DWORD state;
    {
      std::lock_guard lock(mutex_);
      clients = clients_;
      state = e->state;
      for (auto* c : clients) c->AddRef();
    }
    for (auto* c : clients) {
      if (state == w::DEVICE_STATE_ACTIVE) c->OnDeviceAdded(e->id.c_str());
      c->OnDeviceStateChanged(e->id.c_str(), state);
      c->Release();
    }
  });
}

void AudioEngine::notifyVolume(Endpoint& e, const GUID* context) {
  EndpointPtr self = find(e.id);
  const GUID ctx = context ? *context : w::GUID_NULL;
  post([this, self, ctx] {
    float volume = 0.0f;
    BOOL mute = 0;
    getVolume(*self, &volume);
    getMute(*self, &mute);
    std::vector<IAudioEndpointVolumeCallback*> callbacks;
    {
      std::lock_guard lock(mutex_);
      callbacks = self->callbacks;
      for (auto* c : callbacks) c->AddRef();
    }
    w::AUDIO_VOLUME_NOTIFICATION_DATA data{ctx, mute, volume, 1, {volume}};
    for (auto* c : callbacks) {
      c->OnNotify(&data);
      c->Release();
    }
  });
}

void AudioEngine::changeDefaultDevice() {
  post([this] {
    std::vector<IMMNotificationClient*> clients;
    {
      std::lock_guard lock(mutex_);
      clients = clients_;
      for (auto* c : clients) c->AddRef();
    }
    for (auto* c : clients) {
      c->OnDefaultDeviceChanged(w::eRender, w::eConsole, u"");
      c->Release();
    }
  });
}

void AudioEngine::addClient(IMMNotificationClient* client) {
  client->AddRef();
  std::lock_guard lock(mutex_);
  clients_.push_back(client);
}

bool AudioEngine::removeClient(IMMNotificationClient* client) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end()) return false;
    clients_.erase(it);
  }
  waitForDelivery();
  client->Release();
  return true;
}

void AudioEngine::addCallback(Endpoint& e, IAudioEndpointVolumeCallback* callback) {
  callback->AddRef();
  std::lock_guard lock(mutex_);
  e.callbacks.push_back(callback);
}

bool AudioEngine::removeCallback(Endpoint& e, IAudioEndpointVolumeCallback* callback) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(e.callbacks.begin(), e.callbacks.end(), callback);
    if (it == e.callbacks.end()) return false;
    e.callbacks.erase(it);
  }
  waitForDelivery();
  callback->Release();
  return true;
}

size_t AudioEngine::notificationClients() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

size_t AudioEngine::volumeCallbacks() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (auto& e : endpoints_) n += e->callbacks.size();
  return n;
}

std::shared_ptr<AudioEngine::Endpoint> AudioEngine::find(std::u16string_view id) const {
  std::lock_guard lock(mutex_);
  for (auto& e : endpoints_)
    if (e->published && e->id == id) return e;
  return nullptr;
}

std::vector<std::shared_ptr<AudioEngine::Endpoint>> AudioEngine::endpoints() const {
  std::lock_guard lock(mutex_);
  return endpoints_;
}

std::u16string AudioEngine::endpointId(std::u16string_view interfacePath, bool render) const {
  std::lock_guard lock(mutex_);
  for (auto& e : endpoints_)
    if (e->render == render && sameNoCase(e->interfacePath, interfacePath)) return e->id;
  return u"";
}

// ---- Volume, mute, formats ---------------------------------------------------------------

HRESULT AudioEngine::getVolume(Endpoint& e, float* scalar) {
  if (!hasKernelVolume(e)) {
    std::lock_guard lock(mutex_);
    *scalar = e.volume;
    return S_OK;
  }
  Device& d = *e.device;
  LONG level = 0;
  if (const HRESULT hr = getChannelZero(d, KSPROPERTY_AUDIO_VOLUMELEVEL, &level); FAILED(hr)) return hr;
  const double span = static_cast<double>(d.volumeMaximum) - d.volumeMinimum;
  *scalar = static_cast<float>(std::clamp((level - static_cast<double>(d.volumeMinimum)) / span, 0.0, 1.0));
  return S_OK;
}

HRESULT AudioEngine::setVolume(Endpoint& e, float scalar, const GUID* context) {
  const HRESULT hr = applyVolume(e, scalar);
  if (SUCCEEDED(hr)) announce(e, context, true, false);
  return hr;
}

HRESULT AudioEngine::setMute(Endpoint& e, BOOL mute, const GUID* context) {
  const HRESULT hr = applyMute(e, mute);
  if (SUCCEEDED(hr)) announce(e, context, false, true);
  return hr;
}

void AudioEngine::announce(Endpoint& e, const GUID* context, bool volume, bool mute) {
  notifyVolume(e, context);
  mixer_->changed(e, volume, mute);
}

void AudioEngine::announceDeviceChange() { desktop_.broadcastMessage(deviceChangeMessage_, 0, 0); }

HRESULT AudioEngine::applyVolume(Endpoint& e, float scalar) {
  if (!hasKernelVolume(e)) {
    std::lock_guard lock(mutex_);
    e.volume = scalar;
  } else {
    Device& d = *e.device;
    const double span = static_cast<double>(d.volumeMaximum) - d.volumeMinimum;
    double level = d.volumeMinimum + scalar * span;
    if (d.volumeStep) level = d.volumeMinimum + std::round((level - d.volumeMinimum) / d.volumeStep) * d.volumeStep;
    return setAllChannels(d, KSPROPERTY_AUDIO_VOLUMELEVEL, static_cast<LONG>(level));
  }
  return S_OK;
}

HRESULT AudioEngine::getMute(Endpoint& e, BOOL* mute) {
  if (!hasKernelVolume(e)) {
    std::lock_guard lock(mutex_);
    *mute = e.mute;
    return S_OK;
  }
  BOOL value = 0;
  if (const HRESULT hr = getChannelZero(*e.device, KSPROPERTY_AUDIO_MUTE, &value); FAILED(hr)) return hr;
  *mute = value ? 1 : 0;
  return S_OK;
}

HRESULT AudioEngine::applyMute(Endpoint& e, BOOL mute) {
  mute = mute ? 1 : 0;
  if (!hasKernelVolume(e)) {
    std::lock_guard lock(mutex_);
    e.mute = mute;
  } else {
    return setAllChannels(*e.device, KSPROPERTY_AUDIO_MUTE, mute);
  }
  return S_OK;
}

void AudioEngine::setVolumeElsewhere(const std::u16string& id, float scalar) {
  if (EndpointPtr e = find(id)) setVolume(*e, scalar, nullptr);
}

void AudioEngine::setMuteElsewhere(const std::u16string& id, bool mute) {
  if (EndpointPtr e = find(id)) setMute(*e, mute, nullptr);
}

void AudioEngine::setVolumeAndMuteElsewhere(const std::u16string& id, float scalar, bool mute) {
  EndpointPtr e = find(id);
  if (e && SUCCEEDED(applyVolume(*e, scalar)) && SUCCEEDED(applyMute(*e, mute))) announce(*e, nullptr, true, true);
}

HRESULT AudioEngine::setSpeakerConfig(Endpoint& e, DWORD config) {
  static const std::pair<DWORD, DWORD> kMasks[] = {
      {w::DSSPEAKER_HEADPHONE, 0x3}, {w::DSSPEAKER_MONO, 0x4}, {w::DSSPEAKER_QUAD, 0x33},
      {w::DSSPEAKER_STEREO, 0x3}, {w::DSSPEAKER_SURROUND, 0x107}, {w::DSSPEAKER_5POINT1, 0x3F},
      {w::DSSPEAKER_7POINT1, 0xFF}, {w::DSSPEAKER_7POINT1_SURROUND, 0x63F}, {w::DSSPEAKER_5POINT1_SURROUND, 0x60F}};
  const auto row = std::find_if(std::begin(kMasks), std::end(kMasks), [&](auto& r) { return r.first == (config & 0xFF); });
  if (row == std::end(kMasks)) return w::E_INVALIDARG;
  {
    std::lock_guard lock(mutex_);
    e.speakerConfig = config;
  }
  if (e.render && e.device && e.device->supermixNode >= 0) {
    KSNODEPROPERTY request{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY},
                           static_cast<ULONG>(e.device->supermixNode), 0};
    DWORD mask = row->second;
    ksProperty(*e.device, &request, sizeof request, &mask, sizeof mask);
  }
  return S_OK;
}

DWORD AudioEngine::speakerConfig(const std::u16string& id) const {
  std::lock_guard lock(mutex_);
  for (auto& e : endpoints_)
    if (e->id == id) return e->speakerConfig;
  return 0;
}

w::WAVEFORMATEXTENSIBLE AudioEngine::deviceFormat(const std::u16string& id) const {
  std::lock_guard lock(mutex_);
  for (auto& e : endpoints_)
    if (e->id == id) return e->format;
  return {};
}

void AudioEngine::setDeviceFormat(Endpoint& e, const w::WAVEFORMATEXTENSIBLE& format) {
  std::lock_guard lock(mutex_);
  e.format = format;
}

void AudioEngine::setProperty(Endpoint& e, DWORD pid, DWORD value) {
  std::lock_guard lock(mutex_);
  e.properties[pid] = value;
}

DWORD AudioEngine::propertyValue(const std::u16string& id, DWORD pid) const {
  std::lock_guard lock(mutex_);
  for (auto& e : endpoints_)
    if (e->id == id) {
      auto it = e->properties.find(pid);
      return it == e->properties.end() ? 0 : it->second;
    }
  return 0;
}

std::shared_ptr<RenderStream> AudioEngine::openRenderStream(const std::u16string& id, NTSTATUS* status) {
  EndpointPtr e = find(id);
  if (!e || !e->render || !e->device || e->device->link.empty() || e->state != w::DEVICE_STATE_ACTIVE) {
    *status = STATUS_NOT_FOUND;
    return nullptr;
  }
  const w::WAVEFORMATEXTENSIBLE f = deviceFormat(id);
  WAVEFORMATEXTENSIBLE format;
  static_assert(sizeof format == sizeof f);
  std::memcpy(&format, &f, sizeof f);
  FILE_OBJECT* filter = nullptr;
  *status = ioCreateFile(e->device->link, &filter);
  if (!NT_SUCCESS(*status)) return nullptr;
  FILE_OBJECT* pin = nullptr;
  *status = ioCreateFileOnDevice(filter->DeviceObject,
                                 pinCreateName(kUsbRenderPin, format, format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE),
                                 filter, &pin);
  if (!NT_SUCCESS(*status)) {
    if (pin) ioCloseHandle(pin);
    ioCloseHandle(filter);
    return nullptr;
  }
  auto stream = std::make_shared<RenderStream>(filter, pin, f);
  std::lock_guard lock(mutex_);
  std::erase_if(e->device->streams, [](auto& w) { return w.expired(); });
  e->device->streams.push_back(stream);
  return stream;
}

NTSTATUS AudioEngine::playOnRender(const std::u16string& id, ULONG frames) {
  NTSTATUS status;
  std::shared_ptr<RenderStream> stream = openRenderStream(id, &status);
  if (!stream) return status;
  std::vector<uint8_t> data(static_cast<size_t>(frames) * stream->format().Format.nBlockAlign);
  return stream->write(data.data(), static_cast<ULONG>(data.size()));
}

int16_t AudioEngine::microphoneSample(uint64_t frame) {
  // A 1 kHz tone at 48 kHz, at a quarter of full scale.
  return static_cast<int16_t>(8192.0 * std::sin(2.0 * 3.14159265358979 * static_cast<double>(frame % 48) / 48.0));
}

NTSTATUS RenderStream::write(const void* data, ULONG bytes) {
  std::lock_guard lock(mutex_);
  if (!pin_) return STATUS_DEVICE_REMOVED;
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.FrameExtent = header.DataUsed = bytes;
  header.Data = const_cast<void*>(data);
  return ioDeviceControl(pin_, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header, KernelMode)->wait().Status;
}

bool RenderStream::isOpen() {
  std::lock_guard lock(mutex_);
  return pin_ != nullptr;
}

size_t AudioEngine::openStreams() const {
  std::vector<std::shared_ptr<RenderStream>> streams;
  {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_)
      for (auto& weak : d->streams)
        if (auto stream = weak.lock()) streams.push_back(stream);
  }
  return std::count_if(streams.begin(), streams.end(), [](auto& s) { return s->isOpen(); });
}

void RenderStream::close() {
  std::lock_guard lock(mutex_);
  if (pin_) ioCloseHandle(pin_);
  if (filter_) ioCloseHandle(filter_);
  pin_ = filter_ = nullptr;
}

}  // namespace winsim
