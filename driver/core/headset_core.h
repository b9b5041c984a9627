// One headset as the driver's cores see it, whoever hosts it (the filter device on the
// simulated kernel, sonavexd on Linux): the settings record, the stream lists, the event
// queue, the request handler and the software volume, with the rules both hosts share. A host
// embeds one per headset and only translates between its platform and it.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/core/control_requests.h"
#include "driver/core/driver_settings.h"
#include "driver/core/event_queue.h"
#include "driver/core/hardware_ids.h"
#include "driver/core/seams.h"
#include "driver/core/stream_lists.h"
#include "driver/core/volume_persistence.h"
#include "protocol/nt_status.h"
#include "protocol/speaker_layouts.h"

namespace quillon {

// The speaker configuration reported while no audio client has set one.
constexpr uint32_t kDefaultSpeakerMask = 0x63F;
// Every PCM range the render pin offers starts at this rate at least.
constexpr uint32_t kMinimumSampleRate = 44100;
// The channels every render range offers.
constexpr uint32_t kOfferedChannels = 8;

// The masks a speaker configuration may take: the five; the five and quadraphonic, where
// the host itself stands for the endpoint.
enum class SpeakerMasks { Driver, Endpoint };  // the five; the five and quadraphonic

// A PCM range of the device's render pin, in Hz and bits per sample.
struct PcmRange {
  uint32_t minSampleRate = 0;
  uint32_t maxSampleRate = 0;
  uint32_t minBitsPerSample = 0;
  uint32_t maxBitsPerSample = 0;
};

class HeadsetCore {
 public:
  // clock stamps the events, links answers the interface-link request and store keeps the
  // volume values; all three outlive the core. The model starts as the default row.
  HeadsetCore(const SystemClock& clock, InterfaceLinkSource& links, KeyValueStore& store);
  HeadsetCore(const HeadsetCore&) = delete;
  HeadsetCore& operator=(const HeadsetCore&) = delete;

  DriverSettings settings;
  StreamLists streams;
  EventQueue events;
  ControlRequestHandler requests;
  VolumeState volume;

  // The headset model from its hardware ID (the table's first matching row, else the default
  // row). At add, before any request arrives.
  void identify(std::u16string_view hardwareId);
  const HardwareIdRow& row() const { return *row_; }

  // The configuration in force: the last one set, kDefaultSpeakerMask before any.
  uint32_t speakerConfig() const;
  // A new configuration from an audio client: 0 changes nothing, anything outside accepted
  // is STATUS_NO_MATCH, a change raises SpeakerConfigChanged for every handle.
  NTSTATUS setSpeakerConfig(uint32_t mask, SpeakerMasks accepted = SpeakerMasks::Driver);

  // A PCM range the render pin offers: its minimum rate is raised to kMinimumSampleRate and
  // the formats record's fields are raised to at least the range's (maxChannels to
  // kOfferedChannels). Returns the minimum rate as offered. Any thread.
  uint32_t offerRenderRange(const PcmRange& range);

  // Volume persistence through the store: the initial volume at add, the stored levels at
  // start.
  void applyInitialVolume();
  void loadVolumeLevels();
  // A client's set on one channel (0 left, 1 right; others are ignored): clamped to
  // -96..0 dB, stored with its gain and saved. Control thread.
  void setVolumeLevel(uint32_t channel, int32_t level);
  // Both channels at once: each clamped; saved once when either changed. Control thread.
  void setVolumeLevels(int32_t left, int32_t right);

 private:
  const HardwareIdRow* row_ = &defaultHardwareRow();
  KeyValueStore& store_;
};

}  // namespace quillon
