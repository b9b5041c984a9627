// The system audio interfaces the endpoint layer calls: the DirectSound private device
// property set and speaker configuration, the Core Audio endpoint enumerator, devices, property
// stores and endpoint volume, and the audio policy configuration object. Methods appear in
// their documented table order; an interface stops at the last method the library uses, except
// where a caller counts methods by position.
#pragma once

#include "platform/win32/user_types.h"

namespace quillon::win32 {

// ---- DirectSound -------------------------------------------------------------------------

constexpr GUID CLSID_DirectSoundPrivate = {0x11AB3EC0, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
constexpr GUID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
constexpr GUID DSPROPSETID_DirectSoundDevice = {0x84624F82, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
// Used as the id in IKsPropertySet::Get, together with DSPROPSETID_DirectSoundDevice. The devices
// arrive through the callback in the property data, one call for each, and not as a returned list.
constexpr ULONG DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W = 8;

// The fixed DWORD base keeps the enum at four bytes, as the structure below needs.
enum DIRECTSOUNDDEVICE_TYPE : DWORD {
  DIRECTSOUNDDEVICE_TYPE_EMULATED = 0,
  DIRECTSOUNDDEVICE_TYPE_VXD = 1,
  DIRECTSOUNDDEVICE_TYPE_WDM = 2,
};
enum DIRECTSOUNDDEVICE_DATAFLOW : DWORD {
  DIRECTSOUNDDEVICE_DATAFLOW_RENDER = 0,
  DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE = 1,
};

// Filled by the system, so the field order and sizes are fixed. With 64-bit pointers DeviceId is
// at offset 8, Description at 24 and WaveDeviceId at 48.
struct DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA {
  DIRECTSOUNDDEVICE_TYPE Type;
  DIRECTSOUNDDEVICE_DATAFLOW DataFlow;
  GUID DeviceId;
  LPWSTR Description;
  LPWSTR Module;
  LPWSTR Interface;
  ULONG WaveDeviceId;
};

using LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKW =
    BOOL (*)(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA* description, void* context);

struct DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA {
  LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKW Callback;
  // Handed back unchanged as the callback's second argument, so the caller can reach its own state
  // there.
  void* Context;
};
// Two 8-byte pointers. The check also stops a 32-bit build, where the structure would be 8 bytes.
static_assert(sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA) == 16);

// IUnknown takes table positions 0 to 2, so Get is 3, Set is 4 and QuerySupport is 5.
class IKsPropertySet : public IUnknown {
 public:
  virtual HRESULT Get(REFGUID set, ULONG id, void* instanceData, ULONG instanceLength,
                      void* propertyData, ULONG dataLength, ULONG* bytesReturned) = 0;
  virtual HRESULT Set(REFGUID set, ULONG id, void* instanceData, ULONG instanceLength,
                      void* propertyData, ULONG dataLength) = 0;
  virtual HRESULT QuerySupport(REFGUID set, ULONG id, ULONG* typeSupport) = 0;

 protected:
  // Protected and not declared virtual: an interface pointer cannot be deleted from outside, and
  // the line adds no table entry that would shift later methods. Lifetime goes through AddRef and
  // Release. The interfaces below do the same.
  ~IKsPropertySet() = default;
};

// These values occupy the low byte of a speaker configuration; for stereo, bits 16 to 23 can hold
// the speaker angle. Mask before comparing: 0x00140004 & 0xFF is 4, stereo, with an angle of 20
// degrees.
constexpr DWORD DSSPEAKER_HEADPHONE = 1;
constexpr DWORD DSSPEAKER_MONO = 2;
constexpr DWORD DSSPEAKER_QUAD = 3;
constexpr DWORD DSSPEAKER_STEREO = 4;
constexpr DWORD DSSPEAKER_SURROUND = 5;
constexpr DWORD DSSPEAKER_5POINT1 = 6;
// The wide 7.1 layout has extra front speakers. The surround layout, value 8, has side speakers
// instead, so the two are not interchangeable.
constexpr DWORD DSSPEAKER_7POINT1 = 7;
constexpr DWORD DSSPEAKER_7POINT1_SURROUND = 8;
constexpr DWORD DSSPEAKER_5POINT1_SURROUND = 9;

// Methods that look unused hold the places of those after them. GetSpeakerConfig has to stay at
// position 8 and SetSpeakerConfig at 9.
class IDirectSound : public IUnknown {
 public:
  virtual HRESULT CreateSoundBuffer(const void* description, void** buffer, IUnknown* outer) = 0;
  virtual HRESULT GetCaps(void* caps) = 0;
  virtual HRESULT DuplicateSoundBuffer(void* original, void** duplicate) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT Compact() = 0;
  virtual HRESULT GetSpeakerConfig(DWORD* speakerConfig) = 0;
  virtual HRESULT SetSpeakerConfig(DWORD speakerConfig) = 0;

 protected:
  ~IDirectSound() = default;
};

// ---- Core Audio --------------------------------------------------------------------------

constexpr GUID CLSID_MMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr GUID IID_IMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr GUID IID_IMMNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
constexpr GUID IID_IAudioEndpointVolume = {0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};
constexpr GUID IID_IAudioEndpointVolumeCallback = {0x657804FA, 0xD6AD, 0x4496, {0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F, 0x89}};
constexpr GUID CLSID_PolicyConfig = {0x294935CE, 0xF637, 0x4E7C, {0xA4, 0x1B, 0xAB, 0x25, 0x54, 0x60, 0xB8, 0x62}};
// This ID selects the method table that IPolicyConfig declares below. Another interface ID can
// have a different order, so the ID and the declaration have to change together.
constexpr GUID IID_IPolicyConfig = {0x568B9108, 0x44BF, 0x40B4, {0x90, 0x06, 0x86, 0xAF, 0xE5, 0xB5, 0xA6, 0x20}};

// Endpoint properties (one format id, several property ids).
constexpr GUID kAudioEndpointPropertySet = {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}};
constexpr PROPERTYKEY PKEY_AudioEndpoint_FormFactor = {kAudioEndpointPropertySet, 0};
// This and the full-range property are channel masks with one bit per speaker: 0x3 is front left
// and right, and 0x3F is the six speakers of 5.1.
constexpr PROPERTYKEY PKEY_AudioEndpoint_PhysicalSpeakers = {kAudioEndpointPropertySet, 3};
constexpr PROPERTYKEY PKEY_AudioEndpoint_FullRangeSpeakers = {kAudioEndpointPropertySet, 6};

// eAll suits EnumAudioEndpoints only; GetDefaultAudioEndpoint needs a single direction, render or
// capture.
enum EDataFlow : DWORD { eRender = 0, eCapture = 1, eAll = 2 };
// Each role has its own default endpoint, so one change of default device can bring a notification
// for each role.
enum ERole : DWORD { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum EndpointFormFactor : DWORD {
  RemoteNetworkDevice = 0,
  Speakers = 1,
  LineLevel = 2,
  Headphones = 3,
  Microphone = 4,
  Headset = 5,
  Handset = 6,
  UnknownDigitalPassthrough = 7,
  SPDIF = 8,
  DigitalAudioDisplayDevice = 9,
  UnknownFormFactor = 10,
};

// Single bits, so a search can combine them: active or unplugged is 0x1 | 0x8 = 0x9. GetState
// reports one state.
constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

class IPropertyStore : public IUnknown {
 public:
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
  // A property that is absent succeeds with an empty variant, so check the type before reading the
  // value. The caller clears the variant afterwards.
  virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;
  virtual HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT& value) = 0;
  // Changes made with SetValue are not sure to be saved until this succeeds.
  virtual HRESULT Commit() = 0;

