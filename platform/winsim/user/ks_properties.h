// The kernel-streaming properties the audio service exchanges with a device's filter: what it
// learns from the filter when the device arrives, and the volume node's channel values.
#pragma once

#include "platform/winsim/ks/ks.h"
#include "platform/winsim/user/audio_engine_internal.h"

namespace winsim {

// One property request on the device's filter file, one exchange at a time;
// STATUS_DEVICE_REMOVED once the filter is closed. *returned gets the bytes written to data.
NTSTATUS ksProperty(AudioEngine::Device& d, const void* request, ULONG requestSize, void* data,
                    ULONG dataSize, ULONG* returned = nullptr);

KSNODEPROPERTY_AUDIO_CHANNEL channelRequest(ULONG id, ULONG flags, LONG node, LONG channel);

// What the audio service learns when a device arrives: the render pin's data ranges, the
// topology's nodes and the volume node's range.
void learnDevice(AudioEngine::Device& d, bool askDataRanges);

HRESULT resultOf(NTSTATUS status);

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

// The endpoint's volume is the device's kernel volume node (a headset's render endpoint).
bool hasKernelVolume(const AudioEngine::Endpoint& e);

}  // namespace winsim
