// The engine's COM objects: the endpoint enumerator, devices, property stores and volumes, the
// policy configuration, DirectSound with its private property set, and dsound.dll's class
// object.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/winsim/user/audio_engine_internal.h"
#include "platform/winsim/user/ks_properties.h"

namespace winsim {

namespace w = quillon::win32;
using w::IAudioEndpointVolumeCallback;
using w::IMMNotificationClient;

namespace {

// Copies UTF-16 text into the desktop's task memory, which the receiver must give back with
// CoTaskMemFree. Sizes count two bytes per unit plus a terminator: "ab" allocates 6 bytes, copies
// 4 and sets copy[2] to zero. Gives null when the allocation fails, which GetId turns into
// E_OUTOFMEMORY.
w::LPWSTR taskCopy(w::Win32Api& api, std::u16string_view text) {
  auto* copy = static_cast<w::WCHAR*>(api.CoTaskMemAlloc((text.size() + 1) * 2));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size() * 2);
  copy[text.size()] = 0;
  return copy;
}

using EndpointPtr = std::shared_ptr<AudioEngine::Endpoint>;

// Takes no snapshot: GetValue looks in the shared endpoint record at the moment of the call. The
// shared pointer keeps that record alive for as long as the store exists, while the engine is a
// plain reference and must outlive the store.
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
    // Clearing comes before the planned failure, so a failed read also leaves VT_EMPTY rather than
    // the caller's old bytes.
    std::memset(value, 0, sizeof *value);
    if (engine_.desktop().shouldFail(UserFault::PropertyRead)) return w::E_FAIL;
    // An unknown property is not an error: the caller gets S_OK with VT_EMPTY, so it must test vt
    // and not just the HRESULT.
    if (!(key.fmtid == w::kAudioEndpointPropertySet)) return S_OK;  // VT_EMPTY
    // The form factor has its own field in the endpoint and is answered before the property map is
    // searched, so a map entry with the same pid is not seen here.
    if (key.pid == w::PKEY_AudioEndpoint_FormFactor.pid) {
      value->vt = w::VT_UI4;
      value->ulVal = e_->formFactor;
      return S_OK;
    }
    auto it = e_->properties.find(key.pid);
    // A pid that is not in the map falls through with the value still VT_EMPTY and the call still
    // succeeds.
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

// Holds no level or mute state itself. Calls are checked here and passed to the engine with the
// shared endpoint, so two volume objects made for one endpoint work on the same state.
class EndpointVolume final : public ComObject<w::IAudioEndpointVolume> {
 public:
  EndpointVolume(AudioEngine& engine, EndpointPtr e) : engine_(engine), e_(std::move(e)) {}
  ~EndpointVolume() override {
    // Callbacks left registered are released with the object.
    while (!e_->callbacks.empty() && engine_.removeCallback(*e_, e_->callbacks.front())) {
    }
  }
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    // IUnknown is answered with the same interface pointer as the specific IID, which keeps COM
    // identity comparisons valid. answer() adds the reference the caller must release.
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
    // A callback the engine does not know gives E_INVALIDARG, so a second unregister of the same
    // single registration is reported to the caller.
    return engine_.removeCallback(*e_, notify) ? S_OK : w::E_INVALIDARG;
  }
  // With a usable kernel volume the count is the one learnDevice stored from the driver's reply;
  // an endpoint without one reports a single channel.
  HRESULT GetChannelCount(w::UINT* count) override {
    if (!count) return w::E_POINTER;
    *count = hasKernelVolume(*e_) ? e_->device->volumeChannels.load() : 1u;
    return S_OK;
  }
  HRESULT SetMasterVolumeLevel(float, const GUID*) override { return w::E_NOTIMPL; }
  HRESULT SetMasterVolumeLevelScalar(float level, const GUID* context) override {
    // Written as a negated range test so that NaN is refused too: both comparisons are false for
    // NaN, whereas testing level < 0 or level > 1 would let it through.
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
    // The planned failure is consumed after the pointer check, so a call with a null pointer does
    // not use up a failure meant for a real read.
    if (engine_.desktop().shouldFail(UserFault::GetMute)) return w::E_FAIL;
    return engine_.getMute(*e_, mute);
  }

 private:
  AudioEngine& engine_;
  EndpointPtr e_;
};