 protected:
  ~IPropertyStore() = default;
};

class IMMDevice : public IUnknown {
 public:
  // The iid decides which interface is stored through the untyped pointer, so it has to match the
  // variable passed in. The caller releases the result.
  virtual HRESULT Activate(REFIID iid, DWORD clsCtx, PROPVARIANT* activationParams,
                           void** interface) = 0;
  virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;
  virtual HRESULT GetId(LPWSTR* id) = 0;  // freed with CoTaskMemFree
  virtual HRESULT GetState(DWORD* state) = 0;

 protected:
  ~IMMDevice() = default;
};

// Implemented by the client and called by the system on its own threads. The methods must not
// block, and must not register or unregister callbacks from inside a notification.
class IMMNotificationClient : public IUnknown {
 public:
  virtual HRESULT OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) = 0;
  virtual HRESULT OnDeviceAdded(LPCWSTR deviceId) = 0;
  virtual HRESULT OnDeviceRemoved(LPCWSTR deviceId) = 0;
  // The ID is null when no device is left for that direction and role.
  virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId) = 0;
  // The key is passed by value here, unlike in IPropertyStore. An implementation has to keep this
  // exact signature to override it.
  virtual HRESULT OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) = 0;

 protected:
  ~IMMNotificationClient() = default;
};

