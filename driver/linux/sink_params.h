// What the virtual sink takes from the parameters PipeWire hands it: the format the sink's
// input settled on and the latency to pass on. Plain parsing of the parameter's bytes, no
// PipeWire calls; loop thread.
#pragma once

#include <spa/param/latency-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include <cstdint>

namespace quillon {

// Highest sample rate the sink takes.
constexpr uint32_t kMaxSinkRate = 384000;

struct SinkFormat {
  uint32_t rate = 0;
  uint32_t bits = 0;      // 16 or 24, little-endian integer samples
  uint32_t channels = 0;
  uint32_t mask = 0;      // the channels' speaker positions, one bit per channel
  bool operator==(const SinkFormat&) const = default;
};

// The sink's own offer as an EnumFormat parameter built in b: rate, bits (16 or 24) and the
// channels of mask in bit order. Null when b has no room.
const spa_pod* buildSinkFormat(spa_pod_builder* b, uint32_t rate, uint32_t bits, uint32_t mask);

// Reads a Format parameter. False, leaving format as it was, for anything the sink does not
// offer: not raw audio, samples other than S16_LE or S24_LE, a rate outside 1..kMaxSinkRate,
// or positions that are not one distinct known speaker per channel.
bool parseSinkFormat(const spa_pod* param, SinkFormat& format);

// Reads a Latency parameter. False, leaving latency as it was, when it is not one, names no
// direction, or a quantum in it is not a finite number of at least 0.
bool parseSinkLatency(const spa_pod* param, spa_latency_info& latency);

// The channel mask of a list of PipeWire channel positions (the first `channels`, at most
// SPA_AUDIO_MAX_CHANNELS); a mono channel counts as the centre; positions without a speaker
// bit add nothing.
uint32_t speakerMaskFromPositions(const uint32_t* positions, uint32_t channels);

}  // namespace quillon
