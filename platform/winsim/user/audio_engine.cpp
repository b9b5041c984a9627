/*
 * Models the user-mode audio engine: it turns audio interfaces reported by plug and play into
 * pairs of render and capture endpoints and carries volume, mute, speaker setup and streams to the
 * device behind them. An arriving interface is recorded in onInterface and opened later by a
 * posted arrive(), while a removal is carried out directly. Client notifications are posted too,
 * and read the current state when they run. mutex_ guards the lists and endpoint fields, and is
 * released before calls into clients, streams or the device; a device's io lock guards its filter
 * handle. Endpoints without a kernel volume node keep volume and mute in the engine.
 */
#include "platform/winsim/user/audio_engine.h"
#include "platform/winsim/user/audio_engine_internal.h"
#include "platform/winsim/user/ks_properties.h"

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

std::u16string win32Form(std::u16string_view link) {
  if (link.substr(0, 4) == u"\\??\\") return u"\\\\?\\" + std::u16string(link.substr(4));
  return std::u16string(link);
}

// The lengths are compared first, so the character comparison stays within both views, which need
// not end in a zero.
bool sameNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && _wcsnicmp(a.data(), b.data(), a.size()) == 0;
}

using EndpointPtr = std::shared_ptr<AudioEngine::Endpoint>;

}  // namespace

// The order matters: the worker thread is started before interfaces are looked at, because
// onInterface posts work, and the onboard pair is in the list before headset wave numbers are
// counted.
AudioEngine::AudioEngine(SimulatedDesktop& desktop, System& system, AudioEngineConfig config)
    : desktop_(desktop), system_(system), config_(config) {
  setActiveEngine(this);
  // The onboard device, always present: wave numbers 0.
  auto onboard = std::make_shared<Device>();
  // The onboard device has no link. That empty link keeps onInterface from matching it and makes
  // openRenderStream refuse it.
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
  registerEndpointObjects(*this);
  registerMediaGraph(*this);
  mixer_ = std::make_unique<WaveMixer>(*this, config_.microphoneLine);
  desktop_.setMixer(mixer_.get());
  deviceChangeMessage_ = desktop_.RegisterWindowMessageW(u"winmm_devicechange");
  thread_ = std::thread([this] { run(); });
  // Subscribing before listing the present interfaces leaves no gap in which an arrival could be
  // missed. An interface seen both ways is harmless, since onInterface reuses the device already
  // known by that link.
  subscription_ = system_.pnp().subscribe([this](const InterfaceChange& c) {
    if (c.interfaceClass == quillon::KSCATEGORY_AUDIO) onInterface(c.link, c.arrived);
  });
  for (const std::u16string& link : system_.pnp().interfaces(quillon::KSCATEGORY_AUDIO)) onInterface(link, true);
}

