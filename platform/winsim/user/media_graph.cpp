// The media-streaming services: the system device enumerator with the audio capture and
// audio renderer categories (one device per active endpoint, found by "WaveInId" or
// "WaveOutId"), their filters with one pin each, and a filter graph that connects a capture
// filter to a renderer and, while running, moves the simulated microphone's samples to the
// headset in the render endpoint's device format on a thread of its own.
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/winsim/user/audio_engine_internal.h"

namespace winsim {

namespace w = quillon::win32;

namespace {

using EndpointPtr = std::shared_ptr<AudioEngine::Endpoint>;

// Declared ahead because the pin points back to its filter while the filter creates the pin.
class DeviceFilter;

// The pin's pointer to its filter is not counted: the filter holds a reference on the pin, and
// counting in both directions would keep the two alive forever. A pin can therefore outlive its
// filter, and its owner is null from then on.
class FilterPin final : public ComObject<w::IPin> {
 public:
  FilterPin(DeviceFilter* owner, w::PIN_DIRECTION direction) : owner(owner), direction_(direction) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown) return answer<w::IPin>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  // Pins negotiate nothing among themselves. FilterGraph::Connect reads their owners and records
  // the endpoints, so the connection calls here have no work to do.
  HRESULT Connect(IPin*, const void*) override { return w::E_NOTIMPL; }
  HRESULT ReceiveConnection(IPin*, const void*) override { return w::E_NOTIMPL; }
  HRESULT Disconnect() override { return S_OK; }
  HRESULT ConnectedTo(IPin**) override { return w::E_NOTIMPL; }
  HRESULT ConnectionMediaType(void*) override { return w::E_NOTIMPL; }
  HRESULT QueryPinInfo(void*) override { return w::E_NOTIMPL; }
  HRESULT QueryDirection(w::PIN_DIRECTION* direction) override {
    if (!direction) return w::E_POINTER;
    *direction = direction_;
    return S_OK;
  }
  DeviceFilter* owner;  // cleared when the filter goes

 private:
  w::PIN_DIRECTION direction_;
};

class PinEnum final : public ComObject<w::IEnumPins> {
 public:
  // The enumerator counts its own reference, so the pin it hands out exists even if the filter has
  // been released in the meantime.
  explicit PinEnum(FilterPin* pin) : pin_(pin) { pin_->AddRef(); }
  ~PinEnum() override { pin_->Release(); }
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown) return answer<w::IEnumPins>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  // Hands out the one pin once, with a reference that the caller has to release. Asked for 3 pins,
  // it stores one, sets *fetched to 1 and returns S_FALSE, the COM sign for fewer than requested;
  // the next call stores nothing and leaves *fetched at 0.
  HRESULT Next(w::ULONG count, w::IPin** pins, w::ULONG* fetched) override {
    if (!pins) return w::E_POINTER;
    if (fetched) *fetched = 0;
    if (count == 0 || given_) return S_FALSE;
    given_ = true;
    pin_->AddRef();
    pins[0] = pin_;
    if (fetched) *fetched = 1;
    return count == 1 ? S_OK : S_FALSE;
  }

 private:
  FilterPin* pin_;
  bool given_ = false;
};

// The capture filter of a recording endpoint or the renderer of a playback endpoint.
class DeviceFilter final : public ComObject<w::IBaseFilter> {
 public:
  // The direction is seen from the filter: a renderer takes samples in, so its pin is an input.
  // endpoint is declared before pin_ and so is already set when the pin's direction is chosen from
  // it. The new pin's first reference belongs to the filter and is given up in the destructor.
  explicit DeviceFilter(EndpointPtr e)
      : endpoint(std::move(e)), pin_(new FilterPin(this, endpoint->render ? w::PINDIR_INPUT : w::PINDIR_OUTPUT)) {}
  ~DeviceFilter() override {
    // The back pointer goes before the release, because somebody else may still hold the pin and
    // would reach a destroyed filter through it.
    pin_->owner = nullptr;
    pin_->Release();
  }
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown || iid == w::IID_IBaseFilter) return answer<w::IBaseFilter>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT GetClassID(GUID*) override { return w::E_NOTIMPL; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Run(int64_t) override { return S_OK; }
  // A filter keeps no running state: Stop, Pause and Run just succeed, and this answer stays the
  // same while samples flow. FilterGraph::GetState tells whether the graph runs.
  HRESULT GetState(DWORD, w::FILTER_STATE* state) override {
    if (!state) return w::E_POINTER;
    *state = w::State_Stopped;
    return S_OK;
  }
  HRESULT SetSyncSource(void*) override { return S_OK; }
  HRESULT GetSyncSource(void**) override { return w::E_NOTIMPL; }
  HRESULT EnumPins(w::IEnumPins** pins) override {
    if (!pins) return w::E_POINTER;
    *pins = new PinEnum(pin_);
    return S_OK;
  }
  const EndpointPtr endpoint;

 private:
  FilterPin* pin_;
};

