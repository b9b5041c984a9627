#include "driver/dsp/decoder_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "driver/dsp/stream_context.h"
#include "testing/alloc_counter.h"

namespace quillon {
namespace {

class DecoderPathTest : public ::testing::Test {
 protected:
  DecoderPathTest() {
    settings.eqEnabled = 0;
    settings.dolbyState = 1;
    settings.pl2State = 1;
    host = StreamHost{&settings, &volume, nullptr, nullptr};
  }

  std::unique_ptr<StreamContext> open(uint16_t channels, uint16_t bits, uint32_t mask) {
    auto context = std::make_unique<StreamContext>(host, PathGains{1.0f, 2.0f}, 7);
    context->setFormat(makePcmFormat(48000, channels, bits, mask), 2 * bits / 8);
    return context;
  }

  // `frames` frames of tones on the channels listed in `active` (others silent), packed at
  // the stream's width, starting at frame `start`.
  static std::vector<uint8_t> tones(const StreamContext& context, uint32_t frames,
                                    uint32_t activeMask, uint32_t start = 0) {
    const uint32_t channels = context.format().nChannels;
    const uint32_t bytes = context.format().wBitsPerSample / 8;
    std::vector<uint8_t> out(size_t(frames) * channels * bytes);
    for (uint32_t n = 0; n < frames; ++n) {
      for (uint32_t c = 0; c < channels; ++c) {
        if (!(activeMask & (1u << c))) continue;
        const double t = double(start + n) / 48000.0;
        const double v = 0.3 * std::sin(2 * M_PI * (300.0 + 170.0 * c) * t + c);
        const int32_t sample = int32_t(v * (bytes == 2 ? 32767 : 8388607));
        for (uint32_t b = 0; b < bytes; ++b) {
          out[(size_t(n) * channels + c) * bytes + b] = uint8_t(sample >> (8 * b));
        }
      }
    }
    return out;
  }

  // Runs one buffer through the frame; returns the device's stereo bytes.
  static std::vector<uint8_t> play(StreamContext& context, std::vector<uint8_t> data) {
    const auto bytes = std::as_writable_bytes(std::span(data));
    const uint32_t used = context.process(bytes, bytes);
    data.resize(used);
    return data;
  }

