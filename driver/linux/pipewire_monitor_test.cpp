/*
 * Checks two readers of PipeWire data against tables of cases: upmixSetting, which takes a bool
 * setting out of a Props pod, and speakerMaskFromPositions, which folds channel positions into one
 * mask. The pods are built in memory, either by hand or by buildUpmixSetting, so that this writer
 * and the reader are checked against each other. Nothing here connects to a PipeWire server.
 */
#include "driver/linux/pipewire_monitor.h"

#include <gtest/gtest.h>
#include <spa/param/audio/raw.h>
#include <spa/param/format.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include <functional>
#include <optional>
#include <vector>

namespace quillon {
namespace {

// A Props param whose key-value params are written by fill.
const spa_pod* props(spa_pod_builder* b, const std::function<void(spa_pod_builder*)>& fill) {
  spa_pod_frame object, params;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  // The next pod written becomes this property's value, so the struct has to open right here; the
  // frames then close in reverse order, struct before object.
  spa_pod_builder_prop(b, SPA_PROP_params, 0);
  spa_pod_builder_push_struct(b, &params);
  fill(b);
  spa_pod_builder_pop(b, &params);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

// Another client's Props reach us as they are: anything that does not say "channelmix.upmix"
// as a bool is no setting at all.
TEST(PipeWireMonitor, ReadsTheUpmixSettingOfAnotherClientsProps) {
  using Build = std::function<const spa_pod*(spa_pod_builder*)>;
  struct Case {
    const char* name;
    Build build;
    // nullopt (no setting found) is a different result from false (a setting that is off).
    std::optional<bool> expected;
  } cases[] = {
      {"on", [](auto* b) { return buildUpmixSetting(b, true); }, true},
      {"off", [](auto* b) { return buildUpmixSetting(b, false); }, false},
      {"among other params",
       [](auto* b) {
         // The wanted key is in the second pair, so looking at the first key alone would miss it.
         return props(b, [](auto* b) {
           spa_pod_builder_string(b, "channelmix.normalize");
           spa_pod_builder_bool(b, true);
           spa_pod_builder_string(b, "channelmix.upmix");
           spa_pod_builder_bool(b, true);
         });
       },
       true},
      {"not a bool",
       [](auto* b) {
         return props(b, [](auto* b) {
           spa_pod_builder_string(b, "channelmix.upmix");
           // An int 1 must not be taken for true.
           spa_pod_builder_int(b, 1);
         });
       },
       std::nullopt},
      {"a key without its value",
       [](auto* b) {
         // The struct ends right after the key: the reader has to notice that no value follows.
         return props(b, [](auto* b) { spa_pod_builder_string(b, "channelmix.upmix"); });
       },
       std::nullopt},
      {"no params",
       [](auto* b) {
         spa_pod_frame f;
         spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
         spa_pod_builder_prop(b, SPA_PROP_volume, 0);
         spa_pod_builder_float(b, 1.0f);
         return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &f));
       },
       std::nullopt},
      {"params that are not a struct",
       [](auto* b) {
         spa_pod_frame f;
         spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
         spa_pod_builder_prop(b, SPA_PROP_params, 0);
         spa_pod_builder_int(b, 7);
         return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &f));
       },
       std::nullopt},
      {"not a Props object",
       [](auto* b) {
         spa_pod_frame f;
         spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
         spa_pod_builder_prop(b, SPA_FORMAT_mediaType, 0);
         spa_pod_builder_id(b, SPA_MEDIA_TYPE_audio);
         return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &f));
       },
       std::nullopt},
      {"no pod", [](auto*) { return static_cast<const spa_pod*>(nullptr); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pod points into this buffer, so it has to be read before the round ends.
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    EXPECT_EQ(upmixSetting(c.build(&b)), c.expected);
  }
}

// Each known position sets one bit and the bits are ORed: front left 0x1, front right 0x2 and rear
// centre 0x100 give 0x103. Mono counts as the front centre, 0x4. AUX and unknown positions add no
// bit, but the positions beside them still count.
TEST(PipeWireMonitor, ChannelPositionsBecomeSpeakerMasks) {
  struct Case {
    std::vector<uint32_t> positions;
    uint32_t mask;
  } cases[] = {
      {{SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR}, 0x3},
      {{SPA_AUDIO_CHANNEL_MONO}, 0x4},
      {{SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE,
        SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR, SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR},
       0x63F},
      {{SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_RC}, 0x103},
      {{SPA_AUDIO_CHANNEL_AUX0, SPA_AUDIO_CHANNEL_AUX1}, 0x0},
      {{SPA_AUDIO_CHANNEL_UNKNOWN, SPA_AUDIO_CHANNEL_FR}, 0x2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        speakerMaskFromPositions(c.positions.data(), static_cast<uint32_t>(c.positions.size())),
        c.mask);
  }
}

}  // namespace
}  // namespace quillon