class IMMDeviceEnumerator : public IUnknown {
 public:
  virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, void** devices) = 0;
  // Fails with a not-found error when no endpoint exists for the direction, which is a normal
  // state on a machine without audio devices.
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;
  virtual HRESULT GetDevice(LPCWSTR id, IMMDevice** device) = 0;
  virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
  // Takes the same pointer that was registered, and has to be called before the enumerator is
  // finally released.
  virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;

 protected:
  ~IMMDeviceEnumerator() = default;
};

// Variable in length: the volumes start at offset 28, so a stereo notification takes 28 + 2 * 4 =
// 36 bytes, more than sizeof gives. Copy by nChannels, not by sizeof.
struct AUDIO_VOLUME_NOTIFICATION_DATA {
  // Repeats the event context given to the call that made the change, so a client can recognize
  // its own changes.
  GUID guidEventContext;
  BOOL bMuted;
  float fMasterVolume;
  UINT nChannels;
  float afChannelVolumes[1];  // nChannels entries
};

class IAudioEndpointVolumeCallback : public IUnknown {
 public:
  // The data belongs to the caller and is valid only during the call. The method must not block or
  // unregister itself.
  virtual HRESULT OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* notify) = 0;

 protected:
  ~IAudioEndpointVolumeCallback() = default;
};

// Levels come in two scales: decibels, and a scalar from 0.0 to 1.0 that follows a taper, so one
// cannot be used for the other. Channels count from 0 to GetChannelCount minus 1. A null event
// context reaches callbacks as the null GUID.
class IAudioEndpointVolume : public IUnknown {
 public:
  virtual HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) = 0;
  virtual HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) = 0;
  virtual HRESULT GetChannelCount(UINT* channelCount) = 0;
  virtual HRESULT SetMasterVolumeLevel(float levelDB, const GUID* eventContext) = 0;
  virtual HRESULT SetMasterVolumeLevelScalar(float level, const GUID* eventContext) = 0;
  virtual HRESULT GetMasterVolumeLevel(float* levelDB) = 0;
  virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;
  virtual HRESULT SetChannelVolumeLevel(UINT channel, float levelDB, const GUID* eventContext) = 0;
  virtual HRESULT SetChannelVolumeLevelScalar(UINT channel, float level, const GUID* eventContext) = 0;
  virtual HRESULT GetChannelVolumeLevel(UINT channel, float* levelDB) = 0;
  virtual HRESULT GetChannelVolumeLevelScalar(UINT channel, float* level) = 0;
  // Returns S_FALSE when the mute state was already the requested one, so test with SUCCEEDED and
  // not for S_OK.
  virtual HRESULT SetMute(BOOL mute, const GUID* eventContext) = 0;
  virtual HRESULT GetMute(BOOL* mute) = 0;

 protected:
  ~IAudioEndpointVolume() = default;
};

// The audio policy configuration object. Callers count its methods by position
// (QueryInterface is 0): 4 reads a device format, 5 sets it, 11 sets an endpoint property.
class IPolicyConfig : public IUnknown {
 public:
  virtual HRESULT GetMixFormat(LPCWSTR deviceId, WAVEFORMATEX** format) = 0;            // 3
  virtual HRESULT GetDeviceFormat(LPCWSTR deviceId, BOOL useDefault,
                                  WAVEFORMATEX** format) = 0;                           // 4
  virtual HRESULT SetDeviceFormat(LPCWSTR deviceId, WAVEFORMATEX* endpointFormat,
                                  WAVEFORMATEX* mixFormat) = 0;                         // 5
  virtual HRESULT GetProcessingPeriod(LPCWSTR deviceId, BOOL useDefault, int64_t* defaultPeriod,
                                      int64_t* minimumPeriod) = 0;                      // 6
  virtual HRESULT SetProcessingPeriod(LPCWSTR deviceId, int64_t* period) = 0;          // 7
  // Not among the positions named above, but it cannot be dropped: without it SetPropertyValue
  // would move from 11 to 10, and calls by position would reach the wrong method.
  virtual HRESULT GetShareMode(LPCWSTR deviceId, void* mode) = 0;                       // 8
  virtual HRESULT SetShareMode(LPCWSTR deviceId, void* mode) = 0;                       // 9
  virtual HRESULT GetPropertyValue(LPCWSTR deviceId, BOOL useDefault, const PROPERTYKEY& key,
                                   PROPVARIANT* value) = 0;                             // 10
  virtual HRESULT SetPropertyValue(LPCWSTR deviceId, BOOL useDefault, const PROPERTYKEY& key,
                                   PROPVARIANT* value) = 0;                             // 11

