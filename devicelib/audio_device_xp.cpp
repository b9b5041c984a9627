/*
 * Reads and sets volume and mute of a playback and a recording device through the winmm mixer API,
 * and tells a handler of changes made elsewhere. Binding searches the path's DirectSound devices
 * for a usable mixer line, keeps that mixer open and notes its volume and mute controls, on which
 * the getters and setters then work. Change messages arrive at the dispatcher window, so it is
 * created before the mixers are opened and destroyed after they are closed. Writes raise
 * pendingOwnChanges, and HandleMessage uses that count to keep them from the handler.
 */
#include "devicelib/audio_device_xp.h"

#include <vector>

namespace quillon {

using namespace win32;

namespace {

constexpr WCHAR kWindowClass[] = u"{2676F728-20F0-41A3-AB1A-D0A2A30C9C8B}";
constexpr DWORD kInitialControls = 20;

HMIXEROBJ asObject(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

}  // namespace

AudioDeviceXP::AudioDeviceXP(Win32Api& api, IAudioDeviceHandler* handler, const WCHAR* renderPath,
                             const WCHAR* capturePath)
    : AudioDevice(api, handler, renderPath, capturePath),
      DispatcherWindow(api),
      deviceChangeMessage(api.RegisterWindowMessageW(u"winmm_devicechange")),
      termSrvReady(api.OpenEventW(SYNCHRONIZE, 0, u"Global\\TermSrvReadyEvent")) {}

// Uninitialize comes first because it joins the thread that may still be waiting on both events; a
// handle must not be closed during a wait on it.
AudioDeviceXP::~AudioDeviceXP() {
  Uninitialize();
  if (stopEvent) api.CloseHandle(stopEvent);
  if (termSrvReady) api.CloseHandle(termSrvReady);
}

// Takes the first device with a usable line. On true the caller owns found->mixer and must close
// it; on false no mixer is left open and found is unchanged.
bool AudioDeviceXP::FindMixerLine(Win32Api& api, const WCHAR* path, bool isRender, HWND window,
                                  MixerLine* found) {
  std::vector<AUDIO_DEVICE_INFO> devices;
  if (!FindDirectSoundDevices(api, path, isRender, false, &devices)) return false;
  for (const AUDIO_DEVICE_INFO& device : devices) {
    UINT mixerId = 0;
    // The cast passes a device number, not a handle; the MIXER_OBJECTF flag tells the mixer API
    // which of the two it gets.
    if (api.mixerGetID(reinterpret_cast<HMIXEROBJ>(static_cast<uintptr_t>(device.waveDeviceId)), &mixerId,
                       isRender ? MIXER_OBJECTF_WAVEOUT : MIXER_OBJECTF_WAVEIN) != MMSYSERR_NOERROR ||
        mixerId == static_cast<UINT>(-1))
      continue;
    HMIXER mixer = nullptr;
    if (api.mixerOpen(&mixer, mixerId, reinterpret_cast<ULONG_PTR>(window), 0,
                      window ? CALLBACK_WINDOW : 0) != MMSYSERR_NOERROR)
      continue;
    MIXERLINEW destination{};
    destination.cbStruct = sizeof destination;
    destination.dwComponentType =
        isRender ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    bool haveLine = api.mixerGetLineInfoW(asObject(mixer), &destination,
                                          MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) ==
                        MMSYSERR_NOERROR &&
                    destination.cControls >= 1;
    MIXERLINEW result = destination;
    if (haveLine && !isRender) {
      haveLine = false;
      // No source count bounds this loop: it ends when the mixer rejects an index past the last
      // source, which leaves haveLine false.
      for (DWORD index = 0;; ++index) {
        MIXERLINEW source{};
        source.cbStruct = sizeof source;
        source.dwDestination = destination.dwDestination;
        source.dwSource = index;
        if (api.mixerGetLineInfoW(asObject(mixer), &source,
                                  MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
          break;
        if (source.dwComponentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) continue;
        if (source.cControls > 0) {
          result = source;
          haveLine = true;
          break;
        }
        // The destination can stand in for a microphone without controls if nothing else feeds it:
        // with cConnections 1, result stays the destination and the search succeeds. With 2, its
        // volume would also act on the other source, so the search goes on.
        if (destination.cConnections == 1) {
          haveLine = true;
          break;
        }
      }
    }
    if (!haveLine) {
      api.mixerClose(mixer);
      continue;
    }
    *found = MixerLine{device.waveDeviceId, mixerId, result, mixer};
    return true;
  }
  return false;
}

// Calling this again is a restart. The window must exist before BindLines passes it to mixerOpen
// and before the session registration. The result is 1 even if no line could be bound.
BOOL AudioDeviceXP::Initialize() {
  Uninitialize();
  CreateDispatcherWindow(kWindowClass);
  BindLines();
  SetUpSessionNotifications();
  started = 1;
  return 1;
}

void AudioDeviceXP::Uninitialize() {
  // The thread is ended first, so that it cannot register the window after the check below has
  // been made.
  if (waitThread) {
    api.SetEvent(stopEvent);
    api.WaitForSingleObject(waitThread, INFINITE);
    api.CloseHandle(waitThread);
    waitThread = nullptr;
  }
  if (window && sessionRegistered) {
    api.WTSUnRegisterSessionNotification(window);
    sessionRegistered = 0;
  }
  UnbindLines();
  DestroyDispatcherWindow();
  started = 0;
}

bool AudioDeviceXP::IsBound(EndpointType type) const {
  return (type == EndpointRender || type == EndpointCapture) && lines[type].mixer;
}

// Types already bound are skipped, so a rebind needs UnbindLines first. The buffer serves both
// types and only grows: a line with 24 controls enlarges it from 20 to 24, and a following line
// with 3 leaves it at 24.
void AudioDeviceXP::BindLines() {
  std::vector<MIXERCONTROLW> controls(kInitialControls);
  for (EndpointType type : {EndpointRender, EndpointCapture}) {
    LineBinding& binding = lines[type];
    if (binding.mixer || !paths[type]) continue;
    binding.waveDeviceId = static_cast<DWORD>(-1);
    binding.mixer = nullptr;
    MixerLine found;
    if (!FindMixerLine(api, paths[type], type == EndpointRender, window, &found)) continue;
    if (found.line.cControls > controls.size()) controls.resize(found.line.cControls);
    MIXERLINECONTROLSW request{};
    request.cbStruct = sizeof request;
    request.dwLineID = found.line.dwLineID;
    request.cControls = found.line.cControls;
    request.cbmxctrl = sizeof(MIXERCONTROLW);
    request.pamxctrl = controls.data();
    if (api.mixerGetLineControlsW(asObject(found.mixer), &request,
                                  MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) == MMSYSERR_NOERROR) {
      // Stored before the loop because ReadControl reaches the mixer through lines[type].
      binding.mixer = found.mixer;
      binding.waveDeviceId = found.waveDeviceId;
      binding.channels = found.line.cChannels;
      for (DWORD i = 0; i < found.line.cControls; ++i) {
        const MIXERCONTROLW& c = controls[i];
        ControlDescription* into = c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME ? &binding.volumeControl
                                   : c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE ? &binding.muteControl
                                                                                       : nullptr;
        if (!into) continue;
        *into = ControlDescription{c.dwControlID, c.dwControlType, c.Bounds.dwMinimum, c.Bounds.dwMaximum,
                                   static_cast<float>(c.Bounds.dwMaximum - c.Bounds.dwMinimum), 0};
        // This first value is the baseline by which WriteControl tells a change from a repeat; it
        // stays 0 if the read fails.
        DWORD value = 0;
        if (ReadControl(type, *into, &value)) into->current = value;
      }
    }
    // The binding has no mixer here only if the control query failed; nothing else owns
    // found.mixer then, so it is closed.
    if (binding.mixer)
      SetEndpointState(type, EndpointStateActive);
    else
      api.mixerClose(found.mixer);
  }
}

void AudioDeviceXP::UnbindLines() {
  for (EndpointType type : {EndpointRender, EndpointCapture}) {
    if (!lines[type].mixer) continue;
    api.mixerClose(lines[type].mixer);
    // Clearing the whole binding matters for a rebind: BindLines fills in only the controls it
    // finds, so an old mute control would otherwise outlive its line.
    lines[type] = LineBinding{};
    if (states[type] != EndpointStateAbsent) SetEndpointState(type, EndpointStateAbsent);
  }
}

void AudioDeviceXP::RegisterSession() {
  if (window && !sessionRegistered)
    sessionRegistered = api.WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION);
}

void AudioDeviceXP::SetUpSessionNotifications() {
  if (!termSrvReady) return;
  // A timeout of 0 only polls. If the event is not signalled yet, a thread takes over the wait so
  // that Initialize does not block.
  if (api.WaitForSingleObject(termSrvReady, 0) == WAIT_OBJECT_0) {
    RegisterSession();
    return;
  }
  if (!stopEvent) stopEvent = api.CreateEventW(nullptr, 0, 0, nullptr);
  if (!stopEvent) return;
  waitThread = api.CreateThread(nullptr, 0, WaitThread, this, 0, nullptr);
}

DWORD AudioDeviceXP::WaitThread(void* self) {
  auto* device = static_cast<AudioDeviceXP*>(self);
  const HANDLE events[2] = {device->termSrvReady, device->stopEvent};
  // The result is WAIT_OBJECT_0 plus the index of the signalled event, so only termSrvReady at
  // index 0 leads to a registration; the stop event just ends the thread.
  if (device->api.WaitForMultipleObjects(2, events, 0, INFINITE) == WAIT_OBJECT_0) device->RegisterSession();
  return 0;
}

bool AudioDeviceXP::ReadControl(EndpointType type, ControlDescription& control, DWORD* value) {
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = control.controlId;
  details.cChannels = 1;
  details.cbDetails = sizeof(DWORD);
  details.paDetails = value;
  return api.mixerGetControlDetailsW(asObject(lines[type].mixer), &details,
                                     MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
}

// The count goes up before the write so that the resulting message finds it, and the lock hides it
// from HandleMessage until a failed write has taken it back. Writing the value already in current
// is not counted.
BOOL AudioDeviceXP::WriteControl(EndpointType type, ControlDescription& control, DWORD value) {
  std::lock_guard guard(lock);
  const bool counted = value != control.current;
  if (counted) ++pendingOwnChanges;
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = control.controlId;
  details.cChannels = 1;
  details.cbDetails = sizeof(DWORD);
  details.paDetails = &value;
  if (api.mixerSetControlDetails(asObject(lines[type].mixer), &details,
                                 MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR) {
    if (counted) --pendingOwnChanges;
    return 0;
  }
  control.current = value;
  return 1;
}

// Converts to percent, rounding to nearest: on a control from 0 to 65535, 32768 gives 50.0008,
// plus 0.5, cut to 50. The value read also refreshes current for the comparison in WriteControl.
DWORD AudioDeviceXP::GetVolume(EndpointType type) {
  if (!IsBound(type)) return 0;
  ControlDescription& control = lines[type].volumeControl;
  DWORD value = 0;
  // A control without a range (or no volume control at all) reads as 0.
  if (control.range <= 0.0f || !ReadControl(type, control, &value)) return 0;
  control.current = value;
  return static_cast<DWORD>((static_cast<double>(value) - control.minimum) / control.range * 100.0 + 0.5);
}

BOOL AudioDeviceXP::SetVolume(EndpointType type, DWORD percent) {
  if (!IsBound(type)) return 0;
  ControlDescription& control = lines[type].volumeControl;
  // The cast drops the fraction: 50 % of 0 to 65535 is 32767.5 and is written as 32767, which
  // GetVolume rounds back to 50.
  const DWORD value = static_cast<DWORD>(static_cast<float>(percent) * 0.01f * control.range +
                                         static_cast<float>(control.minimum));
  return WriteControl(type, control, value);
}

BOOL AudioDeviceXP::GetMute(EndpointType type) {
  if (!IsBound(type)) return 0;
  DWORD value = 0;
  if (!ReadControl(type, lines[type].muteControl, &value)) return 0;
  lines[type].muteControl.current = value;
  return value != 0;
}

BOOL AudioDeviceXP::SetMute(EndpointType type, BOOL mute) {
  if (!IsBound(type)) return 0;
  return WriteControl(type, lines[type].muteControl, mute ? 1 : 0);
}

DWORD AudioDeviceXP::GetChannelCount(EndpointType type) { return IsBound(type) ? lines[type].channels : 0; }

int32_t AudioDeviceXP::GetWaveDeviceId(EndpointType type) {
  return IsBound(type) ? static_cast<int32_t>(lines[type].waveDeviceId) : 0;
}

HRESULT AudioDeviceXP::SetSpeakerConfig(EndpointType type, DWORD channelMask, WORD, WORD, DWORD) {
  if (!paths[type]) return E_INVALIDARG;
  return SetDirectSoundSpeakerConfig(type, channelMask);
}

HRESULT AudioDeviceXP::GetSpeakerConfig(EndpointType type, DWORD* channelMask) {
  if (!paths[type]) return E_INVALIDARG;
  return GetDirectSoundSpeakerConfig(type, channelMask);
}

BOOL AudioDeviceXP::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MM_MIXM_CONTROL_CHANGE) {
    for (EndpointType type : {EndpointRender, EndpointCapture}) {
      LineBinding& binding = lines[type];
      if (!binding.mixer || reinterpret_cast<WPARAM>(binding.mixer) != wParam) continue;
      const DWORD control = static_cast<DWORD>(lParam);
      DWORD flags = 0;
      // A control the line lacks keeps the default id 0, so controlType is tested before the ids
      // are compared.
      if (binding.volumeControl.controlType && control == binding.volumeControl.controlId) {
        GetVolume(type);
        flags = 1;
      } else if (binding.muteControl.controlType && control == binding.muteControl.controlId) {
        GetMute(type);
        flags = 2;
      } else {
        break;
      }
      bool own = false;
      {
        // One message uses up one counted write: after two writes the next two messages for known
        // controls are kept back, and a third reaches the handler.
        std::lock_guard guard(lock);
        own = pendingOwnChanges > 0;
        if (own) --pendingOwnChanges;
      }
      // Reported outside the lock: the handler may set a value in return.
      if (!own && handler) handler->OnEndpointVolumeChanged(type, flags, 0);
      break;
    }
    return 1;
  }
  if (message == WM_WTSSESSION_CHANGE) {
    if (wParam == WTS_CONSOLE_CONNECT || wParam == WTS_REMOTE_CONNECT) {
      // BindLines skips bound types, so both lines are dropped first; the handler sees Absent,
      // then Active for a line that binds again.
      UnbindLines();
      BindLines();
    }
    return 1;
  }
  if (message == deviceChangeMessage) {
    if (handler) handler->OnDeviceChanged();
    return 1;
  }
  return 0;
}

}  // namespace quillon
