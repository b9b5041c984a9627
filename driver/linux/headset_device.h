// One headset as sonavexd serves it: the driver's cores for it (HeadsetCore) and its
// identity, with the translations between PipeWire's and the socket's terms and the core's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/headset_core.h"
#include "driver/linux/clipping_watch.h"
#include "driver/linux/speaker_test.h"
#include "protocol/audio_link.h"

namespace quillon {

struct HeadsetIdentity {
  std::string instanceName;  // the headset's own sink name, or "virtual-headset"
  std::string sinkName;      // the headset's own sink; empty for a virtual headset
  std::string sourceName;    // its microphone source; empty when it has none
  std::string virtualSinkName;  // our 7.1 sink in front of it
  uint16_t vendorId = 0;     // USB ids; 0 when the sink is not a USB device
  uint16_t productId = 0;
  std::string description;   // the headset's own sink as the mixers name it; may be empty
};

class HeadsetDevice final : public InterfaceLinkSource {
 public:
  // store keeps this headset's volume values, speaker configuration and driver settings;
  // clock stamps its events. Both outlive it. The model comes from the USB ids; the volume
  // starts as the model's and the store's, the speaker configuration and the settings as the
  // store's (7.1 and the driver's defaults without them). A stored setting that cannot be
  // read keeps its default, with one line to report.
  using Reporter = std::function<void(const std::string&)>;
  HeadsetDevice(HeadsetIdentity identity, const SystemClock& clock, KeyValueStore& store,
                const Reporter& report = {});
  HeadsetDevice(const HeadsetDevice&) = delete;
  HeadsetDevice& operator=(const HeadsetDevice&) = delete;

  const HeadsetIdentity& identity() const { return identity_; }
  // Its microphone came, went or changed (the audio link names it). Control thread.
  void setSourceName(std::string name) { identity_.sourceName = std::move(name); }

  HeadsetCore core;
  ClippingWatch clipping{core.events};
  SpeakerTest speakerTest;

  // KSCATEGORY_AUDIO: the audio link; any other class: none.
  NTSTATUS firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) override;

  // The daemon's own requests (protocol/daemon_requests.h), with the request handler's
  // buffer contract; nullopt for a code that is not one of them. Control thread.
  std::optional<ControlResult> daemonRequest(uint32_t code, uint8_t* buffer, uint32_t inputLength,
                                             uint32_t outputLength);

  // How long the speaker test last started plays, in milliseconds (0 before any). Control
  // thread.
  uint32_t speakerTestMs() const { return speakerTestMs_; }

  // What the sink offers applications: eight channels at rate, minBits to maxBits wide, as
  // the device's data ranges would offer them.
  void setOfferedFormats(uint32_t rate, uint32_t minBits, uint32_t maxBits);

  // The sink's volume as a client set it (linear amplitude per side): becomes the driver's
  // software volume. Control thread.
  void setVolumeFromSink(float left, float right);

  // Writes the driver settings that changed since they were loaded or last saved (the
  // equalizer's state and bands, surround, the decoder's state, settings and auto mode).
  // Control thread, after a set request.
  void saveSettings();

 private:
  ControlResult testSpeakers(const uint8_t* buffer, uint32_t inputLength);

  void loadSettings(const Reporter& report);

  HeadsetIdentity identity_;
  KeyValueStore& store_;
  std::map<std::string, std::vector<uint8_t>, std::less<>> savedSettings_;  // as last stored
  uint32_t speakerTestMs_ = 0;
};

// "USB\VID_vvvv&PID_pppp" for a USB headset, "" otherwise.
std::u16string hardwareIdOf(const HeadsetIdentity& identity);

}  // namespace quillon