// One endpoint as a device object. GetState reads the shared record at the time of the call, so a
// device held while its endpoint changes state reports the new one.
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
    // The endpoint volume is the one interface that can be activated. Other IIDs are turned away
    // before shouldFail, so they do not consume a planned Activate failure. On success the new
    // object's initial reference of 1 belongs to the caller, without a further AddRef.
    if (!(iid == w::IID_IAudioEndpointVolume)) return w::E_NOINTERFACE;
    if (engine_.desktop().shouldFail(UserFault::Activate)) return w::E_OUTOFMEMORY;
    *object = static_cast<w::IAudioEndpointVolume*>(new EndpointVolume(engine_, e_));
    return S_OK;
  }
  // The access mode is ignored. The store is created with one reference, which becomes the
  // caller's.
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

// Looks up devices by id and remembers the notification clients registered through it, so that it
// can take them back from the engine when it is destroyed.
class Enumerator final : public ComObject<w::IMMDeviceEnumerator> {
 public:
  explicit Enumerator(AudioEngine& engine) : engine_(engine) {}
  ~Enumerator() override {
    // Withdraws clients that were never unregistered, so that the engine does not keep entries
    // made through an enumerator that is gone.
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
    // No state is tested here: whatever endpoint find returns becomes a device, and the caller
    // learns from GetState whether it is active.
    EndpointPtr e = engine_.find(id);
    // ERROR_NOT_FOUND is 1168 (0x490), so callers see 0x80070490 for an unknown id.
    if (!e) return w::HRESULT_FROM_WIN32(quillon::ERROR_NOT_FOUND);
    *device = new MMDevice(engine_, std::move(e));
    return S_OK;
  }
  HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return w::E_POINTER;
    if (engine_.desktop().shouldFail(UserFault::RegisterNotification)) return w::E_OUTOFMEMORY;
    engine_.addClient(client);
    // Duplicates are kept: a client registered twice has two entries here and needs two calls to
    // unregister.
    registered_.push_back(client);
    return S_OK;
  }
  HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return w::E_POINTER;
    auto it = std::find(registered_.begin(), registered_.end(), client);
    // Checked against this enumerator's own list before the engine is touched, so a client
    // registered through another enumerator is refused and stays registered there.
    if (it == registered_.end()) return w::E_INVALIDARG;
    registered_.erase(it);
    engine_.removeClient(client);
    return S_OK;
  }

 private:
  AudioEngine& engine_;
  std::vector<IMMNotificationClient*> registered_;
};

// Keeps no endpoint: the implemented methods find it anew from the id string on every call, so one
// object serves all endpoints and an id that has vanished gives ERROR_NOT_FOUND.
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
    // The format tag decides how much is handed out: the whole extensible structure, or just the
    // basic header for other tags. A caller must therefore check the tag before it reads the
    // extension fields.
    const size_t size = current.Format.wFormatTag == w::WAVE_FORMAT_EXTENSIBLE ? sizeof current : sizeof current.Format;
    // The block comes from task memory and becomes the caller's, to be freed with CoTaskMemFree.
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
    // Copies as many bytes as the tag promises, since a plain WAVEFORMATEX from the caller may end
    // before the extension. The zeroed f leaves the extension fields at zero in that case.
    std::memcpy(&f, format, format->wFormatTag == w::WAVE_FORMAT_EXTENSIBLE ? sizeof f : sizeof f.Format);
    // An extensible format counts as PCM just when its extension is complete: 22 is the number of
    // bytes that follow the basic header (2 for valid bits, 4 for the channel mask, 16 for the
    // sub-format).
    const bool pcm = f.Format.wFormatTag == w::WAVE_FORMAT_PCM ||
                     (f.Format.wFormatTag == w::WAVE_FORMAT_EXTENSIBLE && f.Format.cbSize >= 22 &&
                      f.SubFormat == w::KSDATAFORMAT_SUBTYPE_PCM);
    const auto& x = f.Format;
    // The derived fields must agree with the basic ones. Stereo 16-bit at 48000 Hz needs a block
    // of 2 * 16 / 8 = 4 bytes and 48000 * 4 = 192000 bytes per second. Zero bits need their own
    // test because 0 % 8 is 0.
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
    // Accepts the same property set and value type that PropertyStore::GetValue answers with. The
    // endpoint is looked up first, so an unknown id is reported as not found even when the key is
    // wrong as well.
    if (!(key.fmtid == w::kAudioEndpointPropertySet) || value->vt != w::VT_UI4) return w::E_INVALIDARG;
    engine_.setProperty(*e, key.pid, value->ulVal);
    return S_OK;
  }

 private:
  AudioEngine& engine_;
};