class PropertyBag final : public ComObject<w::IPropertyBag> {
 public:
  PropertyBag(const w::WCHAR* name, DWORD value) : name_(name), value_(value) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown || iid == w::IID_IPropertyBag) return answer<w::IPropertyBag>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT Read(w::LPCWSTR name, w::VARIANT* value, void*) override {
    if (!name || !value) return w::E_POINTER;
    // name_ is a string object, so this compares text and not pointers. Upper and lower case
    // differ, and a name other than the bag's own is refused.
    if (name_ != name) return w::E_INVALIDARG;
    value->vt = w::VT_I4;
    // VT_I4 is a signed type, so the id keeps its bits and may change its look: 0xFFFFFFFF would
    // read as -1.
    value->lVal = static_cast<int32_t>(value_);
    return S_OK;
  }
  HRESULT Write(w::LPCWSTR, w::VARIANT*) override { return w::E_NOTIMPL; }

 private:
  std::u16string name_;
  DWORD value_;
};

// Stands for one endpoint and builds nothing until it is bound, either to a filter that can join a
// graph or to the property bag that identifies it.
class Moniker final : public ComObject<w::IMoniker> {
 public:
  explicit Moniker(EndpointPtr e) : e_(std::move(e)) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown) return answer<w::IMoniker>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  HRESULT GetClassID(GUID*) override { return w::E_NOTIMPL; }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(void*) override { return w::E_NOTIMPL; }
  HRESULT Save(void*, BOOL) override { return w::E_NOTIMPL; }
  HRESULT GetSizeMax(uint64_t*) override { return w::E_NOTIMPL; }
  // Each call makes a new filter whose first reference goes to the caller, so binding twice gives
  // two filters that share one endpoint. The bind context and the left moniker are ignored.
  HRESULT BindToObject(void*, IMoniker*, w::REFIID iid, void** object) override {
    if (!object) return w::E_POINTER;
    *object = nullptr;
    if (!(iid == w::IID_IBaseFilter)) return w::E_NOINTERFACE;
    *object = static_cast<w::IBaseFilter*>(new DeviceFilter(e_));
    return S_OK;
  }
  // The bag carries just the id for the endpoint's direction, so asking a playback device for
  // "WaveInId" fails in PropertyBag::Read.
  HRESULT BindToStorage(void*, IMoniker*, w::REFIID iid, void** object) override {
    if (!object) return w::E_POINTER;
    *object = nullptr;
    if (!(iid == w::IID_IPropertyBag)) return w::E_NOINTERFACE;
    *object = static_cast<w::IPropertyBag*>(new PropertyBag(e_->render ? u"WaveOutId" : u"WaveInId", e_->waveId));
    return S_OK;
  }

 private:
  EndpointPtr e_;
};

// Walks the list of endpoints it was given at creation. Devices that come or go later do not
// change it, and the shared pointers keep its endpoints alive.
class MonikerEnum final : public ComObject<w::IEnumMoniker> {
 public:
  explicit MonikerEnum(std::vector<EndpointPtr> endpoints) : endpoints_(std::move(endpoints)) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown) return answer<w::IEnumMoniker>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  // Delivers at most one moniker a call. With two endpoints and a count of 1, the results are
  // S_OK, S_OK, S_FALSE; with a count of 5, the first call stores one moniker and still returns
  // S_FALSE, so such a caller must go by *fetched.
  HRESULT Next(w::ULONG count, w::IMoniker** monikers, w::ULONG* fetched) override {
    if (!monikers) return w::E_POINTER;
    if (fetched) *fetched = 0;
    if (count == 0 || next_ >= endpoints_.size()) return S_FALSE;
    monikers[0] = new Moniker(endpoints_[next_++]);
    if (fetched) *fetched = 1;
    return count == 1 ? S_OK : S_FALSE;
  }

 private:
  std::vector<EndpointPtr> endpoints_;
  size_t next_ = 0;
};

