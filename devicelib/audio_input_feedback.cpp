/*
 * Plays a recording device into a playback device through a DirectShow filter graph. Start turns
 * the two paths into waveform device numbers by way of their mixer lines; StartWithIds finds the
 * capture and render filters with those numbers, and BuildAndRun connects their pins and runs the
 * graph. The object holds at most one graph, and a null graph pointer means there is nothing to
 * stop. COM references are released by hand on each path out.
 */
#include "devicelib/audio_input_feedback.h"

#include <new>

#include "devicelib/audio_device_xp.h"
#ifdef QUILLON_PIPEWIRE_ENDPOINTS
#include "devicelib/loopback_feedback.h"
#endif
#include "devicelib/wide_text.h"
#include "devicelib/win32/process_platform.h"

namespace quillon {

using namespace win32;

namespace {

template <class T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The first pin of the filter with that direction, or null.
IPin* firstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  // The pin returned carries the reference that Next added, so the caller must release it.
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  // Testing found first keeps Next from overwriting the pin that is to be returned; pins of the
  // other direction are released at once.
  while (!found && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

}  // namespace

AudioInputFeedback* AudioInputFeedback::Create(const WCHAR* capturePath, const WCHAR* renderPath) {
  Win32Api& api = currentWin32();
#ifdef QUILLON_PIPEWIRE_ENDPOINTS
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // A platform that does not support the version query at all is taken as having no Windows
  // desktop; other failures still lead to the media graph.
  if (!api.GetVersionExW(&version) && api.GetLastError() == ERROR_NOT_SUPPORTED)
    return LoopbackFeedback::FromLinks(capturePath, renderPath);
#endif
  return new (std::nothrow) AudioInputFeedbackImpl(api, capturePath, renderPath);
}

AudioInputFeedbackImpl::AudioInputFeedbackImpl(Win32Api& api, const WCHAR* capturePath,
                                               const WCHAR* renderPath)
    : api(api), renderPath(copyText(renderPath)), capturePath(copyText(capturePath)) {}

AudioInputFeedbackImpl::~AudioInputFeedbackImpl() {
  Stop();
  delete[] renderPath;
  delete[] capturePath;
  ReleaseGraph();
}

// The waveform device number of a path's mixer line; the mixer opened by the search is closed
// at once.
static bool waveDeviceIdOf(Win32Api& api, const WCHAR* path, bool isRender, int32_t* id) {
  // No window is passed to the search, since the mixer is needed only for the lookup and its
  // messages are not wanted.
  AudioDeviceXP::MixerLine line;
  if (!path || !AudioDeviceXP::FindMixerLine(api, path, isRender, nullptr, &line)) return false;
  api.mixerClose(line.mixer);
  *id = static_cast<int32_t>(line.waveDeviceId);
  return *id != -1;
}

BOOL AudioInputFeedbackImpl::Start() {
  int32_t capture = -1, render = -1;
  if (!waveDeviceIdOf(api, capturePath, false, &capture) || !waveDeviceIdOf(api, renderPath, true, &render))
    return 0;
  // Mind the order: StartWithIds takes the render number first, while Create and the constructor
  // take the capture path first.
  return StartWithIds(render, capture);
}

BOOL AudioInputFeedbackImpl::StartWithIds(int32_t renderWaveId, int32_t captureWaveId) {
  IBaseFilter* capturer = FindFilter(CLSID_AudioInputDeviceCategory, u"WaveInId", captureWaveId);
  if (!capturer) return 0;
  IBaseFilter* renderer = FindFilter(CLSID_AudioRendererCategory, u"WaveOutId", renderWaveId);
  BOOL started = 0;
  if (renderer) started = BuildAndRun(renderer, capturer);
  // The graph holds its own references to filters added to it, so these can go whether or not it
  // started.
  release(renderer);
  release(capturer);
  return started;
}

void AudioInputFeedbackImpl::Stop() {
  if (!graph) return;
  IMediaControl* control = nullptr;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
    OAFilterState state = State_Stopped;
    // GetState waits up to 1000 ms for a state change in progress. Whatever it reports, the graph
    // is released below.
    if (SUCCEEDED(control->GetState(1000, &state)) && state == State_Running) control->Stop();
    control->Release();
  }
  running = 0;
  ReleaseGraph();
}

IBaseFilter* AudioInputFeedbackImpl::FindFilter(const GUID& category, const WCHAR* property,
                                                int32_t id) {
  ICreateDevEnum* devices = nullptr;
  if (FAILED(api.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices))))
    return nullptr;
  IEnumMoniker* monikers = nullptr;
  IBaseFilter* filter = nullptr;
  // Testing for S_OK rather than success matters: an empty category gives S_FALSE, which SUCCEEDED
  // accepts, and a null enumerator.
  if (devices->CreateClassEnumerator(category, &monikers, 0) == S_OK && monikers) {
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    while (!filter && monikers->Next(1, &moniker, &fetched) == S_OK && fetched == 1) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                           reinterpret_cast<void**>(&bag)))) {
        VARIANT value{};
        // If binding fails, filter stays null and the loop goes on to the next device. The caller
        // owns the filter returned.
        if (SUCCEEDED(bag->Read(property, &value, nullptr)) && value.lVal == id)
          moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        api.PropVariantClear(&value);
        bag->Release();
      }
      moniker->Release();
    }
    monikers->Release();
  }
  devices->Release();
  return filter;
}

BOOL AudioInputFeedbackImpl::BuildAndRun(IBaseFilter* renderer, IBaseFilter* capturer) {
  ReleaseGraph();
  if (FAILED(api.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph)))) {
    graph = nullptr;
    return 0;
  }
  IPin* out = nullptr;
  IPin* in = nullptr;
  // The chain stops at the first failure, so out or in may still be null afterwards; release
  // accepts that.
  bool connected = SUCCEEDED(graph->AddFilter(capturer, u"Capturer")) &&
                   SUCCEEDED(graph->AddFilter(renderer, u"Renderer")) &&
                   (out = firstPin(capturer, PINDIR_OUTPUT)) && (in = firstPin(renderer, PINDIR_INPUT)) &&
                   SUCCEEDED(graph->Connect(out, in));
  release(out);
  release(in);
  if (!connected) {
    ReleaseGraph();
    return 0;
  }
  IMediaControl* control = nullptr;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
    OAFilterState state = State_Stopped;
    if (SUCCEEDED(control->GetState(1000, &state))) {
      if (state == State_Stopped || state == State_Paused) control->Run();
      running = 1;
    }
    control->Release();
  }
  return 1;
}

void AudioInputFeedbackImpl::ReleaseGraph() { release(graph); }

}  // namespace quillon