// Serves the speaker configuration of one endpoint. Cooperative level and Compact succeed without
// effect, and sound buffers are not simulated.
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
  // Here a property read runs an enumeration: data carries a callback and its context, and the
  // devices are delivered through that callback instead of being written back, which is why the
  // returned size is 0.
  HRESULT Get(w::REFGUID set, w::ULONG id, void*, w::ULONG, void* data, w::ULONG length,
              w::ULONG* returned) override {
    if (!(set == w::DSPROPSETID_DirectSoundDevice) || id != w::DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W)
      return w::E_NOTIMPL;
    if (!data || length < sizeof(w::DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA)) return w::E_INVALIDARG;
    w::DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA request;
    // Copied out because data is an untyped buffer; the local request also stays unchanged if a
    // callback writes to that buffer.
    std::memcpy(&request, data, sizeof request);
    if (!request.Callback) return w::E_INVALIDARG;
    for (const EndpointPtr& e : engine_.endpoints()) {
      if (e->state != w::DEVICE_STATE_ACTIVE) continue;
      // The description needs writable string pointers, so they point into local copies. These
      // last for one pass of the loop, and a callback must copy any text it wants to keep.
      std::u16string description = e->description, module = e->id, path = e->interfacePath;
      w::DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA d{};
      d.DataFlow = e->render ? w::DIRECTSOUNDDEVICE_DATAFLOW_RENDER : w::DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE;
      d.Description = description.data();
      d.Module = module.data();
      d.Interface = path.data();
      d.WaveDeviceId = e->waveId;
      // An emulated device on the same path comes first and must be skipped by callers.
      d.Type = w::DIRECTSOUNDDEVICE_TYPE_EMULATED;
      // Flipping the low 16 bits of Data1 ensures this id differs from the endpoint's own:
      // 0x00000001 becomes 0x0000FFFE. The last eight bytes are zero.
      d.DeviceId = GUID{e->dsGuid.Data1 ^ 0xFFFF, e->dsGuid.Data2, e->dsGuid.Data3, {}};
      // A false result ends the whole enumeration, not just this endpoint, so its WDM entry is not
      // reported either. Get still returns S_OK.
      if (!request.Callback(&d, request.Context)) break;
      d.Type = w::DIRECTSOUNDDEVICE_TYPE_WDM;
      // This is the GUID that the DirectSound factory in registerEndpointObjects compares with, so
      // a caller can pass it on to DirectSoundCreate.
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
    // Aggregation is not supported, so an outer object is refused before anything is created.
    if (outer) return w::E_INVALIDARG;
    auto* set = new DirectSoundPrivate(engine_);
    // The new set starts with one reference and a successful query makes it two; the Release below
    // leaves the caller's one. If the query fails, that Release drops the count to zero and
    // deletes the set, with *object already null.
    const HRESULT hr = set->QueryInterface(iid, object);
    set->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  AudioEngine& engine_;
};

// Exported as a bare function pointer that has no room for a context, so it finds the engine
// through AudioEngine::active(). Without an active engine the class is reported as not available.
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

// Hands a newly created object over as the requested interface. The creation reference is released
// in either case: after a successful query the caller's reference remains, after a failed one the
// object is deleted here.
template <class Object>
HRESULT createAs(Object* created, w::REFIID iid, void** object) {
  const HRESULT hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}

}  // namespace

// Makes the objects above reachable through the desktop's calls. The lambdas capture the engine by
// reference, so it must outlive their use, or the classes must be withdrawn first with an empty
// factory.
void registerEndpointObjects(AudioEngine& engine) {
  SimulatedDesktop& desktop = engine.desktop();
  // The cast erases the signature, so whoever gets this export must cast it back to the type of
  // DllGetClassObject before calling it.
  desktop.registerModule(u"dsound.dll", {{"DllGetClassObject", reinterpret_cast<w::FARPROC>(dsoundGetClassObject)}});
  desktop.registerClass(w::CLSID_MMDeviceEnumerator, [&engine](w::REFIID iid, void** object) {
    return createAs(new Enumerator(engine), iid, object);
  });
  desktop.registerDirectSound([&engine](const GUID* guid, w::IDirectSound** object) -> HRESULT {
    // DSERR_NODRIVER when no device has that GUID.
    constexpr HRESULT kNoDriver = static_cast<HRESULT>(0x88780078);
    // A null GUID matches nothing, as there is no default device here, and a matching endpoint
    // that is not active is passed over. Both end in kNoDriver with *object untouched.
    for (const EndpointPtr& e : engine.endpoints())
      if (guid && e->dsGuid == *guid && e->state == w::DEVICE_STATE_ACTIVE) {
        *object = new DirectSound(engine, e);
        return S_OK;
      }
    return kNoDriver;
  });
  desktop.registerClass(w::CLSID_PolicyConfig, [&engine](w::REFIID iid, void** object) {
    return createAs(new PolicyConfig(engine), iid, object);
  });
}

}  // namespace winsim
