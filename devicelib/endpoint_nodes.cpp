/*
 * Pure rules over node lists that the caller has already fetched; nothing here talks to a server
 * or keeps state. A link is parsed into names, the names pick a sink and a source out of the
 * lists, and the remaining functions compare, scale or translate the values of such nodes. The
 * find functions return pointers into the caller's vectors, valid only while those vectors are
 * unchanged.
 */
#include "devicelib/endpoint_nodes.h"

#include <pulse/channelmap.h>
#include <pulse/volume.h>

#include <algorithm>

#include "protocol/audio_link.h"

namespace quillon {

std::optional<EndpointNames> endpointNamesOfLink(const char16_t* link) {
  if (!link) return std::nullopt;
  const std::optional<AudioLinkTargets> targets = parseAudioInterfaceLink(link);
  if (!targets) return std::nullopt;
  // Filled by position: the link's instance becomes headsetSink, which findCaptureNode falls back
  // on.
  return EndpointNames{targets->renderSink, targets->captureSource, targets->instance};
}

const NodeRecord* findRenderNode(const EndpointNames& names, const std::vector<NodeRecord>& sinks) {
  for (const NodeRecord& sink : sinks)
    if (sink.name == names.renderSink) return &sink;
  return nullptr;
}

const NodeRecord* findCaptureNode(const EndpointNames& names, const std::vector<NodeRecord>& sinks,
                                  const std::vector<NodeRecord>& sources) {
  auto first = [&](auto&& matches) -> const NodeRecord* {
    for (const NodeRecord& source : sources)
      if (!source.monitor && matches(source)) return &source;
    return nullptr;
  };
  // A name in the link is final: if that source is gone the result is null, with no fallback to
  // the headset's own microphone.
  if (!names.captureSource.empty())
    return first([&](const NodeRecord& s) { return s.name == names.captureSource; });
  const NodeRecord* headset = nullptr;
  for (const NodeRecord& sink : sinks)
    if (sink.name == names.headsetSink) headset = &sink;
  if (!headset) return nullptr;
  // A sink with a card is matched by card alone; its bus path is not tried when no source shares
  // the card.
  if (headset->card != kNoNodeIndex)
    return first([&](const NodeRecord& s) { return s.card == headset->card; });
  // Without this check an empty path would equal that of any source lacking one, and an unrelated
  // microphone could be picked.
  if (!headset->busPath.empty())
    return first([&](const NodeRecord& s) { return s.busPath == headset->busPath; });
  return nullptr;
}

uint32_t endpointChangeFlags(const NodeRecord& before, const NodeRecord& after) {
  uint32_t flags = 0;
  // Compares whole vectors, so a changed channel count also counts as a volume change.
  if (before.volumes != after.volumes) flags |= 1;
  if (before.mute != after.mute) flags |= 2;
  return flags;
}

uint32_t percentOfVolumes(const std::vector<uint32_t>& volumes) {
  if (volumes.empty()) return 0;
  const uint64_t loudest = *std::max_element(volumes.begin(), volumes.end());
  // Adding half the divisor rounds to nearest: 21626 of 65536 is 32.9987% and gives 33, where
  // truncation would give 32. The 64-bit type keeps the product from overflowing.
  const uint64_t percent = (loudest * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM;
  return static_cast<uint32_t>(std::min<uint64_t>(percent, 100));
}

// Scales each channel by target / loudest. At 50 percent the target is 32768, so {65536, 32768}
// becomes {32768, 16384}. Silent channels have no ratio to keep and would divide by zero, so all
// get the target; setting 0 therefore loses the balance for the next call. An empty input stays
// empty.
std::vector<uint32_t> volumesForPercent(const std::vector<uint32_t>& current, uint32_t percent) {
  const uint64_t target = (uint64_t{std::min(percent, 100u)} * PA_VOLUME_NORM + 50) / 100;
  const uint64_t loudest = current.empty() ? 0 : *std::max_element(current.begin(), current.end());
  std::vector<uint32_t> out(current.size());
  for (size_t i = 0; i < current.size(); ++i)
    out[i] = static_cast<uint32_t>(loudest == 0 ? target : (current[i] * target + loudest / 2) / loudest);
  return out;
}

uint32_t channelMaskOfPositions(const std::vector<int>& positions) {
  uint32_t mask = 0;
  for (int position : positions) {
    uint32_t bit = 0;
    switch (position) {
      case PA_CHANNEL_POSITION_MONO: bit = 0x4; break;
      case PA_CHANNEL_POSITION_FRONT_LEFT: bit = 0x1; break;
      case PA_CHANNEL_POSITION_FRONT_RIGHT: bit = 0x2; break;
      case PA_CHANNEL_POSITION_FRONT_CENTER: bit = 0x4; break;
      case PA_CHANNEL_POSITION_LFE: bit = 0x8; break;
      case PA_CHANNEL_POSITION_REAR_LEFT: bit = 0x10; break;
      case PA_CHANNEL_POSITION_REAR_RIGHT: bit = 0x20; break;
      case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: bit = 0x40; break;
      case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: bit = 0x80; break;
      case PA_CHANNEL_POSITION_REAR_CENTER: bit = 0x100; break;
      case PA_CHANNEL_POSITION_SIDE_LEFT: bit = 0x200; break;
      case PA_CHANNEL_POSITION_SIDE_RIGHT: bit = 0x400; break;
      // One position without a bit voids the whole mask rather than yielding a partial one.
      default: return 0;
    }
    mask |= bit;
  }
  return mask;
}

}  // namespace quillon
