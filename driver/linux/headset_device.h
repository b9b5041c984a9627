// One headset as sonavexd serves it: the driver's per-device record (settings, stream lists,
// event queue, request handler, software volume, speaker configuration) and its identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/core/control_requests.h"
#include "driver/core/driver_settings.h"
#include "driver/core/event_queue.h"
#include "driver/core/hardware_ids.h"
#include "driver/core/seams.h"
#include "driver/core/stream_lists.h"
#include "driver/core/volume_persistence.h"
#include "driver/linux/audio_link.h"

namespace quillon {

struct HeadsetIdentity {
  std::string instanceName;  // the headset's own sink name, or "virtual-headset"
  std::string sinkName;      // the headset's own sink; empty for a virtual headset
  std::string sourceName;    // its microphone source; empty when it has none
  std::string virtualSinkName;  // our 7.1 sink in front of it
  uint16_t vendorId = 0;     // USB ids; 0 when the sink is not a USB device
  uint16_t productId = 0;
};

// The speaker configurations a client may choose, in the formats record's order.
bool isSupportedSpeakerMask(uint32_t mask);

class HeadsetDevice final : public InterfaceLinkSource {
 public:
  // store keeps this headset's volume values; clock stamps its events. Both outlive it.
  HeadsetDevice(HeadsetIdentity identity, const SystemClock& clock, KeyValueStore& store);
  HeadsetDevice(const HeadsetDevice&) = delete;
  HeadsetDevice& operator=(const HeadsetDevice&) = delete;

  const HeadsetIdentity& identity() const { return identity_; }
  const HardwareIdRow& row() const { return row_; }

  // KSCATEGORY_AUDIO: the audio link; any other class: none.
  NTSTATUS firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) override;

  // A new speaker configuration from an audio client. 0 changes nothing; anything but the
  // five supported masks is STATUS_NO_MATCH. A change raises SpeakerConfigChanged for every
  // handle. Control thread.
  NTSTATUS setSpeakerConfig(uint32_t mask);
  // The configuration in force: the last one set, 0x63F before any.
  uint32_t speakerConfig() const;

  // The daemon's own requests (protocol/daemon_requests.h), with the request handler's
  // buffer contract; nullopt for a code that is not one of them. Control thread.
  std::optional<ControlResult> daemonRequest(uint32_t code, uint8_t* buffer, uint32_t inputLength,
                                             uint32_t outputLength);

  // What the sink offers applications: eight channels at rate, minBits to maxBits wide.
  // Fills the formats record as the device's data ranges would.
  void setOfferedFormats(uint32_t rate, uint32_t minBits, uint32_t maxBits);

  // The sink's volume as a client set it (linear amplitude per side): becomes the driver's
  // software volume, clamped, saved. Control thread.
  void setVolumeFromSink(float left, float right);

  DriverSettings settings;
  StreamLists streams;
  EventQueue events;
  ControlRequestHandler handler;
  VolumeState volume;

 private:
  HeadsetIdentity identity_;
  const HardwareIdRow& row_;
  KeyValueStore& store_;
};

// "USB\VID_vvvv&PID_pppp" for a USB headset, "" otherwise.
std::u16string hardwareIdOf(const HeadsetIdentity& identity);

}  // namespace quillon