class SystemDeviceEnum final : public ComObject<w::ICreateDevEnum> {
 public:
  explicit SystemDeviceEnum(AudioEngine& engine) : engine_(engine) {}
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (iid == w::IID_IUnknown || iid == w::IID_ICreateDevEnum) return answer<w::ICreateDevEnum>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }
  // An unknown category and one without active devices both give S_FALSE and a null enumerator.
  // S_FALSE passes SUCCEEDED, so callers have to compare with S_OK or test the pointer.
  HRESULT CreateClassEnumerator(w::REFCLSID category, w::IEnumMoniker** enumerator, DWORD) override {
    if (!enumerator) return w::E_POINTER;
    *enumerator = nullptr;
    const bool render = category == w::CLSID_AudioRendererCategory;
    if (!render && !(category == w::CLSID_AudioInputDeviceCategory)) return S_FALSE;
    std::vector<EndpointPtr> found;
    for (const EndpointPtr& e : engine_.endpoints())
      if (e->render == render && e->state == w::DEVICE_STATE_ACTIVE) found.push_back(e);
    if (found.empty()) return S_FALSE;
    *enumerator = new MonikerEnum(std::move(found));
    return S_OK;
  }

 private:
  AudioEngine& engine_;
};

// Writes one microphone sample into every channel of a frame of the render format.
void putFrame(uint8_t* frame, int16_t sample, const w::WAVEFORMATEX& f) {
  const int bytes = f.wBitsPerSample / 8;
  // Scales the 16-bit sample to the wider container, with a multiplication so that negative
  // samples need no left shift. For 24 bits the factor is 1 << 8: 0x1234 becomes 0x123400, which
  // the loop below stores low byte first as 00 34 12. For 16 bits the factor is 1.
  const int32_t wide = static_cast<int32_t>(sample) * (1 << (8 * bytes - 16 > 0 ? 8 * bytes - 16 : 0));
  for (int c = 0; c < f.nChannels; ++c)
    for (int b = 0; b < bytes; ++b) frame[c * bytes + b] = static_cast<uint8_t>(wide >> (8 * b));
}

// The streaming thread uses stream_ without a lock. That holds because Run sets it before the
// thread starts and Stop resets it only after joining the thread.
class FilterGraph final : public ComObject<w::IGraphBuilder, w::IMediaControl> {
 public:
  explicit FilterGraph(AudioEngine& engine) : engine_(engine) {}
  ~FilterGraph() override {
    // The thread works on this object's members, so it must end before they go; destroying a
    // std::thread that is still joinable would also terminate the process.
    Stop();
    for (DeviceFilter* f : filters_) f->Release();
  }
  HRESULT QueryInterface(w::REFIID iid, void** object) override {
    if (!object) return w::E_POINTER;
    // The object has two COM bases. IUnknown is answered through the same one each time, because
    // COM clients compare that pointer to tell whether two interfaces belong to one object.
    if (iid == w::IID_IUnknown || iid == w::IID_IGraphBuilder) return answer<w::IGraphBuilder>(object);
    if (iid == w::IID_IMediaControl) return answer<w::IMediaControl>(object);
    *object = nullptr;
    return w::E_NOINTERFACE;
  }

