/*
 * Presents a headset as a mixer device of the Windows multimedia API, on top of the audio engine's
 * endpoints. A caller turns a wave id into a mixer id, opens that for a handle and passes the
 * handle to the line and control calls, which find the device through it. Volume and mute are not
 * stored here: they are read from and written to the engine, and changes are posted as messages to
 * handles opened with a window. The handle table is guarded by mutex_, and engine and desktop
 * calls are made outside that lock.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/winsim/user/audio_engine_internal.h"

namespace winsim {

namespace w = quillon::win32;

namespace {

// These numbers are the control ids callers see. controlOf accepts the range from the first to the
// last, so they have to stay contiguous, and a new control must fall inside the range it checks.
constexpr DWORD kSpeakerVolume = 1, kSpeakerMute = 2, kMicrophoneVolume = 3, kMicrophoneMute = 4,
                kRecordingVolume = 5;

// For a source line, destination names the line it feeds and source counts from 0 within that
// destination. connections is the number of source rows that a destination has in the same list.
struct LineRow {
  DWORD destination, source, lineId, componentType, channels, connections;
  std::vector<DWORD> controls;
};

// The lines of a headset mixer: destinations first, then the recording sources.
std::vector<LineRow> linesFor(MicrophoneLine microphone) {
  // The microphone has no controls in this layout, so the recording level can be reached only
  // through the wave-in destination.
  if (microphone == MicrophoneLine::OnlySourceWithoutControls)
    return {{0, 0, 0x0, w::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, 0, {kSpeakerVolume, kSpeakerMute}},
            {1, 0, 0x1, w::MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 1, 1, {kRecordingVolume}},
            {1, 0, 0x10001, w::MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, 0, {}}};
  // A source's line id holds its source number plus one in the high word and its destination in
  // the low word: 0x20001 is source 1 of destination 1. The microphone comes second here, so a
  // caller has to check the component type instead of taking source 0.
  return {{0, 0, 0x0, w::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, 0, {kSpeakerVolume, kSpeakerMute}},
          {1, 0, 0x1, w::MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 1, 2, {kRecordingVolume}},
          {1, 0, 0x10001, w::MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, 0, {}},
          {1, 1, 0x20001, w::MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, 0, {kMicrophoneVolume, kMicrophoneMute}}};
}

// A control that is not a volume is a mute; the type, the range and the engine call are all chosen
// by this test.
bool isVolume(DWORD control) { return control == kSpeakerVolume || control == kMicrophoneVolume || control == kRecordingVolume; }
// The three remaining controls act on the recording endpoint, so the microphone and recording
// volumes are one and the same level.
bool isRender(DWORD control) { return control == kSpeakerVolume || control == kSpeakerMute; }

void fillLine(const LineRow& row, w::MIXERLINEW* line) {
  // The caller's size has to survive the memset. The query fields do not, so a row must be matched
  // before the line is filled.
  const DWORD size = line->cbStruct;
  std::memset(line, 0, sizeof *line);
  line->cbStruct = size;
  line->dwDestination = row.destination;
  line->dwSource = row.source;
  line->dwLineID = row.lineId;
  line->dwComponentType = row.componentType;
  line->cChannels = row.channels;
  line->cConnections = row.connections;
  line->cControls = static_cast<DWORD>(row.controls.size());
}

}  // namespace

WaveMixer::WaveMixer(AudioEngine& engine, MicrophoneLine microphone) : engine_(engine), microphone_(microphone) {}

// A mixer id is a position in the list of distinct devices, in the order of the engine's
// endpoints. With playback A, recording A and playback B, A is 0 and B is 1. Inactive endpoints
// take part in the numbering, but a device without an active playback endpoint gives null.
std::shared_ptr<AudioEngine::Device> WaveMixer::deviceOf(UINT mixerId) const {
  std::vector<std::shared_ptr<AudioEngine::Device>> devices;
  for (const auto& e : engine_.endpoints())
    if (std::find(devices.begin(), devices.end(), e->device) == devices.end()) devices.push_back(e->device);
  if (mixerId >= devices.size()) return nullptr;
  const auto& d = devices[mixerId];
  return endpointOf(*d, true) ? d : nullptr;
}

// Looks the endpoint up anew on each call, so a handle to a device whose endpoint is no longer
// active gets null here.
std::shared_ptr<AudioEngine::Endpoint> WaveMixer::endpointOf(const AudioEngine::Device& d, bool render) const {
  for (const auto& e : engine_.endpoints())
    if (e->device.get() == &d && e->render == render && e->state == w::DEVICE_STATE_ACTIVE) return e;
  return nullptr;
}

// Accepts only objects passed as mixer handles, not ids. The entry is copied out under the lock,
// so the caller's copy keeps the device alive even if the handle is closed meanwhile.
bool WaveMixer::handleOf(HMIXEROBJ object, DWORD flags, Handle* handle) const {
  if ((flags & w::MIXER_OBJECTF_TYPEMASK) != w::MIXER_OBJECTF_HMIXER) return false;
  std::lock_guard lock(mutex_);
  auto it = handles_.find(static_cast<HMIXER>(object));
  if (it == handles_.end()) return false;
  *handle = it->second;
  return true;
}

MMRESULT WaveMixer::getId(HMIXEROBJ object, UINT* mixerId, DWORD flags) {
  if (!mixerId) return w::MMSYSERR_INVALPARAM;
  const DWORD type = flags & w::MIXER_OBJECTF_TYPEMASK;
  if (type != w::MIXER_OBJECTF_WAVEOUT && type != w::MIXER_OBJECTF_WAVEIN) return w::MMSYSERR_INVALFLAG;
  // For the wave object types the pointer-sized argument carries a wave id, not an address.
  const auto waveId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(object));
  std::vector<std::shared_ptr<AudioEngine::Device>> devices;
  for (const auto& e : engine_.endpoints()) {
    if (std::find(devices.begin(), devices.end(), e->device) == devices.end()) devices.push_back(e->device);
    if (e->render == (type == w::MIXER_OBJECTF_WAVEOUT) && e->waveId == waveId && e->state == w::DEVICE_STATE_ACTIVE) {
      *mixerId = static_cast<UINT>(devices.size() - 1);
      return w::MMSYSERR_NOERROR;
    }
  }
  return w::MMSYSERR_BADDEVICEID;
}

MMRESULT WaveMixer::open(HMIXER* mixer, UINT mixerId, ULONG_PTR callback, DWORD flags) {
  if (!mixer) return w::MMSYSERR_INVALPARAM;
  auto device = deviceOf(mixerId);
  if (!device) return w::MMSYSERR_BADDEVICEID;
  std::lock_guard lock(mutex_);
  // The counter moves on instead of reusing the values of closed handles, so a stale handle does
  // not match a later open.
  HMIXER handle = reinterpret_cast<HMIXER>(nextHandle_ += 4);
  // Without CALLBACK_WINDOW no window is stored, and changed passes over the handle.
  handles_[handle] = Handle{device, (flags & w::CALLBACK_WINDOW) ? reinterpret_cast<HWND>(callback) : nullptr};
  *mixer = handle;
  return w::MMSYSERR_NOERROR;
}

MMRESULT WaveMixer::close(HMIXER mixer) {
  std::lock_guard lock(mutex_);
  // erase returns the number of entries removed, so closing a handle twice gives an invalid-handle
  // error the second time.
  return handles_.erase(mixer) ? w::MMSYSERR_NOERROR : w::MMSYSERR_INVALHANDLE;
}

size_t WaveMixer::openHandles() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

MMRESULT WaveMixer::lineInfo(HMIXEROBJ object, w::MIXERLINEW* line, DWORD flags) {
  Handle h;
  if (!handleOf(object, flags, &h)) return w::MMSYSERR_INVALHANDLE;
  if (!line || line->cbStruct < sizeof(w::MIXERLINEW)) return w::MMSYSERR_INVALPARAM;
  // A device without a link shows the layout with microphone controls, whatever the mixer was
  // configured with.
  const std::vector<LineRow> rows = linesFor(h.device->link.empty() ? MicrophoneLine::SourceWithControls : microphone_);
  for (const LineRow& row : rows) {
    // The API numbers the component types of source lines from 0x1000 up and those of destinations
    // below it.
    const bool destination = row.componentType < 0x1000;
    bool match = false;
    switch (flags & w::MIXER_GETLINEINFOF_QUERYMASK) {
      // A component type query finds destinations only. To reach the microphone, a caller asks for
      // the wave-in destination and then goes through its sources by number.
      case w::MIXER_GETLINEINFOF_COMPONENTTYPE: match = destination && row.componentType == line->dwComponentType; break;
      case w::MIXER_GETLINEINFOF_DESTINATION: match = destination && row.destination == line->dwDestination; break;
      case w::MIXER_GETLINEINFOF_SOURCE:
        match = !destination && row.destination == line->dwDestination && row.source == line->dwSource;
        break;
      default: return w::MMSYSERR_INVALFLAG;
    }
    if (match) {
      fillLine(row, line);
      return w::MMSYSERR_NOERROR;
    }
  }
  return w::MIXERR_INVALLINE;
}

MMRESULT WaveMixer::lineControls(HMIXEROBJ object, w::MIXERLINECONTROLSW* request, DWORD flags) {
  Handle h;
  if (!handleOf(object, flags, &h)) return w::MMSYSERR_INVALHANDLE;
  if (!request || (flags & 0xF) != w::MIXER_GETLINECONTROLSF_ALL) return w::MMSYSERR_INVALFLAG;
  for (const LineRow& row : linesFor(h.device->link.empty() ? MicrophoneLine::SourceWithControls : microphone_)) {
    if (row.lineId != request->dwLineID) continue;
    // The count must be exact: for the microphone with its volume and mute, cControls has to be 2.
    if (request->cControls != row.controls.size() || request->cbmxctrl < sizeof(w::MIXERCONTROLW) || !request->pamxctrl)
      return w::MMSYSERR_INVALPARAM;
    for (size_t i = 0; i < row.controls.size(); ++i) {
      w::MIXERCONTROLW c{};
      c.cbStruct = sizeof c;
      c.dwControlID = row.controls[i];
      c.dwControlType = isVolume(c.dwControlID) ? w::MIXERCONTROL_CONTROLTYPE_VOLUME : w::MIXERCONTROL_CONTROLTYPE_MUTE;
      c.Bounds.dwMinimum = 0;
      c.Bounds.dwMaximum = isVolume(c.dwControlID) ? 65535 : 1;
      // The steps include both ends of the range, 0 to 65535 for a volume and 0 to 1 for a mute.
      c.Metrics.cSteps = isVolume(c.dwControlID) ? 65536 : 2;
      // Entries lie cbmxctrl bytes apart, which is the caller's structure size and may be larger
      // than ours.
      std::memcpy(reinterpret_cast<uint8_t*>(request->pamxctrl) + i * request->cbmxctrl, &c, sizeof c);
    }
    return w::MMSYSERR_NOERROR;
  }
  return w::MIXERR_INVALLINE;
}

// The checks shared by getDetails and setDetails. One channel means one value for the whole line,
// and the value must be a DWORD. A valid control whose endpoint is not active gives
// MMSYSERR_NODRIVER.
MMRESULT WaveMixer::controlOf(HMIXEROBJ object, const w::MIXERCONTROLDETAILS* details, DWORD flags,
                               std::shared_ptr<AudioEngine::Endpoint>* endpoint) const {
  Handle h;
  if (!handleOf(object, flags, &h)) return w::MMSYSERR_INVALHANDLE;
  if (!details || details->cChannels != 1 || details->cbDetails != sizeof(DWORD) || !details->paDetails)
    return w::MMSYSERR_INVALPARAM;
  const DWORD control = details->dwControlID;
  if (control < kSpeakerVolume || control > kRecordingVolume) return w::MIXERR_INVALCONTROL;
  *endpoint = endpointOf(*h.device, isRender(control));
  return *endpoint ? w::MMSYSERR_NOERROR : w::MMSYSERR_NODRIVER;
}

MMRESULT WaveMixer::getDetails(HMIXEROBJ object, w::MIXERCONTROLDETAILS* details, DWORD flags) {
  std::shared_ptr<AudioEngine::Endpoint> e;
  if (const MMRESULT r = controlOf(object, details, flags, &e); r != w::MMSYSERR_NOERROR) return r;
  const DWORD control = details->dwControlID;
  DWORD value = 0;
  if (isVolume(control)) {
    float scalar = 0.0f;
    if (FAILED(engine_.getVolume(*e, &scalar))) return w::MMSYSERR_ERROR;
    // Rounds to the nearest step: 0.5 becomes 32767.5 and then 32768. Truncation could return one
    // less than the value set, because the division in setDetails is not exact.
    value = static_cast<DWORD>(std::lround(scalar * 65535.0));
  } else {
    BOOL mute = 0;
    if (FAILED(engine_.getMute(*e, &mute))) return w::MMSYSERR_ERROR;
    value = mute ? 1 : 0;
  }
  std::memcpy(details->paDetails, &value, sizeof value);
  return w::MMSYSERR_NOERROR;
}

MMRESULT WaveMixer::setDetails(HMIXEROBJ object, w::MIXERCONTROLDETAILS* details, DWORD flags) {
  std::shared_ptr<AudioEngine::Endpoint> e;
  if (const MMRESULT r = controlOf(object, details, flags, &e); r != w::MMSYSERR_NOERROR) return r;
  const DWORD control = details->dwControlID;
  DWORD value;
  std::memcpy(&value, details->paDetails, sizeof value);
  // Values above the maximum count as 65535, so the scalar stays within 0 to 1. For a mute, every
  // nonzero value means muted.
  const HRESULT hr = isVolume(control) ? engine_.setVolume(*e, std::min<DWORD>(value, 65535) / 65535.0f, nullptr)
                                       : engine_.setMute(*e, value ? 1 : 0, nullptr);
  return SUCCEEDED(hr) ? w::MMSYSERR_NOERROR : w::MMSYSERR_ERROR;
}

void WaveMixer::changed(const AudioEngine::Endpoint& e, bool volume, bool mute) {
  std::vector<DWORD> controls;
  if (volume && e.render) controls.push_back(kSpeakerVolume);
  if (mute && e.render) controls.push_back(kSpeakerMute);
  // Both controls stand for the one recording level, so a change is announced for each of them.
  if (volume && !e.render) controls = {kMicrophoneVolume, kRecordingVolume};
  if (mute && !e.render) controls.push_back(kMicrophoneMute);
  // Windows are collected under the lock and the messages posted after it, so the desktop is not
  // called with mutex_ held.
  std::vector<std::pair<HMIXER, HWND>> windows;
  {
    std::lock_guard lock(mutex_);
    for (auto& [handle, h] : handles_)
      if (h.device == e.device && h.window) windows.emplace_back(handle, h.window);
  }
  // Each message carries the mixer handle and the control id but no value; the receiver asks for
  // that with getDetails.
  for (auto [handle, window] : windows)
    for (DWORD control : controls)
      engine_.desktop().PostMessageW(window, w::MM_MIXM_CONTROL_CHANGE, reinterpret_cast<w::WPARAM>(handle), control);
}

}  // namespace winsim