// Stops the sources of work first, then the thread, and only then frees what posted tasks use. The
// order has to stay: a client released before the join could still be in the middle of a
// notification.
AudioEngine::~AudioEngine() {
  system_.pnp().unsubscribe(subscription_);
  settle();
  {
    // Set under the lock so that a thread testing it under the same lock cannot miss the wake-up
    // that follows.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // The thread has been joined and the subscription is gone, so the handles are closed without
  // taking the io locks.
  for (auto& d : devices_)
    if (d->filter) ioCloseHandle(d->filter);
  for (IMMNotificationClient* c : clients_) c->Release();
  for (auto& e : endpoints_)
    for (IAudioEndpointVolumeCallback* cb : e->callbacks) cb->Release();
  // The desktop was passed in by reference and can outlive the engine, so its pointers to the
  // engine's mixer and objects are withdrawn.
  desktop_.registerDirectSound(nullptr);
  desktop_.setMixer(nullptr);
  for (const GUID& clsid : {w::CLSID_MMDeviceEnumerator, w::CLSID_PolicyConfig, w::CLSID_SystemDeviceEnum, w::CLSID_FilterGraph})
    desktop_.registerClass(clsid, nullptr);
  setActiveEngine(nullptr);
}

// Handles arrival and removal of one interface. A removed device stays in devices_, so a replugged
// headset with the same link gets its old endpoints, ids and wave numbers back.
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
        // Counted before the new pair is added, separately by direction. With just the onboard
        // pair present both counts are 1, so the first headset gets wave number 1 for render and
        // for capture, and the next one 2.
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
          // Doubling n leaves room for the direction bit: n = 3 gives 0xD5100006 for render and
          // 0xD5100007 for capture.
          e->dsGuid = GUID{0xD5100000u + static_cast<uint32_t>(n) * 2 + (render ? 0u : 1u), 0x30, 0x40, {8, 7, 6, 5, 4, 3, 2, 1}};
          e->waveId = render ? renderWave : captureWave;
          e->interfacePath = win32Form(link);
          e->description = render ? u"Speakers (Quillon Headset)" : u"Microphone (Quillon Headset)";
          e->device = device;
          endpoints_.push_back(e);
        }
      }
    } else if (device) {
      // Endpoints that are not active are left out, so a removal does not announce them as
      // unplugged again.
      for (auto& e : endpoints_)
        if (e->device == device && e->state == w::DEVICE_STATE_ACTIVE) leaving.push_back(e);
    }
  }
  // A removal for an unknown link ends here; on arrival the device has been found or created by
  // now.
  if (!device) return;
  if (!arrived) {
    // Strong references are taken under the lock and the streams closed outside it.
    // RenderStream::write holds its own lock until the device answers, so close() may have to
    // wait, and mutex_ must not be held meanwhile.
    std::vector<std::shared_ptr<RenderStream>> streams;
    {
      std::lock_guard lock(mutex_);
      for (auto& weak : device->streams)
        if (auto stream = weak.lock()) streams.push_back(stream);
      device->streams.clear();
    }
    for (auto& stream : streams) stream->close();
    {
      // The io lock keeps the close apart from arrive(), which opens the handle under it. Node
      // numbers of -1 mean none, so setSpeakerConfig stops sending requests to the device.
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
      // Clients hear nothing about endpoints that were not published. The new state is written
      // first because the posted task reads it from the endpoint.
      if (e->published) notifyState(e);
    }
    announceDeviceChange();
    return;
  }
  // Opening and questioning the device is left to a posted task instead of the plug-and-play
  // callback. The captured pointer keeps the device alive until then.
  post([this, device] { arrive(device); });
}

// Second half of an arrival. If the open fails, the endpoints keep their state and nobody is told.
void AudioEngine::arrive(const std::shared_ptr<Device>& device) {
  {
    std::lock_guard lock(device->io);
    // A second arrival of the same link finds the handle already open and keeps it.
    if (!device->filter) {
      FILE_OBJECT* file = nullptr;
      if (!NT_SUCCESS(ioCreateFile(device->link, &file))) return;
      device->filter = file;
    }
  }
  // Runs before the endpoints become active, so that a client reacting to the notification meets a
  // device whose properties have been read.
  learnDevice(*device, config_.askDataRanges);
  std::vector<EndpointPtr> arrived;
  {
    std::lock_guard lock(mutex_);
    for (auto& e : endpoints_) {
      if (e->device != device) continue;
      e->state = w::DEVICE_STATE_ACTIVE;
      // Without this setting the endpoint becomes active but stays hidden from find() until
      // publishEndpoints() is called.
      if (config_.publishEndpoints) e->published = true;
      if (e->published) arrived.push_back(e);
    }
  }
  for (auto& e : arrived) notifyState(e);
  announceDeviceChange();
}

// Sets the flag for later arrivals as well, then announces the endpoints that were hidden so far.
// Repeating the call announces nothing new.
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
      // State and clients are read when the task runs, not when it was posted: if a headset is
      // gone again by then, the arrival's task already reports it as unplugged. The added
      // reference keeps a client alive through the calls, which are made without the lock.
      std::lock_guard lock(mutex_);
      clients = clients_;
      state = e->state;
      for (auto* c : clients) c->AddRef();
    }
    for (auto* c : clients) {
      // Sent whenever the state read above is active, so a replugged headset is reported as added
      // again.
      if (state == w::DEVICE_STATE_ACTIVE) c->OnDeviceAdded(e->id.c_str());
      c->OnDeviceStateChanged(e->id.c_str(), state);
      c->Release();
    }
  });
}

