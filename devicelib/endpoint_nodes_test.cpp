/*
 * Table-driven checks of the endpoint rules, run on hand-made records so that no audio server is
 * needed. The link test covers parsing, the node tests cover the choice of sink and source and the
 * change flags, and the volume tests cover percentages and channel masks. Most loops name the
 * current row with SCOPED_TRACE, so a failure shows which case broke.
 */
#include "devicelib/endpoint_nodes.h"

#include <pulse/channelmap.h>
#include <pulse/volume.h>

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Full volume, 65536. Its halves and quarters are whole numbers, so most expected values below
// need no rounding.
constexpr uint32_t kNorm = PA_VOLUME_NORM;

// The valid rows vary the link's prefix, the letter case of the GUID and the escapes: %3B must
// decode to a semicolon inside a name instead of ending the field. An empty capture is accepted,
// while an empty render, another GUID, a bare parameter string and a null link are not.
TEST(EndpointNames, ComeFromTheAudioInterfaceLink) {
  struct Row {
    const char16_t* link;
    bool valid;
    const char* render;
    const char* capture;
    const char* headset;
  };
  const Row rows[] = {
      {u"\\\\?\\SONAVEX#qh#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=quillon_sonavex.qh;capture=mic",
       true, "quillon_sonavex.qh", "mic", "qh"},
      {u"\\??\\SONAVEX#alsa_output.usb-X#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\render=v;capture=",
       true, "v", "", "alsa_output.usb-X"},
      {u"\\\\?\\SONAVEX#qh#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=s%3Bx;capture=m%25",
       true, "s;x", "m%", "qh"},
      {u"\\\\?\\SONAVEX#qh#{D75CC945-5C6E-4F51-83EB-62FC117D7874}\\render=s;capture=", false, "", "", ""},
      {u"\\\\?\\SONAVEX#qh#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=;capture=m", false, "", "", ""},
      {u"render=s;capture=m", false, "", "", ""},
      {u"", false, "", "", ""},
      {nullptr, false, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.valid ? row.render : "(invalid)");
    const std::optional<EndpointNames> names = endpointNamesOfLink(row.link);
    // ASSERT leaves the test on a mismatch, so the lines below never dereference an empty
    // optional.
    ASSERT_EQ(names.has_value(), row.valid);
    if (!row.valid) continue;
    EXPECT_EQ(names->renderSink, row.render);
    EXPECT_EQ(names->captureSource, row.capture);
    EXPECT_EQ(names->headsetSink, row.headset);
  }
}

// The defaults describe a node with neither a device nor a bus path; volumes and mute keep the
// record's own defaults.
NodeRecord node(uint32_t index, const char* name, uint32_t card = kNoNodeIndex,
                const char* bus = "", bool monitor = false) {
  NodeRecord n;
  n.index = index;
  n.name = name;
  n.card = card;
  n.busPath = bus;
  n.monitor = monitor;
  return n;
}

TEST(EndpointNodes, RenderIsTheSinkTheLinkNames) {
  // The headset's own sink comes first on purpose: the lookup has to pass over it and return the
  // one the link names.
  const std::vector<NodeRecord> sinks = {node(1, "headset"), node(2, "quillon_sonavex.headset")};
  EXPECT_EQ(findRenderNode({"quillon_sonavex.headset", "", "headset"}, sinks)->index, 2u);
  EXPECT_EQ(findRenderNode({"gone", "", "headset"}, sinks), nullptr);
}

TEST(EndpointNodes, CaptureIsTheNamedSourceOrTheHeadsetsOwnMicrophone) {
  // Four kinds of sink: one with a device, one with just a name like those links give for
  // rendering, one with a bus path but no device, and one with neither.
  const std::vector<NodeRecord> sinks = {
      node(1, "usb_headset", 7, "pci-usb-0:2"), node(2, "quillon_sonavex.usb_headset"),
      node(3, "stand_in", kNoNodeIndex, "e2e:stand_in"), node(4, "bare")};
  // The order matters. The monitor on card 7 precedes the real microphones, so a search that
  // forgot to skip monitors would return 10, and 12 precedes 13 to show that the first match wins.
  const std::vector<NodeRecord> sources = {
      node(10, "usb_headset.monitor", 7, "pci-usb-0:2", true),
      node(11, "webcam_mic", 9, "pci-usb-0:5"),
      node(12, "usb_headset_mic", 7, "pci-usb-0:2"),
      node(13, "usb_headset_mic2", 7, "pci-usb-0:2"),
      node(14, "stand_in_mic", kNoNodeIndex, "e2e:stand_in"),
      node(15, "bare.monitor", kNoNodeIndex, "", true),
  };
  struct Row {
    const char* what;
    EndpointNames names;
    // No record in the tables uses this index, so it can stand for a null result.
    uint32_t expected;  // kNoNodeIndex: none
  };
  // For usb_headset without a named source, 10 is skipped as a monitor and 11 because it is on
  // card 9, which leaves 12. For stand_in the device is unknown and the shared bus path leads to
  // 14. The bare sink must not be paired through empty bus paths.
  const Row rows[] = {
      {"named source", {"v", "webcam_mic", "usb_headset"}, 11},
      {"a name is never a monitor", {"v", "usb_headset.monitor", "usb_headset"}, kNoNodeIndex},
      {"named source that is gone", {"v", "gone", "usb_headset"}, kNoNodeIndex},
      {"first source of the headset's device, monitors aside", {"v", "", "usb_headset"}, 12},
      {"a stand-in sink without a device: its bus path", {"v", "", "stand_in"}, 14},
      {"a sink with neither", {"v", "", "bare"}, kNoNodeIndex},
      {"the headset sink is gone", {"v", "", "unplugged"}, kNoNodeIndex},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const NodeRecord* found = findCaptureNode(row.names, sinks, sources);
    EXPECT_EQ(found ? found->index : kNoNodeIndex, row.expected);
  }
}