  DriverSettings settings;
  OutputGains volume;
  StreamHost host;
};

// The path on its own: what it takes, and that it leaves what it does not take untouched.
TEST(DecoderPath, RendersOnlyTheLayoutsItDecodesWhenReady) {
  struct Row {
    const char* name;
    uint32_t rate;
    int32_t mode;
    uint32_t channels, mask, detected;
    bool pl2Auto;
    int32_t result;
  };
  const Row rows[] = {
      {"stereo", 48000, 1, 2, 0x3, 0x3, false, 200},
      {"5.1 surround pair", 48000, 1, 6, 0x3F, 0x3F, false, 200},
      {"5.1 fronts only, automatic", 48000, 1, 6, 0x3F, 0x3, true, 200},
      {"7.1", 48000, 1, 8, 0x63F, 0x63F, false, -1},
      {"rate without coefficients", 22050, 1, 2, 0x3, 0x3, false, -1},
      {"mode 3", 48000, 3, 2, 0x3, 0x3, false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto path = std::make_unique<DecoderPath>();
    auto virtualizer = std::make_unique<Virtualizer>();
    virtualizer->prepare(row.rate, 7);
    _QuillonPL2Settings settings;
    settings.mode = row.mode;
    path->setup(row.rate, settings);
    EXPECT_EQ(path->ready(), row.mode != 3 && row.rate == 48000);
    std::vector<float> block(200 * row.channels);
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.25f * std::sin(0.01f * float(i));
    const std::vector<float> before = block;
    EXPECT_EQ(path->render(block.data(), 200, row.channels, row.mask, row.detected, row.pl2Auto,
                           *virtualizer, 1.0f, 1.0f),
              row.result);
    EXPECT_EQ(block == before, row.result < 0);
  }
}

TEST_F(DecoderPathTest, SettingsChangeWhilePlayingTakesEffectAtTheNextBlock) {
  // Mode 3 leaves the decoder unready; switching to mode 1 readies it without a new format.
  settings.pl2Settings[0] = 3;
  auto context = open(2, 16, 0x3);
  EXPECT_FALSE(context->decoderPath().ready());
  play(*context, tones(*context, 480, 0x3));
  settings.pl2Settings[0] = 1;
  context->pl2Dirty = 1;
  play(*context, tones(*context, 480, 0x3, 480));
  EXPECT_TRUE(context->decoderPath().ready());
  EXPECT_EQ(context->pl2Dirty.load(), 0u);
  EXPECT_EQ(context->decoderPath().decoder().engine().state.ringPos, 2 * 480);

  // param2 from 7 to 0 in mode 0: the engine starts over once, at the next block, and then
  // keeps its state.
  settings.pl2Settings[0] = 0;
  settings.pl2Settings[2] = 7;
  context->pl2Dirty = 1;
  play(*context, tones(*context, 480, 0x3, 960));
  EXPECT_EQ(context->decoderPath().decoder().engine().config.param2Value, 7u);
  settings.pl2Settings[2] = 0;
  context->pl2Dirty = 1;
  play(*context, tones(*context, 300, 0x3, 1440));
  EXPECT_EQ(context->decoderPath().decoder().engine().config.param2Value, 0u);
  EXPECT_EQ(context->decoderPath().decoder().engine().state.ringPos, 2 * 300);
  play(*context, tones(*context, 300, 0x3, 1740));
  EXPECT_EQ(context->decoderPath().decoder().engine().state.ringPos, 2 * 600);
  EXPECT_EQ(context->pl2Dirty.load(), 0u);

  // With Pro Logic II off the flag waits for the decoder's next use.
  settings.pl2State = 0;
  context->pl2Dirty = 1;
  play(*context, tones(*context, 300, 0x3, 2040));
  EXPECT_EQ(context->pl2Dirty.load(), 1u);
  EXPECT_EQ(context->decoderPath().decoder().engine().state.ringPos, 2 * 600);
}

TEST_F(DecoderPathTest, FrontsOnlySourceDecodesItsFrontsWithAutomaticMode) {
  // A 5.1 stream carrying only front left and right: with pl2Auto it decodes like the
  // stereo stream of the same two channels (up to the dither, which differs in the two
  // streams); without it, it decodes its silent surround pair and plays the fronts 5 ms late.
  auto stereo = open(2, 24, 0x3);
  const std::vector<uint8_t> reference = play(*stereo, tones(*stereo, 2000, 0x3));

  for (bool automatic : {true, false}) {
    SCOPED_TRACE(automatic);
    settings.pl2Auto = automatic ? 1 : 0;
    auto context = open(6, 24, 0x3F);
    const std::vector<uint8_t> out = play(*context, tones(*context, 2000, 0x3));
    ASSERT_EQ(out.size(), reference.size());
    int32_t largest = 0;
    for (size_t i = 0; i + 3 <= out.size(); i += 3) {
      const auto sample = [](const uint8_t* p) {
        return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
      };
      largest = std::max(largest, std::abs(sample(&out[i]) - sample(&reference[i])));
    }
    if (automatic) {
      EXPECT_LT(largest, 256);  // of 8388608: -90 dB
    } else {
      EXPECT_GT(largest, 100000);
    }
  }
}

TEST_F(DecoderPathTest, DecodingAllocatesNothing) {
  settings.eqEnabled = 1;
  settings.eqBands[3] = 6;
  auto stereo = open(2, 16, 0x3);
  auto surround = open(6, 24, 0x3F);
  std::vector<uint8_t> a = tones(*stereo, 1200, 0x3), b = tones(*surround, 1200, 0x3F);
  settings.pl2Settings[2] = 3;
  stereo->pl2Dirty = 1;  // the set-up runs on the audio path too
  testing::AllocationScope scope;
  play(*stereo, std::move(a));
  play(*surround, std::move(b));
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ((stereo->decoderPath().decoder().words().second >> 8) & 15, 3u);
}

}  // namespace
}  // namespace quillon