void AudioEngine::notifyVolume(Endpoint& e, const GUID* context) {
  // Looks the endpoint up again to get a shared pointer that keeps it alive until delivery. Since
  // find() sees published endpoints only, e has to be published.
  EndpointPtr self = find(e.id);
  // Copied because the caller's GUID may be gone when the task runs. A null context reaches the
  // callbacks as GUID_NULL.
  const GUID ctx = context ? *context : w::GUID_NULL;
  post([this, self, ctx] {
    float volume = 0.0f;
    BOOL mute = 0;
    // Read at delivery, so two quick changes can produce two notifications that both carry the
    // later values.
    getVolume(*self, &volume);
    getMute(*self, &mute);
    std::vector<IAudioEndpointVolumeCallback*> callbacks;
    {
      std::lock_guard lock(mutex_);
      callbacks = self->callbacks;
      for (auto* c : callbacks) c->AddRef();
    }
    // Reports a single channel whose level equals the master volume.
    w::AUDIO_VOLUME_NOTIFICATION_DATA data{ctx, mute, volume, 1, {volume}};
    for (auto* c : callbacks) {
      c->OnNotify(&data);
      c->Release();
    }
  });
}

// Sends the notification alone, for the render console role and with an empty id; no endpoint is
// altered.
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
  // The reference is taken before the client enters the list, so the list never holds a client it
  // does not own.
  client->AddRef();
  std::lock_guard lock(mutex_);
  clients_.push_back(client);
}

// Erasing comes first so that later tasks no longer pick the client up, then deliveries under way
// are awaited, then the list's reference is dropped. The wait is outside the lock because
// deliveries need mutex_ themselves. A client added twice has to be removed twice.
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

// Same order as removeClient: erase, wait without the lock, release. An unknown callback returns
// false without waiting.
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

// Finds published endpoints by exact id, including unplugged ones. The lookups by id in
// speakerConfig, deviceFormat and propertyValue also see unpublished endpoints.
std::shared_ptr<AudioEngine::Endpoint> AudioEngine::find(std::u16string_view id) const {
  std::lock_guard lock(mutex_);
  for (auto& e : endpoints_)
    if (e->published && e->id == id) return e;
  return nullptr;
}

// Returns a copy of the list, unpublished endpoints included, so callers can walk it without the
// lock.
std::vector<std::shared_ptr<AudioEngine::Endpoint>> AudioEngine::endpoints() const {
  std::lock_guard lock(mutex_);
  return endpoints_;
}

// Both endpoints of a device share one interface path, so the direction decides between them.
// Returns an empty string when nothing matches.
std::u16string AudioEngine::endpointId(std::u16string_view interfacePath, bool render) const {
  std::lock_guard lock(mutex_);
  for (auto& e : endpoints_)
    if (e->render == render && sameNoCase(e->interfacePath, interfacePath)) return e->id;
  return u"";
}

// ---- Volume, mute, formats ---------------------------------------------------------------

HRESULT AudioEngine::getVolume(Endpoint& e, float* scalar) {
  // Without a kernel volume the engine's own stored value is the volume; otherwise the device is
  // asked on each call.
  if (!hasKernelVolume(e)) {
    std::lock_guard lock(mutex_);
    *scalar = e.volume;
    return S_OK;
  }
  Device& d = *e.device;
  LONG level = 0;
  if (const HRESULT hr = getChannelZero(d, KSPROPERTY_AUDIO_VOLUMELEVEL, &level); FAILED(hr)) return hr;
  // Widened to double before subtracting, so the span cannot overflow a LONG. With a range of -47
  // to +6 dB the span is 53 dB, and a level of -16 dB reads as 31 / 53, about 0.58.
  const double span = static_cast<double>(d.volumeMaximum) - d.volumeMinimum;
  *scalar = static_cast<float>(std::clamp((level - static_cast<double>(d.volumeMinimum)) / span, 0.0, 1.0));
  return S_OK;
}

