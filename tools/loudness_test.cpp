#include "tools/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillon::tools {
namespace {

// Interleaved channels, each a 997 Hz sine of its own peak level (or silent for nullopt) for
// the given seconds; segments follow one another.
struct Segment {
  double seconds;
  std::vector<double> peakDb;  // per channel; NAN is silence
};

std::vector<float> sines(uint32_t rate, const std::vector<Segment>& segments) {
  std::vector<float> out;
  size_t frame = 0;
  for (const Segment& s : segments) {
    const size_t n = static_cast<size_t>(s.seconds * rate);
    for (size_t f = 0; f < n; ++f, ++frame) {
      for (double db : s.peakDb) {
        const double a = std::isnan(db) ? 0.0 : std::pow(10.0, db / 20.0);
        out.push_back(static_cast<float>(a * std::sin(2 * M_PI * 997.0 * frame / rate)));
      }
    }
  }
  return out;
}

// The recommendation's reference points (a full-scale 997 Hz sine in one front channel reads
// -3.01 LKFS), its channel weights and both gates.
TEST(Loudness, MeetsTheReferencePointsWeightsAndGates) {
  struct Case {
    const char* name;
    uint32_t rate;
    std::vector<uint32_t> positions;
    std::vector<Segment> signal;
    double expected;  // -HUGE_VAL: below the gates
  } cases[] = {
      {"one front channel at full scale", 48000, {0x1, 0x2}, {{5, {0, NAN}}}, -3.01},
      {"both front channels at -20 dBFS", 48000, {0x1, 0x2}, {{5, {-20, -20}}}, -20.0},
      {"the same at 44.1 kHz", 44100, {0x1, 0x2}, {{5, {-20, -20}}}, -20.0},
      {"the centre counts as a front", 48000, {0x4}, {{5, {0}}}, -3.01},
      {"a side channel weighs 1.41", 48000, {0x1, 0x200}, {{5, {NAN, 0}}}, -3.01 + 1.49},
      {"a back channel weighs 1.41", 48000, {0x10}, {{5, {0}}}, -3.01 + 1.49},
      {"the low-frequency channel is left out", 48000, {0x1, 0x8}, {{5, {NAN, 0}}}, -HUGE_VAL},
      // The three blocks across each step keep 3/4, 1/2 and 1/4 of the louder part's power
      // and pass the gates: 97 + 1.5 of 100 blocks' worth, then 47 + 1.5 of 50.
      {"blocks 10 LU under the loudness are gated out",
       48000,
       {0x1, 0x2},
       {{10, {-20, -20}}, {10, {-40, -40}}},
       -20.0 + 10 * std::log10(98.5 / 100)},
      {"blocks under -70 LKFS are gated out",
       48000,
       {0x1, 0x2},
       {{5, {-20, -20}}, {20, {-75, -75}}},
       -20.0 + 10 * std::log10(48.5 / 50)},
      {"silence", 48000, {0x1, 0x2}, {{5, {NAN, NAN}}}, -HUGE_VAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double lufs = integratedLoudness(sines(c.rate, c.signal), c.rate, c.positions);
    if (std::isinf(c.expected)) {
      EXPECT_EQ(lufs, c.expected);
    } else {
      EXPECT_NEAR(lufs, c.expected, 0.05);
    }
  }
}

TEST(Loudness, CommandLineErrorsAreExplained) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "expected at least one FILE.wav"},
      {{"--from"}, 2, "--from takes a time in seconds"},
      {{"--until", "-1", "x.wav"}, 2, "--until takes a time in seconds"},
      {{"--loud", "x.wav"}, 2, "unknown option --loud"},
      {{"/nonexistent/x.wav"}, 1, "cannot read /nonexistent/x.wav"},
  };
  for (const Case& c : cases) {
    char* text = nullptr;
    size_t size = 0;
    FILE* err = open_memstream(&text, &size);
    const int status = loudnessMain(c.args, stdout, err);
    std::fclose(err);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(std::string(text).find(c.message), std::string::npos) << text;
    std::free(text);
  }
}

}  // namespace
}  // namespace quillon::tools
