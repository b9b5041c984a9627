/*
 * Translates between speaker masks and PipeWire channel positions, and checks incoming format and
 * latency parameters before anything is kept. One table serves both directions: an offer walks it
 * to turn mask bits into positions, and a received format goes back through it to become a mask.
 * Both parsers fill a local structure first and write the caller's only after the last check.
 */
#include "driver/linux/sink_params.h"

#include <spa/param/audio/format-utils.h>
#include <spa/param/format-utils.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace quillon {
namespace {

// Each speaker bit's position, in bit order; a mono channel reads as the centre.
const struct {
  uint32_t position;
  // Two entries may share a bit, as FC and MONO share 0x4; the earlier one is what an offer names,
  // so FC has to stay ahead of MONO.
  uint32_t bit;
} kMap[] = {
    {SPA_AUDIO_CHANNEL_FL, 0x1},   {SPA_AUDIO_CHANNEL_FR, 0x2},   {SPA_AUDIO_CHANNEL_FC, 0x4},
    {SPA_AUDIO_CHANNEL_MONO, 0x4}, {SPA_AUDIO_CHANNEL_LFE, 0x8},  {SPA_AUDIO_CHANNEL_RL, 0x10},
    {SPA_AUDIO_CHANNEL_RR, 0x20},  {SPA_AUDIO_CHANNEL_FLC, 0x40}, {SPA_AUDIO_CHANNEL_FRC, 0x80},
    {SPA_AUDIO_CHANNEL_RC, 0x100}, {SPA_AUDIO_CHANNEL_SL, 0x200}, {SPA_AUDIO_CHANNEL_SR, 0x400}};

}  // namespace

// The channel count comes from the mask bits found in kMap: 0x63F gives eight channels, ending
// with SL and SR. A bit outside the table adds no channel.
const spa_pod* buildSinkFormat(spa_pod_builder* b, uint32_t rate, uint32_t bits, uint32_t mask) {
  spa_audio_info_raw info{};
  info.format = bits == 16 ? SPA_AUDIO_FORMAT_S16_LE : SPA_AUDIO_FORMAT_S24_LE;
  info.rate = rate;
  uint32_t taken = 0;
  for (const auto& entry : kMap) {
    // Without taken, mask 0x4 would match both FC and MONO and offer two channels for one speaker.
    if ((mask & entry.bit) && !(taken & entry.bit) && info.channels < SPA_AUDIO_MAX_CHANNELS) {
      info.position[info.channels++] = entry.position;
      taken |= entry.bit;
    }
  }
  return spa_format_audio_raw_build(b, SPA_PARAM_EnumFormat, &info);
}

uint32_t speakerMaskFromPositions(const uint32_t* positions, uint32_t channels) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < channels && i < SPA_AUDIO_MAX_CHANNELS; ++i) {
    for (const auto& entry : kMap) {
      // Repeated positions collapse into one bit, so {FL, FL} yields 0x1; parseSinkFormat relies
      // on this to notice duplicates.
      if (positions[i] == entry.position) mask |= entry.bit;
    }
  }
  return mask;
}

bool parseSinkFormat(const spa_pod* param, SinkFormat& format) {
  uint32_t mediaType = 0, mediaSubtype = 0;
  if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
      mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return false;
  }
  // Zeroed so that a rate or channel count the parameter omits is still 0 and fails the range
  // checks below.
  spa_audio_info_raw info{};
  if (spa_format_audio_raw_parse(param, &info) < 0) return false;
  // The parser stores any number in the enum; read it as the number it is.
  uint32_t sampleType;
  static_assert(sizeof sampleType == sizeof info.format);
  std::memcpy(&sampleType, &info.format, sizeof sampleType);
  if (sampleType != SPA_AUDIO_FORMAT_S16_LE && sampleType != SPA_AUDIO_FORMAT_S24_LE) return false;
  if (info.rate == 0 || info.rate > kMaxSinkRate) return false;
  if (info.channels == 0 || info.channels > SPA_AUDIO_MAX_CHANNELS ||
      (info.flags & SPA_AUDIO_FLAG_UNPOSITIONED)) {
    return false;
  }
  const uint32_t mask = speakerMaskFromPositions(info.position, info.channels);
  // A repeated or unknown position leaves fewer bits than channels: {MONO, FC} gives 0x4, one bit
  // for two channels.
  if (static_cast<uint32_t>(std::popcount(mask)) != info.channels) return false;
  format = {info.rate, sampleType == SPA_AUDIO_FORMAT_S16_LE ? 16u : 24u, info.channels, mask};
  return true;
}

bool parseSinkLatency(const spa_pod* param, spa_latency_info& latency) {
  // As spa_latency_parse, but the direction is read as a number: a value outside the enum
  // is refused rather than stored in it.
  uint32_t direction = 0;
  spa_latency_info info{};
  // Only the direction is required; an absent optional field keeps the zero from info.
  if (!param || spa_pod_parse_object(param, SPA_TYPE_OBJECT_ParamLatency, nullptr,
                                     SPA_PARAM_LATENCY_direction, SPA_POD_Id(&direction),
                                     SPA_PARAM_LATENCY_minQuantum, SPA_POD_OPT_Float(&info.min_quantum),
                                     SPA_PARAM_LATENCY_maxQuantum, SPA_POD_OPT_Float(&info.max_quantum),
                                     SPA_PARAM_LATENCY_minRate, SPA_POD_OPT_Int(&info.min_rate),
                                     SPA_PARAM_LATENCY_maxRate, SPA_POD_OPT_Int(&info.max_rate),
                                     SPA_PARAM_LATENCY_minNs, SPA_POD_OPT_Long(&info.min_ns),
                                     SPA_PARAM_LATENCY_maxNs, SPA_POD_OPT_Long(&info.max_ns)) < 0) {
    return false;
  }
  if (direction != SPA_DIRECTION_INPUT && direction != SPA_DIRECTION_OUTPUT) return false;
  for (float quantum : {info.min_quantum, info.max_quantum}) {
    // NaN compares false with everything, so the test against 0 alone would let it through.
    if (!std::isfinite(quantum) || quantum < 0.0f) return false;
  }
  // The cast is valid only because the check above has limited direction to the two enum values.
  info.direction = static_cast<spa_direction>(direction);
  latency = info;
  return true;
}

}  // namespace quillon
