// The headset's endpoints as the pulse server (pipewire-pulse) lists them, and the plain rules
// the PipeWire back end applies to them: which sink and which source are the headset's, what
// changed between two looks at a node, and how the user's percentages map to pulse volumes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

constexpr uint32_t kNoNodeIndex = 0xFFFFFFFFu;

// One sink or source as the server describes it.
struct NodeRecord {
  uint32_t index = kNoNodeIndex;  // the server's index (PipeWire's object serial)
  std::string name;
  uint32_t card = kNoNodeIndex;   // the device it belongs to
  std::string busPath;            // device.bus_path; empty when the node has none
  bool monitor = false;           // a sink's monitor source
  std::vector<uint32_t> volumes;  // per channel, in pulse volume units
  bool mute = false;
  uint32_t channelMask = 0;       // speaker-position bits of its channel map
};

// What the audio interface link names, plus the headset's own sink (its instance name).
struct EndpointNames {
  std::string renderSink;
  std::string captureSource;  // empty: find the headset's microphone on the server
  std::string headsetSink;
};

// Reads "render=<sink>;capture=<source>" out of a headset's audio interface link (either
// form); nullopt when the text is not such a link.
std::optional<EndpointNames> endpointNamesOfLink(const char16_t* link);

// The sink of the headset's render endpoint: the one named by the link.
const NodeRecord* findRenderNode(const EndpointNames& names, const std::vector<NodeRecord>& sinks);

// The source of its capture endpoint: the one the link names; without a name, the first
// source (monitors aside) of the headset sink's device, or, for a sink without a device (a
// virtual stand-in), of its bus path. Null when there is none.
const NodeRecord* findCaptureNode(const EndpointNames& names, const std::vector<NodeRecord>& sinks,
                                  const std::vector<NodeRecord>& sources);

// Volume-change flags between two looks at one node: 1 when any channel's volume differs, 2
// when the mute state does.
uint32_t endpointChangeFlags(const NodeRecord& before, const NodeRecord& after);

// The percentage the user's mixers show: the loudest channel, rounded, at most 100.
uint32_t percentOfVolumes(const std::vector<uint32_t>& volumes);

// The channel volumes for a percentage (at most 100): the loudest channel gets it and the
// others keep their balance to it; all channels get it when every one was silent.
std::vector<uint32_t> volumesForPercent(const std::vector<uint32_t>& current, uint32_t percent);

// The speaker-position bits of a pulse channel map (mono counts as front centre); 0 when a
// position has no bit.
uint32_t channelMaskOfPositions(const std::vector<int>& positions);

}  // namespace quillon