 protected:
  ~IPolicyConfig() = default;
};

// ---- DirectShow --------------------------------------------------------------------------

constexpr GUID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
constexpr GUID IID_ICreateDevEnum = {0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
constexpr GUID CLSID_AudioInputDeviceCategory = {0x33D9A762, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
constexpr GUID CLSID_AudioRendererCategory = {0xE0F158E1, 0xCB04, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
constexpr GUID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
constexpr GUID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

enum PIN_DIRECTION : DWORD { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE : DWORD { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using OAFilterState = LONG;

class IPin : public IUnknown {
 public:
  virtual HRESULT Connect(IPin* receivePin, const void* mediaType) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const void* mediaType) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(void* mediaType) = 0;
  virtual HRESULT QueryPinInfo(void* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;

 protected:
  ~IPin() = default;
};

// Next returns S_FALSE when it delivers fewer pins than asked for. SUCCEEDED accepts that too, so
// a loop has to test for S_OK. Each pin delivered has to be released.
class IEnumPins : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;

 protected:
  ~IEnumPins() = default;
};

// The inherited persistence and media filter methods are written out here rather than taken from
// base interfaces. That gives the same table, with EnumPins at position 10.
class IBaseFilter : public IUnknown {
 public:
  virtual HRESULT GetClassID(GUID* clsid) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(int64_t start) = 0;
  virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(void* clock) = 0;
  virtual HRESULT GetSyncSource(void** clock) = 0;
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;

 protected:
  ~IBaseFilter() = default;
};

class IPropertyBag : public IUnknown {
 public:
  // The variant's type on entry tells the bag which type is wanted, so initialize it before the
  // call. The caller clears it afterwards.
  virtual HRESULT Read(LPCWSTR name, VARIANT* value, void* errorLog) = 0;
  virtual HRESULT Write(LPCWSTR name, VARIANT* value) = 0;

 protected:
  ~IPropertyBag() = default;
};

// The persistence methods from GetClassID to GetSizeMax are written out to put BindToObject at
// position 8 and BindToStorage at 9.
class IMoniker : public IUnknown {
 public:
  virtual HRESULT GetClassID(GUID* clsid) = 0;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(void* stream) = 0;
  virtual HRESULT Save(void* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(uint64_t* size) = 0;
  // With IID_IBaseFilter this creates the device's filter. BindToStorage with IID_IPropertyBag
  // reads its properties without creating the filter.
  virtual HRESULT BindToObject(void* bindContext, IMoniker* left, REFIID iid, void** object) = 0;
  virtual HRESULT BindToStorage(void* bindContext, IMoniker* left, REFIID iid, void** object) = 0;

 protected:
  ~IMoniker() = default;
};

// Next follows the same rule as in IEnumPins: only S_OK means that the full count was delivered.
class IEnumMoniker : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;

 protected:
  ~IEnumMoniker() = default;
};

// An empty category passes a SUCCEEDED test, so check for S_OK or for a null enumerator before
// using it.
class ICreateDevEnum : public IUnknown {
 public:
  // S_FALSE and no enumerator when the category has no devices.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) = 0;

 protected:
  ~ICreateDevEnum() = default;
};

class IGraphBuilder : public IUnknown {
 public:
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(void** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Joins exactly these two pins. Connect, below, may add other filters between them to make the
  // formats fit.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const void* mediaType) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;

 protected:
  ~IGraphBuilder() = default;
};

// The first four methods are those of IDispatch, which puts Run at position 7.
class IMediaControl : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, DWORD locale, void** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, void* names, UINT count, DWORD locale, void* ids) = 0;
  virtual HRESULT Invoke(LONG id, REFIID iid, DWORD locale, WORD flags, void* params, void* result,
                         void* exception, UINT* argError) = 0;
  // S_FALSE means that the graph is still on its way to running; GetState can then wait for the
  // change to finish.
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG milliseconds, OAFilterState* state) = 0;

 protected:
  ~IMediaControl() = default;
};

// ---- Waveform-audio mixer and session notifications ----------------------------------------

using HMIXER = void*;
using HMIXEROBJ = void*;
using MMRESULT = UINT;

// These are plain numbers, not HRESULTs: success is zero only. SUCCEEDED would accept an error
// such as 5, because it is not negative.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;

// Makes the mixer post its line and control changes to a window, whose handle is given as the
// callback.
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD MIXER_OBJECTF_HANDLE = 0x80000000;
constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000;
// The top bit says that the object is a handle, and the rest says of which kind. The mixer kind is
// 0, so the result is 0x80000000.
constexpr DWORD MIXER_OBJECTF_HMIXER = MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER;
constexpr DWORD MIXER_OBJECTF_WAVEOUT = 0x10000000;
constexpr DWORD MIXER_OBJECTF_WAVEIN = 0x20000000;
constexpr DWORD MIXER_OBJECTF_TYPEMASK = 0xF0000000;
constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0x0;
constexpr DWORD MIXER_GETLINEINFOF_SOURCE = 0x1;
// A number in the low four bits, not a set of flags: 0x3 & 0x1 is nonzero although this is not a
// source query. Mask with the query mask and compare.
constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 0x3;
constexpr DWORD MIXER_GETLINEINFOF_QUERYMASK = 0xF;
constexpr DWORD MIXER_GETLINECONTROLSF_ALL = 0x0;
constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0x0;
constexpr DWORD MIXER_SETCONTROLDETAILSF_VALUE = 0x0;

constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
// Source types count from 0x1000 and destination types from 0, so the microphone is 0x1000 + 3.
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
// Built from a class, a unit and an index: 0x50000000 for a fader, 0x00030000 for unsigned values,
// plus 1. Mute is a switch, 0x20000000, with boolean units, 0x00010000, plus 2.
constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;

// The caller sets cbStruct before a query, and the query flag decides which other fields are read
// as input, such as dwComponentType for a search by component type.
struct MIXERLINEW {
  DWORD cbStruct;
  DWORD dwDestination;
  DWORD dwSource;
  DWORD dwLineID;
  DWORD fdwLine;
  ULONG_PTR dwUser;
  DWORD dwComponentType;
  DWORD cChannels;
  DWORD cConnections;
  DWORD cControls;
  WCHAR szShortName[16];
  WCHAR szName[64];
  struct {
    DWORD dwType;
    DWORD dwDeviceID;
    WORD wMid;
    WORD wPid;
    DWORD vDriverVersion;
    WCHAR szPname[32];
  } Target;
};

struct MIXERCONTROLW {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD dwControlType;
  DWORD fdwControl;
  DWORD cMultipleItems;
  WCHAR szShortName[16];
  WCHAR szName[64];
  // The control type decides which pair is valid; a volume control uses the unsigned one. The
  // reserved array fixes the union at 24 bytes.
  union {
    struct {
      LONG lMinimum;
      LONG lMaximum;
    };
    struct {
      DWORD dwMinimum;
      DWORD dwMaximum;
    };
    DWORD dwReserved[6];
  } Bounds;
  union {
    DWORD cSteps;
    DWORD cbCustomData;
    DWORD dwReserved[6];
  } Metrics;
};
// Five DWORDs take 20 bytes, the two names 32 + 128, and the two unions 24 each: 228 in all.
// Callers pass this size as cbmxctrl.
static_assert(sizeof(MIXERCONTROLW) == 228);

struct MIXERLINECONTROLSW {
  DWORD cbStruct;
  DWORD dwLineID;
  // Which member is read depends on the query flag. A query for all controls uses neither.
  union {
    DWORD dwControlID;
    DWORD dwControlType;
  };
  DWORD cControls;
  DWORD cbmxctrl;
  // The caller's array, with room for cControls elements of cbmxctrl bytes each. For all controls,
  // cControls is the count reported in MIXERLINEW.
  MIXERCONTROLW* pamxctrl;
};

struct MIXERCONTROLDETAILS {
  DWORD cbStruct;
  DWORD dwControlID;
  // A count of 1 treats all channels of a control as one. For separate left and right volumes it
  // is 2.
  DWORD cChannels;
  union {
    HWND hwndOwner;
    DWORD cMultipleItems;
  };
  // The size of one element, not of the whole array. Two channels of a 4-byte volume value need 4
  // here and 8 bytes at paDetails.
  DWORD cbDetails;
  void* paDetails;
};

constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;
// These arrive as the wParam of the session change message, once the window has registered for
// session notifications.
constexpr WPARAM WTS_CONSOLE_CONNECT = 1;
constexpr WPARAM WTS_CONSOLE_DISCONNECT = 2;
constexpr WPARAM WTS_REMOTE_CONNECT = 3;
constexpr WPARAM WTS_SESSION_LOCK = 7;
// The access right needed to wait on a handle; a handle opened without it cannot be used in a wait
// call.
constexpr DWORD SYNCHRONIZE = 0x00100000;

}  // namespace quillon::win32