TEST(EndpointNodes, ChangeFlags) {
  NodeRecord a = node(1, "s");
  a.volumes = {kNorm, kNorm};
  struct Row {
    const char* what;
    std::vector<uint32_t> volumes;
    bool mute;
    uint32_t flags;
  };
  // A difference of a single unit in one channel is enough for flag 1, and the two flags combine
  // to 3.
  const Row rows[] = {
      {"nothing", {kNorm, kNorm}, false, 0},
      {"volume", {kNorm / 2, kNorm / 2}, false, 1},
      {"one channel", {kNorm, kNorm - 1}, false, 1},
      {"mute", {kNorm, kNorm}, true, 2},
      {"both", {0, 0}, true, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Starting from a copy leaves volume and mute as the only possible differences.
    NodeRecord b = a;
    b.volumes = row.volumes;
    b.mute = row.mute;
    EXPECT_EQ(endpointChangeFlags(a, b), row.flags);
  }
}

TEST(EndpointVolumes, PercentagesAreThoseTheMixersShow) {
  struct Row {
    std::vector<uint32_t> volumes;
    uint32_t percent;
  };
  // 21626 lies just below 33% and 19661 just above 30%, so the pair checks rounding to nearest
  // from both sides. An empty list and a silent channel both read as 0.
  const Row rows[] = {
      {{}, 0},
      {{0}, 0},
      {{kNorm}, 100},
      {{kNorm / 2}, 50},
      {{21626}, 33},              // pactl's 33%
      {{19661}, 30},              // wpctl's 0.30
      {{kNorm * 3 / 2}, 100},     // above 100% reads as 100
      {{kNorm / 4, kNorm / 2}, 50},  // the loudest channel
  };
  for (const Row& row : rows) EXPECT_EQ(percentOfVolumes(row.volumes), row.percent);
}

TEST(EndpointVolumes, SettingAPercentKeepsTheBalance) {
  struct Row {
    const char* what;
    std::vector<uint32_t> current;
    uint32_t percent;
    std::vector<uint32_t> expected;
  };
  // In the balanced row the second channel stays at half of the first: 32768 and 16384. The silent
  // row shows that channels with no balance to keep all receive the full target.
  const Row rows[] = {
      {"even", {kNorm, kNorm}, 50, {kNorm / 2, kNorm / 2}},
      {"balanced", {kNorm, kNorm / 2}, 50, {kNorm / 2, kNorm / 4}},
      {"silent channels all get it", {0, 0, 0}, 100, {kNorm, kNorm, kNorm}},
      {"zero", {kNorm, kNorm / 2}, 0, {0, 0}},
      {"above 100 is 100", {kNorm / 2}, 250, {kNorm}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<uint32_t> volumes = volumesForPercent(row.current, row.percent);
    EXPECT_EQ(volumes, row.expected);
    // Reading the result back must give the requested percentage, with 250 capped to 100 on both
    // sides.
    EXPECT_EQ(percentOfVolumes(volumes), std::min(row.percent, 100u));
  }
  // Setting and reading each round, so the whole range is checked for drift. For 33 the volume is
  // 21627, one above the 21626 used earlier, and it still reads as 33.
  for (uint32_t percent = 0; percent <= 100; ++percent)
    EXPECT_EQ(percentOfVolumes(volumesForPercent({kNorm}, percent)), percent);
}

TEST(EndpointVolumes, ChannelMaps) {
  struct Row {
    std::vector<int> positions;
    uint32_t mask;
  };
  // The eight-channel row adds up to 0x3F for the first six positions plus 0x200 and 0x400 for the
  // sides. Front left with AUX0 gives 0, not 0x1, because a position without a bit voids the mask.
  const Row rows[] = {
      {{PA_CHANNEL_POSITION_MONO}, 0x4},
      {{PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT}, 0x3},
      {{PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT,
        PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_REAR_LEFT,
        PA_CHANNEL_POSITION_REAR_RIGHT, PA_CHANNEL_POSITION_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_RIGHT},
       0x63F},
      {{PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
        PA_CHANNEL_POSITION_REAR_CENTER},
       0x1C0},
      {{PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_AUX0}, 0},
      {{}, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(channelMaskOfPositions(row.positions), row.mask);
}

}  // namespace
}  // namespace quillon