// Listeners are told only if the change succeeded. The context travels with the notification, so a
// client can recognise its own change.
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

// Volume callbacks receive both current values whichever one changed, while the mixer is told
// which of the two it was.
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
    // Expects scalar in 0 to 1, as nothing here clamps it. It is linear in the device's dB units,
    // not in amplitude.
    double level = d.volumeMinimum + scalar * span;
    // Snaps to the nearest step counted from the minimum; a step of 0 means no snapping and also
    // avoids the division. With -47 to +6 dB and 0.5 dB steps, 0.33 gives 17.49 dB above the
    // minimum, rounded to 35 steps, so -29.5 dB.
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
  // The device's value may be any nonzero number for muted; callers get exactly 0 or 1.
  BOOL value = 0;
  if (const HRESULT hr = getChannelZero(*e.device, KSPROPERTY_AUDIO_MUTE, &value); FAILED(hr)) return hr;
  *mute = value ? 1 : 0;
  return S_OK;
}

HRESULT AudioEngine::applyMute(Endpoint& e, BOOL mute) {
  // Reduced to 0 or 1 so that the stored value and the one sent to the device have the same form.
  mute = mute ? 1 : 0;
  if (!hasKernelVolume(e)) {
    std::lock_guard lock(mutex_);
    e.mute = mute;
  } else {
    return setAllChannels(*e.device, KSPROPERTY_AUDIO_MUTE, mute);
  }
  return S_OK;
}

// Acts as a change from another program: the null context arrives as GUID_NULL. An unknown or
// unpublished id is ignored.
void AudioEngine::setVolumeElsewhere(const std::u16string& id, float scalar) {
  if (EndpointPtr e = find(id)) setVolume(*e, scalar, nullptr);
}

void AudioEngine::setMuteElsewhere(const std::u16string& id, bool mute) {
  if (EndpointPtr e = find(id)) setMute(*e, mute, nullptr);
}

void AudioEngine::setVolumeAndMuteElsewhere(const std::u16string& id, float scalar, bool mute) {
  EndpointPtr e = find(id);
  // Applies both values before one joint announcement, where separate calls would produce two. If
  // the volume cannot be set, mute is not tried, and a failure of either one announces nothing.
  if (e && SUCCEEDED(applyVolume(*e, scalar)) && SUCCEEDED(applyMute(*e, mute))) announce(*e, nullptr, true, true);
}

