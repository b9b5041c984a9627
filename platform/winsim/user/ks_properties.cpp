/*
 * Sends kernel streaming property requests to a device's filter, waits for the answers, and turns
 * them into what the endpoint objects need. learnDevice finds the volume and supermix nodes, then
 * asks the volume node for its channel count and range and stores them in the device.
 * hasKernelVolume later judges from those fields whether the driver's volume can be used. Requests
 * go through ksProperty, which serialises them per device.
 */
#include "platform/winsim/user/ks_properties.h"

#include <vector>

#include "platform/winsim/kernel/io_manager.h"
#include "platform/winsim/ks/ks.h"
#include "platform/winsim/usbaudio/usb_audio.h"

namespace winsim {

namespace w = quillon::win32;

NTSTATUS ksProperty(AudioEngine::Device& d, const void* request, ULONG requestSize, void* data,
                    ULONG dataSize, ULONG* returned) {
  // Held until the request has completed, so requests to one device run one at a time and callers
  // must not already hold d.io.
  std::lock_guard lock(d.io);
  if (!d.filter) return STATUS_DEVICE_REMOVED;
  const IO_STATUS_BLOCK r =
      ioDeviceControl(d.filter, IOCTL_KS_PROPERTY, request, requestSize, data, dataSize, KernelMode)->wait();
  // Written for failed requests as well, but not when the filter is gone, so callers should
  // initialise it.
  if (returned) *returned = static_cast<ULONG>(r.Information);
  return r.Status;
}

// The topology flag marks the request as addressed to a node instead of the filter or a pin.
KSNODEPROPERTY_AUDIO_CHANNEL channelRequest(ULONG id, ULONG flags, LONG node, LONG channel) {
  return {{{KSPROPSETID_Audio, id, flags | KSPROPERTY_TYPE_TOPOLOGY}, static_cast<ULONG>(node), 0}, channel, 0};
}

void learnDevice(AudioEngine::Device& d, bool askDataRanges) {
  KSP_PIN ranges{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET}, kUsbRenderPin, 0};
  std::vector<uint8_t> buffer(4096);
  // The answer is not used: the next request overwrites the buffer.
  if (askDataRanges) ksProperty(d, &ranges, sizeof ranges, buffer.data(), static_cast<ULONG>(buffer.size()));
  KSPROPERTY nodes{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET};
  ULONG got = 0;
  if (NT_SUCCESS(ksProperty(d, &nodes, sizeof nodes, buffer.data(), static_cast<ULONG>(buffer.size()), &got)) &&
      got >= sizeof(KSMULTIPLE_ITEM)) {
    const ULONG count = loadRecord<KSMULTIPLE_ITEM>(buffer.data()).Count;
    // Trusts the reply's length over its Count. With an 8-byte header and 16-byte GUIDs, 40 bytes
    // hold two nodes, and i = 2 would need 56.
    for (ULONG i = 0; i < count && sizeof(KSMULTIPLE_ITEM) + (i + 1) * sizeof(GUID) <= got; ++i) {
      const GUID type = loadRecord<GUID>(buffer.data() + sizeof(KSMULTIPLE_ITEM) + i * sizeof(GUID));
      // A node's id is its index in this list. The first of its type wins, and one learned earlier
      // is kept.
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
  // One member is expected per channel, but the range is read from the first and used for all.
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


// Tests the device pointer before using it. A range whose maximum is not above its minimum counts
// as no volume.
bool hasKernelVolume(const AudioEngine::Endpoint& e) {
  return e.render && e.device && e.device->volumeNode >= 0 && e.device->volumeMaximum > e.device->volumeMinimum;
}

}  // namespace winsim