  HRESULT AddFilter(w::IBaseFilter* filter, w::LPCWSTR) override {
    if (!filter) return w::E_POINTER;
    // The filter has to be a DeviceFilter, as Moniker::BindToObject creates them, because the
    // graph reads its endpoint.
    auto* own = static_cast<DeviceFilter*>(filter);
    // This reference is held until the graph is destroyed, since filters cannot be removed one by
    // one.
    own->AddRef();
    filters_.push_back(own);
    return S_OK;
  }
  HRESULT RemoveFilter(w::IBaseFilter*) override { return w::E_NOTIMPL; }
  HRESULT EnumFilters(void**) override { return w::E_NOTIMPL; }
  HRESULT FindFilterByName(w::LPCWSTR, w::IBaseFilter**) override { return w::E_NOTIMPL; }
  HRESULT ConnectDirect(w::IPin*, w::IPin*, const void*) override { return w::E_NOTIMPL; }
  HRESULT Reconnect(w::IPin*) override { return w::E_NOTIMPL; }
  HRESULT Disconnect(w::IPin*) override { return w::E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  // Records the two endpoints and opens nothing; the stream comes with Run. Both filters must have
  // been added to this graph, and the direction must lead from a recording endpoint to a playback
  // one. A refused call leaves an earlier connection as it was.
  HRESULT Connect(w::IPin* out, w::IPin* in) override {
    if (!out || !in) return w::E_POINTER;
    DeviceFilter* from = static_cast<FilterPin*>(out)->owner;
    DeviceFilter* to = static_cast<FilterPin*>(in)->owner;
    // The null test comes first because a pin whose filter has gone has no owner.
    auto inGraph = [&](DeviceFilter* f) { return f && std::find(filters_.begin(), filters_.end(), f) != filters_.end(); };
    constexpr HRESULT kNotInGraph = static_cast<HRESULT>(0x80040217);  // VFW_E_CANNOT_CONNECT
    if (!inGraph(from) || !inGraph(to) || from->endpoint->render || !to->endpoint->render) return kNotInGraph;
    capture_ = from->endpoint;
    render_ = to->endpoint;
    return S_OK;
  }

  HRESULT GetTypeInfoCount(w::UINT*) override { return w::E_NOTIMPL; }
  HRESULT GetTypeInfo(w::UINT, DWORD, void**) override { return w::E_NOTIMPL; }
  HRESULT GetIDsOfNames(w::REFIID, void*, w::UINT, DWORD, void*) override { return w::E_NOTIMPL; }
  HRESULT Invoke(LONG, w::REFIID, DWORD, WORD, void*, void*, void*, w::UINT*) override { return w::E_NOTIMPL; }
  // A second call while running returns S_OK without starting another thread. Without a successful
  // Connect there is no render endpoint, and the call fails.
  HRESULT Run() override {
    if (running_) return S_OK;
    if (!render_) return w::E_FAIL;
    NTSTATUS status = STATUS_SUCCESS;
    stream_ = engine_.openRenderStream(render_->id, &status);
    if (!stream_) return w::E_FAIL;
    // Set before the thread starts: pump tests the flag at the head of its loop and would
    // otherwise leave without writing a block.
    running_ = true;
    thread_ = std::thread([this] { pump(); });
    return S_OK;
  }
  HRESULT Pause() override { return w::E_NOTIMPL; }
  // The order matters: clearing the flag lets pump leave its loop, the join waits for its last
  // write, and only then is the stream closed. Each step checks whether it has anything to do, so
  // a graph that never ran can be stopped, and the destructor can stop one again.
  HRESULT Stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (stream_) stream_->close();
    stream_.reset();
    return S_OK;
  }
  HRESULT GetState(LONG, w::OAFilterState* state) override {
    if (!state) return w::E_POINTER;
    // The desktop can make this call fail; *state is then left untouched.
    if (engine_.desktop().shouldFail(UserFault::GraphGetState)) return w::E_FAIL;
    *state = running_ ? w::State_Running : w::State_Stopped;
    return S_OK;
  }

 private:
  // The streaming thread: 10 ms blocks of the microphone, converted to the render format.
  void pump() {
    const w::WAVEFORMATEX f = stream_->format().Format;
    // At 48000 Hz this is 480 frames; with 8 channels of 16 bits a frame takes 16 bytes and the
    // block 7680.
    const ULONG frames = f.nSamplesPerSec / 100;
    std::vector<uint8_t> block(static_cast<size_t>(frames) * f.nBlockAlign);
    // Counts frames since Run, so each block continues the microphone signal where the last one
    // ended: with 480 frames a block, the second starts at sample 480. A new Run starts again from
    // 0.
    for (uint64_t at = 0; running_; at += frames) {
      for (ULONG i = 0; i < frames; ++i)
        putFrame(block.data() + i * f.nBlockAlign, AudioEngine::microphoneSample(at + i), f);
      // Only blocks that the stream accepted count as monitored. After a failed write the loop
      // goes on with the next samples and does not repeat the lost ones.
      if (NT_SUCCESS(stream_->write(block.data(), static_cast<ULONG>(block.size()))))
        engine_.addMonitoredFrames(frames);
      // Shorter than the 10 ms of sound in a block, so this pause alone does not hold the loop to
      // real time.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  AudioEngine& engine_;
  std::vector<DeviceFilter*> filters_;
  EndpointPtr capture_, render_;
  std::shared_ptr<RenderStream> stream_;
  // Atomic because the controlling thread writes it while the streaming thread polls it.
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace

// Both factories keep a reference to the engine, which therefore has to outlive the registrations.
void registerMediaGraph(AudioEngine& engine) {
  engine.desktop().registerClass(w::CLSID_SystemDeviceEnum, [&engine](w::REFIID iid, void** object) {
    // The object starts with one reference, QueryInterface adds the caller's, and the Release
    // drops the first. If the interface is refused, that Release destroys the object.
    auto* created = new SystemDeviceEnum(engine);
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
  });
  engine.desktop().registerClass(w::CLSID_FilterGraph, [&engine](w::REFIID iid, void** object) {
    auto* created = new FilterGraph(engine);
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
  });
}

}  // namespace winsim
