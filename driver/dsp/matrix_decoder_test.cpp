/*
 * Checks how settings become control words, which channel pair gets decoded, and what the decoder
 * renders frame by frame. The rendering tests compare it with a reference made by the bare engine,
 * so they pin down what the decoder adds around the engine: routing into 8-value frames, delays
 * and gains. A Recorder gathers the chunks that render hands to its callback. Further tests cover
 * refused layouts, independence from block sizes, the reset after a changed setup, and the absence
 * of allocations.
 */
#include "driver/dsp/matrix_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "testing/alloc_counter.h"

namespace quillon {
namespace {

_QuillonPL2Settings settingsWith(int32_t mode, int32_t param1 = 0, int32_t param2 = 7,
                                 int32_t param3 = 0, int32_t param4 = 1, int32_t param5 = 0,
                                 int32_t param6 = 0) {
  // The aggregate is filled by position, so the argument order has to follow the field order. Two
  // swapped arguments would still compile, because they share one type.
  return {mode, param1, param2, param3, param4, param5, param6};
}

TEST(MatrixDecoderWords, FromSettings) {
  struct Row {
    uint32_t rate;
    _QuillonPL2Settings settings;
    bool ready;
    uint32_t first, second;
  };
  // The first word is a sum: a mode code times 32, a rate index times 4096, plus 25. Mode 1 at
  // 48000 gives 96 + 8192 + 25 = 8313. In the second word param1 and param2 keep their low four
  // bits: 17 and 18 leave 1 and 2, placed at bits 4 and 8, hence 0x210.
  const Row rows[] = {
      // One row per rate (mode 1, defaults: param4 1 clears bit 0, param2 7 in bits 8-11).
      {32000, settingsWith(1), true, 3 * 32 + 0 * 4096 + 25, 0x700},
      {44100, settingsWith(1), true, 3 * 32 + 1 * 4096 + 25, 0x700},
      {48000, settingsWith(1), true, 3 * 32 + 2 * 4096 + 25, 0x700},
      {64000, settingsWith(1), true, 3 * 32 + 3 * 4096 + 25, 0x700},
      {88200, settingsWith(1), true, 3 * 32 + 4 * 4096 + 25, 0x700},
      {96000, settingsWith(1), true, 3 * 32 + 5 * 4096 + 25, 0x700},
      {176400, settingsWith(1), true, 3 * 32 + 6 * 4096 + 25, 0x700},
      {192000, settingsWith(1), true, 3 * 32 + 7 * 4096 + 25, 0x700},
      {22050, settingsWith(1), false, 0, 0},
      {0, settingsWith(1), false, 0, 0},
      // One row per mode.
      {48000, settingsWith(0), true, 2 * 32 + 2 * 4096 + 25, 0x700},
      {48000, settingsWith(2), true, 7 * 32 + 2 * 4096 + 25, 0x700},
      {48000, settingsWith(3), false, 0, 0},
      {48000, settingsWith(-1), false, 0, 0},
      // The bits of the second word.
      {48000, settingsWith(0, 5, 7), true, 2 * 32 + 2 * 4096 + 25, 0x750},
      {48000, settingsWith(0, 0, 12), true, 2 * 32 + 2 * 4096 + 25, 0xC00},
      {48000, settingsWith(0, 0, 0, 9), true, 2 * 32 + 2 * 4096 + 25, 0x008},
      {48000, settingsWith(0, 0, 0, 0, 0), true, 2 * 32 + 2 * 4096 + 25, 0x001},
      {48000, settingsWith(0, 0, 0, 0, 1, -3), true, 2 * 32 + 2 * 4096 + 25, 0x1000},
      {48000, settingsWith(0, 0, 0, 0, 1, 0, 1), true, 2 * 32 + 2 * 4096 + 25, 0x002},
      {48000, settingsWith(0, 17, 18), true, 2 * 32 + 2 * 4096 + 25, 0x210},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.rate << " mode " << r.settings.mode << " p1 "
                                      << r.settings.param1 << " p2 " << r.settings.param2);
    DecoderWords words;
    ASSERT_EQ(buildDecoderWords(r.rate, r.settings, words), r.ready);
    // After a refusal the words are not compared, so the zeros in those rows demand nothing.
    if (r.ready) {
      EXPECT_EQ(words.first, r.first);
      EXPECT_EQ(words.second, r.second);
    }
  }
}

TEST(MatrixDecoderWords, PairChoice) {
  struct Row {
    const char* name;
    uint32_t channels, mask, detected;
    bool pl2Auto;
    int pair;
  };
  // pair is the index of the first of two adjacent channels, or -1 when nothing is decoded. In
  // 0x33 the set bits are 0, 1, 4 and 5, so the back pair starts at channel 2; in 0x3F and 0x60F
  // it starts at 4. With pl2Auto a wider layout falls back to the fronts when detected is just
  // 0x3; side 5.1 with 0x7 detected stays at 4.
  const Row rows[] = {
      {"stereo", 2, 0x3, 0x3, false, 0},
      {"stereo, any mask", 2, 0x30, 0, false, 0},
      {"5.1 fronts only, auto", 6, 0x3F, 0x3, true, 0},
      {"5.1 fronts only, no auto", 6, 0x3F, 0x3, false, 4},
      {"5.1 full, auto", 6, 0x3F, 0x3F, true, 4},
      {"5.1 side", 6, 0x60F, 0x7, true, 4},
      {"quad", 4, 0x33, 0x33, false, 2},
      {"7.1", 8, 0xFF, 0xFF, true, -1},
      {"7.1 side", 8, 0x63F, 0x3, false, -1},
      {"7.1 fronts only, auto", 8, 0x63F, 0x3, true, 0},
      {"mono", 1, 0x4, 0x3, true, -1},
      {"4.0 centre", 4, 0x107, 0x107, false, -1},
      {"5.1 mask, too few channels", 4, 0x3F, 0, false, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(decodedPairStart(r.channels, r.mask, r.detected, r.pl2Auto), r.pair) << r.name;
  }
}

// Records every rendered chunk.
struct Recorder {
  std::vector<float> frames;
  std::vector<uint32_t> chunkSizes;
  // first counts frames from the start of one render call. Comparing it with what has been
  // gathered catches gaps, overlaps and reordering: after a chunk of 500, frames holds 4000 values
  // and first must be 500. One Recorder therefore suits one successful render call.
  void operator()(const float* f, uint32_t count, uint32_t first) {
    EXPECT_EQ(first * 8, frames.size());
    frames.insert(frames.end(), f, f + size_t(count) * 8);
    chunkSizes.push_back(count);
  }
};

// A test programme: a different tone on every channel.
std::vector<float> programme(uint32_t frames, uint32_t channels) {
  std::vector<float> v(size_t(frames) * channels);
  for (uint32_t n = 0; n < frames; ++n) {
    for (uint32_t c = 0; c < channels; ++c) {
      // The factor c + 3 and the phase c set the channels apart, so reading the wrong one shows up
      // in the exact comparisons. At n = 0 channel 0 is 0, but channel 1 is already about 0.25.
      v[size_t(n) * channels + c] = 0.3f * std::sin(0.01f * float(n) * float(c + 3) + float(c));
    }
  }
  return v;
}

// The engine alone on one pair, as 8-value frames.
std::vector<float> engineReference(const DecoderWords& words, const std::vector<float>& input,
                                   uint32_t channels, int pair) {
  MatrixDecoderEngine engine;
  const size_t frames = input.size() / channels;
  std::vector<float> out(frames * 8, 0.0f);
  EXPECT_TRUE(engine.configure(words.first, words.second));
  // One engine runs through the whole input, with steer after each frame, because its state
  // carries from frame to frame. The result has no routing, delay or gain; the tests apply those
  // to it before comparing.
  for (size_t n = 0; n < frames; ++n) {
    out[n * 8] = input[n * channels + pair];
    out[n * 8 + 1] = input[n * channels + pair + 1];
    engine.processFrame(&out[n * 8]);
    engine.steer();
  }
  return out;
}

// Gives silence until the delay has filled: with by = 480, frame 479 yields 0 and frame 480 yields
// frame 0. Testing n < by first also keeps the unsigned subtraction from wrapping.
float delayed(const std::vector<float>& v, size_t n, size_t stride, size_t index, size_t by) {
  return n < by ? 0.0f : v[(n - by) * stride + index];
}

TEST(MatrixDecoder, StereoRoutingAndTheSurroundDelayOfModeOne) {
  for (int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    auto decoder = std::make_unique<MatrixDecoder>();
    ASSERT_TRUE(decoder->setup(48000, settingsWith(mode)));
    const auto input = programme(3000, 2);
    Recorder rec;
    ASSERT_EQ(decoder->render(input.data(), 3000, 2, 0x3, 0, false, rec), 3000);
    EXPECT_EQ(rec.chunkSizes, (std::vector<uint32_t>{500, 500, 500, 500, 500, 500}));
    const auto ref = engineReference(decoder->words(), input, 2, 0);
    // 480 frames at 48000 Hz are 10 ms. Mode 1 delays slots 4 to 7 by that much, while slots 0 to
    // 2 stay on time in the three modes.
    const size_t surroundDelay = mode == 1 ? 480 : 0;
    for (size_t n = 0; n < 3000; ++n) {
      for (size_t s : {0, 1, 2}) ASSERT_EQ(rec.frames[n * 8 + s], ref[n * 8 + s]) << n;
      ASSERT_EQ(rec.frames[n * 8 + 3], 0.0f);
      for (size_t s : {4, 5, 6, 7}) {
        ASSERT_EQ(rec.frames[n * 8 + s], delayed(ref, n, 8, s, surroundDelay)) << n << " " << s;
      }
    }
  }
}

TEST(MatrixDecoder, MultichannelSourcesDecodeTheirSurroundPair) {
  struct Row {
    uint32_t mask, channels;
    int pair;
    uint32_t fronts;
  };
  // fronts is the number of channels ahead of the pair. It is 2 for quad, where slots 2 and 3 must
  // then be silent. The detected mask equals the full mask, so pl2Auto does not divert decoding to
  // the front pair.
  for (const Row& r : {Row{0x3F, 6, 4, 4}, Row{0x60F, 6, 4, 4}, Row{0x33, 4, 2, 2}}) {
    for (int32_t mode : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << std::hex << r.mask << " mode " << mode);
      auto decoder = std::make_unique<MatrixDecoder>();
      ASSERT_TRUE(decoder->setup(48000, settingsWith(mode)));
      const auto input = programme(2000, r.channels);
      Recorder rec;
      ASSERT_EQ(decoder->render(input.data(), 2000, r.channels, r.mask, r.mask, true, rec), 2000);
      const auto ref = engineReference(decoder->words(), input, r.channels, r.pair);
      const size_t surroundDelay = mode == 1 ? 480 : 0;
      for (size_t n = 0; n < 2000; ++n) {
        const float* f = &rec.frames[n * 8];
        // The source's fronts, 5 ms late.
        for (size_t j = 0; j < 4; ++j) {
          const float expected = j < r.fronts ? delayed(input, n, r.channels, j, 240) : 0.0f;
          ASSERT_EQ(f[j], expected) << n << " slot " << j;
        }
        // Decoded surrounds to slots 4 and 5, decoded left and right to the sides, all x1.41.
        ASSERT_EQ(f[4], 1.41f * delayed(ref, n, 8, 6, surroundDelay)) << n;
        ASSERT_EQ(f[5], 1.41f * delayed(ref, n, 8, 7, surroundDelay)) << n;
        // The decoded left and right skip the delay of mode 1: at frame 480 they show engine frame
        // 480, while slots 4 and 5 show frame 0.
        ASSERT_EQ(f[6], 1.41f * ref[n * 8 + 0]) << n;
        ASSERT_EQ(f[7], 1.41f * ref[n * 8 + 1]) << n;
      }
    }
  }
}

TEST(MatrixDecoder, LayoutsNotDecodedAnswerMinusOne) {
  auto decoder = std::make_unique<MatrixDecoder>();
  ASSERT_TRUE(decoder->setup(48000, settingsWith(1)));
  const auto input = programme(100, 8);
  Recorder rec;
  EXPECT_EQ(decoder->render(input.data(), 100, 8, 0xFF, 0xFF, true, rec), -1);
  EXPECT_EQ(decoder->render(input.data(), 100, 8, 0x63F, 0x3, false, rec), -1);
  // The refusal has to come before the first callback, so that a caller can still send the same
  // block down another path.
  EXPECT_TRUE(rec.chunkSizes.empty());

  // Mode 3 and unknown rates leave the decoder unconfigured; so does a rate without tables.
  EXPECT_FALSE(decoder->setup(48000, settingsWith(3)));
  EXPECT_EQ(decoder->render(input.data(), 100, 2, 0x3, 0x3, false, rec), -1);
  EXPECT_FALSE(decoder->setup(22050, settingsWith(1)));
  EXPECT_EQ(decoder->render(input.data(), 100, 2, 0x3, 0x3, false, rec), -1);
  // A true from setup does not promise decoding: 96000 has a rate index in the control words, yet
  // render still answers -1. Callers have to look at the result of render.
  EXPECT_TRUE(decoder->setup(96000, settingsWith(1)));
  EXPECT_EQ(decoder->render(input.data(), 100, 2, 0x3, 0x3, false, rec), -1);
  EXPECT_TRUE(rec.chunkSizes.empty());
}

TEST(MatrixDecoder, SameOutputWhateverTheBlockSizes) {
  const uint32_t kFrames = 3001;
  const auto input = programme(kFrames, 6);
  // The last split adds up to 3001 and probes the 500-frame chunk from both sides: 499 and 500 fit
  // into one, 501 and 1000 do not.
  const std::vector<std::vector<uint32_t>> splits = {
      {kFrames},
      std::vector<uint32_t>(kFrames, 1),
      {1, 7, 499, 500, 501, 13, 1000, 480},
  };
  std::vector<float> first;
  for (const auto& split : splits) {
    auto decoder = std::make_unique<MatrixDecoder>();
    ASSERT_TRUE(decoder->setup(44100, settingsWith(1)));
    Recorder rec;
    uint32_t done = 0;
    for (uint32_t n : split) {
      // The copy holds exactly this block's frames, so the output cannot draw on later input.
      std::vector<float> part(input.begin() + size_t(done) * 6,
                              input.begin() + size_t(done + n) * 6);
      // Chunk positions restart at 0 with each render call, so a fresh Recorder takes the block
      // and rec joins the results.
      Recorder chunk;
      ASSERT_EQ(decoder->render(part.data(), n, 6, 0x3F, 0x3F, false, chunk), int32_t(n));
      rec.frames.insert(rec.frames.end(), chunk.frames.begin(), chunk.frames.end());
      done += n;
    }
    ASSERT_EQ(done, kFrames);
    if (first.empty()) {
      first = rec.frames;
    } else {
      EXPECT_EQ(rec.frames, first) << split.size() << " blocks";
    }
  }
}

TEST(MatrixDecoder, SetupResetsTheStateOnce) {
  auto decoder = std::make_unique<MatrixDecoder>();
  ASSERT_TRUE(decoder->setup(48000, settingsWith(0, 0, 7)));
  const auto input = programme(1000, 2);
  Recorder rec;
  ASSERT_EQ(decoder->render(input.data(), 1000, 2, 0x3, 0x3, false, rec), 1000);
  // Shows that the first run left something in the engine, without which the reset below would
  // have nothing to clear.
  EXPECT_NE(decoder->engine().state.c[0], 0.0f);

  // A param2 change: the next block starts from a cleared state; the block after continues.
  ASSERT_TRUE(decoder->setup(48000, settingsWith(0, 0, 0)));
  Recorder after;
  ASSERT_EQ(decoder->render(input.data(), 300, 2, 0x3, 0x3, false, after), 300);
  // Channel 1 starts at about 0.25, so these zeros do not come from silent input. The cleared
  // engine answers at least one frame late, and leftovers of the earlier run would show here.
  for (int s = 0; s < 8; ++s) EXPECT_EQ(after.frames[s], 0.0f) << s;
  EXPECT_EQ(decoder->engine().config.param2Value, 0u);
  const auto ref = engineReference(decoder->words(), input, 2, 0);
  Recorder rest;
  // The blocks of 300 and 700 frames are matched against one unbroken reference. A second reset at
  // the start of this call would spoil the match from frame 300 on.
  ASSERT_EQ(decoder->render(input.data() + 2 * 300, 700, 2, 0x3, 0x3, false, rest), 700);
  after.frames.insert(after.frames.end(), rest.frames.begin(), rest.frames.end());
  bool carries = false;
  for (size_t n = 0; n < 1000; ++n) {
    for (size_t s : {0, 1, 2, 4, 5, 6, 7}) ASSERT_EQ(after.frames[n * 8 + s], ref[n * 8 + s]) << n;
    // Surrounds that stayed at zero in both decoder and reference would match without proving
    // anything, so at least one non-zero value is required.
    carries |= after.frames[n * 8 + 6] != 0.0f;
  }
  EXPECT_TRUE(carries);
}

TEST(MatrixDecoder, DecodesWithoutAllocating) {
  auto decoder = std::make_unique<MatrixDecoder>();
  const auto input = programme(1200, 6);
  float sink = 0.0f;
  const auto consume = [&sink](const float* f, uint32_t count, uint32_t) {
    for (uint32_t i = 0; i < count * 8; ++i) sink += f[i];
  };
  // The decoder, input and callback exist before the scope opens, so the count covers setup and
  // render alone. The second setup changes rate and mode, as a reconfiguration must not allocate
  // either.
  testing::AllocationScope scope;
  ASSERT_TRUE(decoder->setup(48000, settingsWith(1)));
  ASSERT_EQ(decoder->render(input.data(), 1200, 6, 0x3F, 0x3F, false, consume), 1200);
  ASSERT_TRUE(decoder->setup(44100, settingsWith(2)));
  ASSERT_EQ(decoder->render(input.data(), 1200, 2, 0x3, 0x3, false, consume), 1200);
  EXPECT_EQ(scope.count(), 0u);
  // A NaN or infinity in the output stays in the running sum, so one check at the end covers both
  // renders.
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace quillon
