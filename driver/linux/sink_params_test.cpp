/*
 * Checks the sink's parameter parsers against pods built in local buffers, covering both values
 * the sink takes and values it must refuse. Outputs start with known contents, so each table row
 * shows both the verdict and whether a refusal left the output alone. The format builder is
 * checked by feeding its result straight back to the parser.
 */
#include "driver/linux/sink_params.h"

#include <gtest/gtest.h>
#include <spa/param/audio/format-utils.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace quillon {
namespace {

// A Format param as a peer could send it; format is a plain number so that values outside
// the enum can be sent too.
struct Built {
  uint8_t buffer[2048];
  // Points into buffer, so it is valid only while this same Built exists; a copy would still point
  // at the original's bytes.
  const spa_pod* pod;
};

// A format of SPA_AUDIO_FORMAT_UNKNOWN, a rate of 0 or a channel count of 0 leaves that property
// out of the pod, which is how a row sends an incomplete format. With positioned false the count
// is written but the position array is not.
void buildFormat(Built& b, uint32_t format, uint32_t rate, uint32_t channels,
                 std::vector<uint32_t> positions, bool positioned = true) {
  // Built by hand as SPA's own builder does: its builder reads the format as the enum, which a
  // value outside it must never be.
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(b.buffer, sizeof b.buffer);
  spa_pod_frame frame;
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
  spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),
                      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  if (format != SPA_AUDIO_FORMAT_UNKNOWN) {
    spa_pod_builder_add(&builder, SPA_FORMAT_AUDIO_format, SPA_POD_Id(format), 0);
  }
  if (rate != 0) spa_pod_builder_add(&builder, SPA_FORMAT_AUDIO_rate, SPA_POD_Int(rate), 0);
  if (channels != 0) {
    spa_pod_builder_add(&builder, SPA_FORMAT_AUDIO_channels, SPA_POD_Int(channels), 0);
    // Padding keeps the array as long as the channel count, up to SPA's limit. The row with 40
    // channels and {FL, FR} therefore sends UNKNOWN after the first two, which add no bits: the
    // mask is 0x3, two bits against 40 channels.
    positions.resize(std::min<size_t>(channels, SPA_AUDIO_MAX_CHANNELS),
                     SPA_AUDIO_CHANNEL_UNKNOWN);
    if (positioned) {
      spa_pod_builder_add(&builder, SPA_FORMAT_AUDIO_position,
                          SPA_POD_Array(sizeof(uint32_t), SPA_TYPE_Id, positions.size(),
                                        positions.data()),
                          0);
    }
  }
  // Popping the frame closes the object opened by the push and returns its start; the pod is
  // complete only from here.
  b.pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

constexpr uint32_t FL = SPA_AUDIO_CHANNEL_FL, FR = SPA_AUDIO_CHANNEL_FR, FC = SPA_AUDIO_CHANNEL_FC,
                   LFE = SPA_AUDIO_CHANNEL_LFE, RL = SPA_AUDIO_CHANNEL_RL,
                   RR = SPA_AUDIO_CHANNEL_RR, SL = SPA_AUDIO_CHANNEL_SL, SR = SPA_AUDIO_CHANNEL_SR,
                   MONO = SPA_AUDIO_CHANNEL_MONO;

// The 7.1 row's mask is 0x3F for the first six speakers plus 0x200 for SL and 0x400 for SR, giving
// 0x63F. Refused rows leave expected empty, since they are compared with the starting value
// instead.
TEST(SinkParams, FormatsTheSinkOffersAreTakenAndOthersChangeNothing) {
  struct Row {
    const char* name;
    uint32_t format, rate, channels;
    std::vector<uint32_t> positions;
    bool positioned;
    bool taken;
    SinkFormat expected;
  } rows[] = {
      {"7.1 24-bit", SPA_AUDIO_FORMAT_S24_LE, 48000, 8, {FL, FR, FC, LFE, RL, RR, SL, SR}, true,
       true, {48000, 24, 8, 0x63F}},
      {"stereo 16-bit", SPA_AUDIO_FORMAT_S16_LE, 44100, 2, {FL, FR}, true, true, {44100, 16, 2, 0x3}},
      {"mono as centre", SPA_AUDIO_FORMAT_S16_LE, 48000, 1, {MONO}, true, true, {48000, 16, 1, 0x4}},
      {"float samples", SPA_AUDIO_FORMAT_F32_LE, 48000, 2, {FL, FR}, true, false, {}},
      {"a number no sample type has", 64527, 48000, 2, {FL, FR}, true, false, {}},
      {"no rate", SPA_AUDIO_FORMAT_S16_LE, 0, 2, {FL, FR}, true, false, {}},
      {"rate beyond any device", SPA_AUDIO_FORMAT_S16_LE, kMaxSinkRate + 1, 2, {FL, FR}, true, false, {}},
      {"a position twice", SPA_AUDIO_FORMAT_S16_LE, 48000, 2, {FL, FL}, true, false, {}},
      {"mono and centre", SPA_AUDIO_FORMAT_S16_LE, 48000, 2, {MONO, FC}, true, false, {}},
      {"unpositioned", SPA_AUDIO_FORMAT_S16_LE, 48000, 2, {}, false, false, {}},
      {"more channels than positions", SPA_AUDIO_FORMAT_S16_LE, 48000, 40, {FL, FR}, true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Built b;
    buildFormat(b, row.format, row.rate, row.channels, row.positions, row.positioned);
    // No accepted format can equal this, as 7 is not a valid bit width, so a stray write on
    // refusal or a missing write on success shows up.
    const SinkFormat before{7, 7, 7, 7};
    SinkFormat format = before;
    EXPECT_EQ(parseSinkFormat(b.pod, format), row.taken);
    EXPECT_EQ(format, row.taken ? row.expected : before);
  }
}

// Four of the five masks contain the centre bit, 0x4, which has two table entries; an offer that
// listed both would carry one channel more than the mask has bits and be refused. 0x60F is the
// six-channel layout with side speakers in place of the rear pair.
TEST(SinkParams, TheSinksOwnOfferReadsBackAsOffered) {
  for (uint32_t mask : {0x3u, 0x3Fu, 0x60Fu, 0xFFu, 0x63Fu}) {
    for (uint32_t bits : {16u, 24u}) {
      uint8_t buffer[1024];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      SinkFormat format;
      // A null pod from a full builder would also fail here, because the parser refuses null.
      ASSERT_TRUE(parseSinkFormat(buildSinkFormat(&b, 48000, bits, mask), format));
      EXPECT_EQ(format, (SinkFormat{48000, bits, uint32_t(std::popcount(mask)), mask}));
    }
  }
}

// Every row sends the same rates and nanoseconds, so only the direction and the two quantum values
// decide the result.
TEST(SinkParams, LatenciesWithoutADirectionOrANumberChangeNothing) {
  struct Row {
    const char* name;
    uint32_t direction;
    float minQuantum, maxQuantum;
    bool taken;
  } rows[] = {
      {"ordinary", SPA_DIRECTION_OUTPUT, 1.0f, 2.0f, true},
      {"input", SPA_DIRECTION_INPUT, 0.0f, 0.0f, true},
      {"a number no direction has", 512, 1.0f, 2.0f, false},
      {"not a number", SPA_DIRECTION_OUTPUT, std::nanf(""), 1.0f, false},
      {"infinite", SPA_DIRECTION_OUTPUT, 1.0f, INFINITY, false},
      {"negative", SPA_DIRECTION_OUTPUT, -1.0f, 1.0f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // What a taken row must read back as. It is not compared for refused rows, which matters for
    // the NaN row, since NaN never equals itself.
    spa_latency_info sent = SPA_LATENCY_INFO(SPA_DIRECTION_OUTPUT, .min_quantum = row.minQuantum,
                                             .max_quantum = row.maxQuantum, .min_rate = 256,
                                             .max_rate = 512, .min_ns = 1000, .max_ns = 2000);
    // Copied as bytes because 512 is not a value of the enum.
    std::memcpy(&sent.direction, &row.direction, sizeof row.direction);
    // Starts as an input latency with default ranges, so even the row that sends the input
    // direction changes something: its rates become 256 and 512.
    spa_latency_info latency = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
    const spa_latency_info before = latency;
    // Built by hand as SPA's own builder does, which reads the direction as the enum.
    const auto* param = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamLatency, SPA_PARAM_Latency, SPA_PARAM_LATENCY_direction,
        SPA_POD_Id(row.direction), SPA_PARAM_LATENCY_minQuantum, SPA_POD_Float(row.minQuantum),
        SPA_PARAM_LATENCY_maxQuantum, SPA_POD_Float(row.maxQuantum), SPA_PARAM_LATENCY_minRate,
        SPA_POD_Int(256), SPA_PARAM_LATENCY_maxRate, SPA_POD_Int(512), SPA_PARAM_LATENCY_minNs,
        SPA_POD_Long(int64_t{1000}), SPA_PARAM_LATENCY_maxNs, SPA_POD_Long(int64_t{2000})));
    EXPECT_EQ(parseSinkLatency(param, latency), row.taken);
    spa_latency_info expected = row.taken ? sent : before;
    // Compared separately because spa_latency_info_compare looks at the quantum, rate and
    // nanosecond ranges but not at the direction.
    EXPECT_EQ(latency.direction, expected.direction);
    EXPECT_EQ(spa_latency_info_compare(&latency, &expected), 0);
  }
}

// Null stops at the first condition of either parser, before any SPA call could read through it.
TEST(SinkParams, NothingAtAllIsRefused) {
  SinkFormat format;
  spa_latency_info latency{};
  EXPECT_FALSE(parseSinkFormat(nullptr, format));
  EXPECT_FALSE(parseSinkLatency(nullptr, latency));
}

}  // namespace
}  // namespace quillon