HRESULT AudioEngine::setSpeakerConfig(Endpoint& e, DWORD config) {
  // Maps the speaker setup to a channel mask with one bit per speaker; 0x63F, for example, has
  // eight bits set.
  static const std::pair<DWORD, DWORD> kMasks[] = {
      {w::DSSPEAKER_HEADPHONE, 0x3}, {w::DSSPEAKER_MONO, 0x4}, {w::DSSPEAKER_QUAD, 0x33},
      {w::DSSPEAKER_STEREO, 0x3}, {w::DSSPEAKER_SURROUND, 0x107}, {w::DSSPEAKER_5POINT1, 0x3F},
      {w::DSSPEAKER_7POINT1, 0xFF}, {w::DSSPEAKER_7POINT1_SURROUND, 0x63F}, {w::DSSPEAKER_5POINT1_SURROUND, 0x60F}};
  // The low byte selects the setup. The higher bits, which carry the speaker geometry, play no
  // part in the lookup but are stored with the full value.
  const auto row = std::find_if(std::begin(kMasks), std::end(kMasks), [&](auto& r) { return r.first == (config & 0xFF); });
  // An unknown setup is rejected before anything is stored or sent.
  if (row == std::end(kMasks)) return w::E_INVALIDARG;
  {
    std::lock_guard lock(mutex_);
    e.speakerConfig = config;
  }
  // Goes to the device only for a render endpoint with a known supermix node. The result of the
  // request is not passed on, so S_OK says that the setup was stored.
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

// Returns 0 both for an unknown endpoint and for a property that was not set; callers cannot tell
// these apart.
DWORD AudioEngine::propertyValue(const std::u16string& id, DWORD pid) const {
  std::lock_guard lock(mutex_);
  for (auto& e : endpoints_)
    if (e->id == id) {
      auto it = e->properties.find(pid);
      return it == e->properties.end() ? 0 : it->second;
    }
  return 0;
}

// Opens a filter handle and a pin of its own for each stream, apart from the handle in the device.
// An endpoint that is unpublished, inactive, for capture or onboard gives STATUS_NOT_FOUND.
std::shared_ptr<RenderStream> AudioEngine::openRenderStream(const std::u16string& id, NTSTATUS* status) {
  EndpointPtr e = find(id);
  if (!e || !e->render || !e->device || e->device->link.empty() || e->state != w::DEVICE_STATE_ACTIVE) {
    *status = STATUS_NOT_FOUND;
    return nullptr;
  }
  const w::WAVEFORMATEXTENSIBLE f = deviceFormat(id);
  WAVEFORMATEXTENSIBLE format;
  // The Win32 and kernel headers each declare this type, so the bytes are copied across and the
  // sizes are checked at compile time.
  static_assert(sizeof format == sizeof f);
  std::memcpy(&format, &f, sizeof f);
  FILE_OBJECT* filter = nullptr;
  *status = ioCreateFile(e->device->link, &filter);
  if (!NT_SUCCESS(*status)) return nullptr;
  FILE_OBJECT* pin = nullptr;
  *status = ioCreateFileOnDevice(filter->DeviceObject,
                                 pinCreateName(kUsbRenderPin, format, format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE),
                                 filter, &pin);
  // On failure both handles are still owned here and are closed, the pin before its filter.
  if (!NT_SUCCESS(*status)) {
    if (pin) ioCloseHandle(pin);
    ioCloseHandle(filter);
    return nullptr;
  }
  // From here the stream holds both handles. The device keeps a weak reference, enough for a
  // removal to close the stream without prolonging its life.
  auto stream = std::make_shared<RenderStream>(filter, pin, f);
  std::lock_guard lock(mutex_);
  // Drops entries whose streams are gone, so the list does not grow with every open.
  std::erase_if(e->device->streams, [](auto& w) { return w.expired(); });
  e->device->streams.push_back(stream);
  return stream;
}

NTSTATUS AudioEngine::playOnRender(const std::u16string& id, ULONG frames) {
  NTSTATUS status;
  std::shared_ptr<RenderStream> stream = openRenderStream(id, &status);
  if (!stream) return status;
  // The buffer is zero-filled, which is silence in signed PCM: 480 frames of 16-bit stereo are
  // 1920 zero bytes. Widening frames first keeps the product from overflowing 32 bits.
  std::vector<uint8_t> data(static_cast<size_t>(frames) * stream->format().Format.nBlockAlign);
  return stream->write(data.data(), static_cast<ULONG>(data.size()));
}

// Reducing the frame modulo the 48-sample period keeps the phase exact for large frame numbers.
// Frame 0 gives 0, frame 12 the peak of 8192 and frame 36 the trough of -8192.
int16_t AudioEngine::microphoneSample(uint64_t frame) {
  // A 1 kHz tone at 48 kHz, at a quarter of full scale.
  return static_cast<int16_t>(8192.0 * std::sin(2.0 * 3.14159265358979 * static_cast<double>(frame % 48) / 48.0));
}

NTSTATUS RenderStream::write(const void* data, ULONG bytes) {
  // Held until the device has answered, so close() cannot take the pin away during a write.
  // Waiting here also keeps the local header and the caller's data valid for the whole request.
  std::lock_guard lock(mutex_);
  // After close(), for instance because the headset was removed, writes fail with this status.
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

// Collects strong references under the engine lock but asks the streams afterwards, because
// isOpen() waits for a write in progress.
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

// Closes the pin before the filter it was opened on. Clearing both pointers makes a second call do
// nothing and lets write() and isOpen() see that the stream has ended.
void RenderStream::close() {
  std::lock_guard lock(mutex_);
  if (pin_) ioCloseHandle(pin_);
  if (filter_) ioCloseHandle(filter_);
  pin_ = filter_ = nullptr;
}

}  // namespace winsim
