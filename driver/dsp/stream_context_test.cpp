/*
 * Drives StreamContext through its byte interface: integer samples are packed into client frames,
 * sent through process in writes of chosen sizes, then unpacked and checked against plain
 * arithmetic or against the bytes of a second context. Contexts point at the fixture's settings,
 * volume and clip counter, so a test that changes a setting between two writes acts as a control
 * change on a playing stream. Comparing two contexts byte for byte works because open gives them
 * the same dither seed. Settings that must hold from the first frame are therefore made before
 * open, later ones after it.
 */
#include "driver/dsp/stream_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "driver/dsp/channel_activity.h"
#include "testing/alloc_counter.h"

namespace quillon {
namespace {

// Time stands still here, so a stamp taken by beginWrite can be compared with now for equality.
class FixedClock final : public SystemClock {
 public:
  uint64_t systemTime() const override { return now; }
  uint64_t now = 1'000'000'000;
};

// The count is cut to what lies after from, so the default SIZE_MAX means "the rest". from must
// not exceed the size, or the subtraction wraps around.
std::span<const std::byte> bytesOf(const std::vector<uint8_t>& data, size_t from = 0,
                                   size_t count = SIZE_MAX) {
  return std::as_bytes(std::span(data)).subspan(from, std::min(count, data.size() - from));
}
// Chosen for a non-const vector, also when it serves as the input; the span then converts to one
// of const bytes. That is how one vector can be passed as both in and out.
std::span<std::byte> bytesOf(std::vector<uint8_t>& data) {
  return std::as_writable_bytes(std::span(data));
}

// Interleaved integer samples of `bits` width, written little-endian and packed.
std::vector<uint8_t> pack(const std::vector<int32_t>& samples, uint32_t bits) {
  const uint32_t bytes = bits / 8;
  std::vector<uint8_t> out(samples.size() * bytes);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The shift keeps the two's complement pattern: -2 at 16 bits gives FE, then FF. Bits above
    // the width are dropped, so callers must keep the samples in range.
    for (uint32_t b = 0; b < bytes; ++b) out[i * bytes + b] = uint8_t(samples[i] >> (8 * b));
  }
  return out;
}

// The inverse of pack for device samples. Any width but 16 is read as three bytes per sample, so
// 32-bit data must not come here.
std::vector<int32_t> unpack(const uint8_t* data, size_t count, uint32_t bits) {
  std::vector<int32_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    if (bits == 16) {
      int16_t s;
      std::memcpy(&s, data + 2 * i, 2);
      out[i] = s;
    } else {
      const uint8_t* p = data + 3 * i;
      // The three bytes fill the top of the word, and the signed shift back by 8 extends the sign:
      // FF FF FF becomes 0xFFFFFF00 and then -1.
      out[i] = int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8;
    }
  }
  return out;
}

// The fixed seed repeats the same samples on each run; both -amplitude and amplitude can occur.
std::vector<int32_t> noise(size_t count, int32_t amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(-amplitude, amplitude);
  std::vector<int32_t> out(count);
  for (int32_t& v : out) v = dist(rng);
  return out;
}

class StreamContextTest : public ::testing::Test {
 protected:
  StreamContextTest() {
    // Off by default so that the simple tests can predict samples from the gains alone; the
    // equalizer tests switch it on themselves.
    settings.eqEnabled = 0;
    host = StreamHost{&settings, &volume, &clock, nullptr, &clipped};
  }

  // Opens a stream whose device side is stereo at the client's sample width: 4 bytes a frame at 16
  // bits, 6 at 24. The constant seed 42 makes contexts opened alike draw the same dither, which
  // the byte comparisons rest on.
  std::unique_ptr<StreamContext> open(uint32_t rate, uint16_t channels, uint16_t bits,
                                      uint32_t mask) {
    auto context = std::make_unique<StreamContext>(host, PathGains{1.0f, 2.0f}, 42);
    context->setFormat(makePcmFormat(rate, channels, bits, mask), 2 * bits / 8);
    return context;
  }

  // Runs `data` through the frame in writes of the given frame counts (cycled), each into an
  // output buffer of its own, or in place as the kernel glue does.
  std::vector<uint8_t> play(StreamContext& context, const std::vector<uint8_t>& data,
                            const std::vector<uint32_t>& writeFrames, bool inPlace = false) {
    const uint32_t clientFrame = context.clientFrameBytes();
    const uint32_t deviceFrame = context.deviceFrameBytes();
    // A partial frame at the end of data is dropped by this division.
    const uint32_t frames = static_cast<uint32_t>(data.size() / clientFrame);
    std::vector<uint8_t> out;
    size_t w = 0;
    for (uint32_t done = 0; done < frames;) {
      // The last write is cut to what remains: 30000 frames in writes of 480 give 62 full ones and
      // one of 240. writeFrames needs at least one non-zero count, since an empty list divides by
      // zero and zeros alone never advance done.
      const uint32_t n = std::min(writeFrames[w++ % writeFrames.size()], frames - done);
      std::vector<uint8_t> chunk(data.begin() + done * clientFrame,
                                 data.begin() + (done + n) * clientFrame);
      // The filler makes device bytes that process counted but did not write show up in the
      // caller's comparison.
      std::vector<uint8_t> separate(n * deviceFrame, 0xEE);
      // In place, the device frames land at the start of the chunk and may cover less than all of
      // it, so just n device frames are taken from the target below.
      std::vector<uint8_t>& target = inPlace ? chunk : separate;
      context.beginWrite();
      EXPECT_EQ(context.process(bytesOf(chunk), bytesOf(target)), n * deviceFrame);
      out.insert(out.end(), target.begin(), target.begin() + n * deviceFrame);
      done += n;
    }
    return out;
  }

  DriverSettings settings;
  OutputGains volume;
  FixedClock clock;
  std::atomic<uint64_t> clipped{0};
  // Holds pointers to the members above, so a context must be gone before the fixture is. A
  // context copies this struct when constructed; a test that alters it has to do so before open.
  StreamHost host;
};

TEST(CountClipped, CountsWhatTheConversionClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    std::vector<float> samples;
    uint32_t clipped;
  };
  // The limits are not symmetric: -1.0 is the lowest integer sample exactly, while 1.0 would be
  // one step above the highest. The empty row may pass a null pointer with a count of 0.
  const std::vector<Row> rows = {
      {"inside full scale", {0.0f, 0.5f, -0.5f, 0.99999f, -1.0f}, 0},
      {"at and beyond full scale", {1.0f, -1.00001f, 1.5f, -3.0f}, 4},
      {"not numbers and infinities", {nan, inf, -inf, 0.25f}, 3},
      {"nothing", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(countClipped(row.samples.data(), static_cast<uint32_t>(row.samples.size())),
              row.clipped);
  }
}

TEST_F(StreamContextTest, StereoPassesThroughWithinDither) {
  auto context = open(44100, 2, 16, 0);
  // 441 frames fit in one block of 500. The tolerance of 2 below is the largest dither at 16 bits,
  // whose table stays under 3 steps.
  const std::vector<int32_t> in = noise(441 * 2, 32767, 1);
  const std::vector<uint8_t> out = play(*context, pack(in, 16), {441});
  ASSERT_EQ(out.size(), 441u * 4);
  const std::vector<int32_t> samples = unpack(out.data(), in.size(), 16);
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_LE(std::abs(samples[i] - std::clamp(in[i], -32768, 32767)), 2) << i;
  }
  EXPECT_EQ(context->lastWriteTime.load(), clock.now);

  // Full scale plus dither clamps instead of wrapping.
  std::vector<int32_t> loud(441 * 2);
  // Both extremes, because a wrapped result is far outside the tolerance: 32767 plus 2 would read
  // back as -32767, off by 65534.
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2) ? -32768 : 32767;
  const std::vector<uint8_t> clamped = play(*context, pack(loud, 16), {441});
  const std::vector<int32_t> edges = unpack(clamped.data(), loud.size(), 16);
  for (size_t i = 0; i < loud.size(); ++i) {
    ASSERT_LE(std::abs(edges[i] - loud[i]), 2) << i;
  }
}

TEST_F(StreamContextTest, EightChannelsInThreeBlocks) {
  auto context = open(48000, 8, 16, 0x63F);
  // A constant per channel, so every frame downmixes to the same pair.
  const int32_t level[8] = {1000, -2000, 3000, 400, -500, 600, -700, 800};
  // 1200 frames run as blocks of 500, 500 and 200. With constant input, a block that read or wrote
  // at the wrong offset would break the expected pair.
  std::vector<int32_t> in(1200 * 8);
  for (size_t i = 0; i < in.size(); ++i) in[i] = level[i % 8];
  std::vector<uint8_t> data = pack(in, 16);
  ASSERT_EQ(context->process(bytesOf(data), bytesOf(data)), 1200u * 4);

  // The expected pair, worked out by hand. Here sl is 0.707 * (-500 - 700) = -848.4 and sr is
  // 0.707 * (600 + 800) = 989.8, so left is 1000 + 2121 - 739 + 485 + 400, about 3267.
  const double c = 0.707;
  const double sl = c * (level[4] + level[6]), sr = c * (level[5] + level[7]);
  const double left = level[0] + c * level[2] + 0.871 * sl + 0.49 * sr + level[3];
  const double right = level[1] + c * level[2] + 0.871 * sr + 0.49 * sl + level[3];
  const std::vector<int32_t> out = unpack(data.data(), 2400, 16);
  for (size_t f = 0; f < 1200; ++f) {
    // Dither of up to 2 steps per input channel, weighted by the downmix (4.63 in all),
    // and the truncation.
    ASSERT_NEAR(out[2 * f], left, 10.3) << f;
    ASSERT_NEAR(out[2 * f + 1], right, 10.3) << f;
  }
}

TEST_F(StreamContextTest, TwentyFourBitSamplesConvertExactly) {
  struct Row {
    int32_t sample;
    float value;
  };
  // A 24-bit integer divided by 2^23 fits a float without rounding, which is why the test can ask
  // for equality. The two extremes must also come back unclamped, and -1 checks the sign
  // extension.
  const Row rows[] = {{-1, -1.0f / 8388608}, {1, 1.0f / 8388608}, {8388607, 8388607.0f / 8388608},
                      {-8388608, -1.0f}, {0x123456, 0x123456 / 8388608.0f}};
  for (const Row& row : rows) {
    auto context = open(48000, 2, 24, 0);
    // Has to follow open, because setFormat draws a table of its own. Dither of even one step
    // would spoil the exact comparison.
    context->setDither({});
    // Ten frames: long enough for the four-sample path and its three-byte tail.
    const std::vector<int32_t> samples(20, row.sample);
    std::vector<uint8_t> data = pack(samples, 24);
    EXPECT_EQ(context->process(bytesOf(data), bytesOf(data)), 60u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(context->downmixBlock()[i], row.value) << row.sample;
    EXPECT_EQ(unpack(data.data(), 20, 24), samples);
  }
}

TEST_F(StreamContextTest, DitherTableForEachWidth) {
  struct Row {
    uint16_t bits;
    // One integer step as a float; dividing a table entry by it gives whole steps. range is an
    // exclusive bound, so 3 allows up to 2 steps.
    float step;
    int range;
  };
  for (const Row& row : {Row{16, 1.0f / 32768, 3}, Row{24, 1.0f / 8388608, 5}, Row{32, 0, 1}}) {
    auto context = open(48000, 2, row.bits, 0);
    const std::array<float, 10>& dither = context->dither();
    for (size_t i = 0; i < dither.size(); ++i) {
      // At 32 bits the step is 0 and the raw entry is checked instead: a whole number below 1 in
      // size can only be zero, so that table must be empty of dither.
      const float units = row.step ? dither[i] / row.step : dither[i];
      EXPECT_EQ(units, std::trunc(units));
      EXPECT_LT(std::fabs(units), row.range);
      // Even entries are never negative and odd ones never positive; zero passes on both sides.
      if (i % 2 == 1) {
        EXPECT_LE(units, 0.0f);
      } else {
        EXPECT_GE(units, 0.0f);
      }
    }
  }
}

// Switching Dolby on fades over exactly rate / 2 frames; later frames are the virtualizer's
// output alone, as a stream that had it on all along renders it. 24-bit samples, so that the
// last faded frame (the old path's weight down to 1 / rate) still shows in the output.
TEST_F(StreamContextTest, DolbySwitchCrossfadesHalfASecond) {
  // Client and device frames are both 6 bytes for 24-bit stereo, so one offset serves input and
  // output.
  const uint32_t frameBytes = 6;
  const std::vector<uint8_t> data = pack(noise(30000 * 2, 2000000, 3), 24);
  settings.dolbyState = 1;
  auto reference = open(48000, 2, 24, 0);
  const std::vector<uint8_t> rendered = play(*reference, data, {480});

  settings.dolbyState = 0;
  auto context = open(48000, 2, 24, 0);
  // 960 frames are two writes of 480, so the writes after the switch start at the same stream
  // positions as in the reference run.
  std::vector<uint8_t> head(data.begin(), data.begin() + 960 * frameBytes);
  const std::vector<uint8_t> before = play(*context, head, {480});
  settings.dolbyState = 1;
  std::vector<uint8_t> tail(data.begin() + 960 * frameBytes, data.end());
  const std::vector<uint8_t> after = play(*context, tail, {480});

  EXPECT_EQ(context->crossfade().remaining, 0u);
  // The gains are summed up in small float steps, so they end near their targets and not exactly
  // on them.
  EXPECT_NEAR(context->crossfade().inGain, 1.0f, 1e-3f);
  EXPECT_NEAR(context->crossfade().outGain, 0.0f, 1e-3f);
  const uint32_t fade = 24000;
  // The fade ends at frame 960 + 24000 = 24960, which leaves 5040 of the 30000 frames to match.
  // The match also requires that nothing from before the switch still affects the virtualizer by
  // then.
  const size_t fadeEnd = (960 + fade) * frameBytes;
  // Within the fade the output differs from the virtualizer alone ...
  EXPECT_NE(std::memcmp(after.data(), rendered.data() + 960 * frameBytes, 1000 * frameBytes), 0);
  // ... and from the first frame after it, it is the virtualizer alone.
  EXPECT_EQ(std::memcmp(after.data() + fade * frameBytes, rendered.data() + fadeEnd,
                        rendered.size() - fadeEnd),
            0);
  // The last faded frame still differs (the fade ends at, not before, rate / 2 frames).
  EXPECT_NE(std::memcmp(after.data() + (fade - 1) * frameBytes,
                        rendered.data() + fadeEnd - frameBytes, frameBytes),
            0);
}

// At 96000 Hz the virtualizer is not available, so switching Dolby on must change no byte, for a
// stereo client as well as for eight channels.
TEST_F(StreamContextTest, UnsupportedRatePlaysTheDownmix) {
  for (uint32_t mask : {0x3u, 0x63Fu}) {
    const uint16_t channels = mask == 0x3 ? 2 : 8;
    const std::vector<uint8_t> data = pack(noise(2000 * channels, 8000, 4), 16);
    settings.dolbyState = 0;
    auto downmix = open(96000, channels, 16, mask);
    const std::vector<uint8_t> expected = play(*downmix, data, {480});
    settings.dolbyState = 1;
    auto surround = open(96000, channels, 16, mask);
    EXPECT_FALSE(surround->rateSupported());
    EXPECT_EQ(play(*surround, data, {480}), expected) << std::hex << mask;
  }
}

// 0x13 is front left, front right and back left, a layout the downmix has no gains for. The output
// must be exactly zero, not just quiet: dither goes in ahead of the downmix and is silenced with
// the samples.
TEST_F(StreamContextTest, MaskWithoutDownmixRowIsSilent) {
  auto context = open(48000, 3, 16, 0x13);
  const std::vector<uint8_t> out = play(*context, pack(noise(600 * 3, 20000, 5), 16), {600});
  for (int32_t s : unpack(out.data(), 1200, 16)) ASSERT_EQ(s, 0);
}

// The output does not depend on how the client splits its writes.
TEST_F(StreamContextTest, SameOutputWhateverTheWriteSizes) {
  settings.eqEnabled = 1;
  settings.dolbyState = 1;
  const int32_t bands[10] = {6, -3, 0, 2, 12, -12, 4, 0, -6, 9};
  for (int b = 0; b < 10; ++b) settings.eqBands[b] = bands[b];
  struct Layout {
    uint16_t channels;
    uint16_t bits;
    uint32_t mask;
    int32_t dolby;
    int32_t pl2 = 0;  // the Pro Logic II decoder in front of the virtualizer
  };
  // Three channels (no virtualizer row, so downmixed) split the dither's sample pairs
  // across writes.
  bool clippedSomewhere = false;
  for (const Layout& layout : {Layout{8, 24, 0x63F, 1}, Layout{2, 16, 0, 1},
                               Layout{6, 16, 0x3F, 1}, Layout{3, 16, 0x7, 0},
                               Layout{3, 24, 0xB, 0}, Layout{2, 16, 0, 1, 1},
                               Layout{6, 24, 0x3F, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << layout.channels << " channels, decoder " << layout.pl2);
    settings.dolbyState = layout.dolby;
    settings.pl2State = layout.pl2;
    const std::vector<uint8_t> data =
        pack(noise(1500 * layout.channels, layout.bits == 16 ? 20000 : 5000000, 6), layout.bits);
    // The clipped-sample count is part of the result.
    auto clippedBy = [&](auto&& run) {
      // All contexts of the test add to the fixture's one counter, so it is cleared before a run
      // to give that run's count alone.
      clipped = 0;
      run();
      return clipped.load();
    };
    std::vector<uint8_t> expected;
    auto whole = open(48000, layout.channels, layout.bits, layout.mask);
    const uint64_t expectedClipped = clippedBy([&] { expected = play(*whole, data, {1500}); });
    clippedSomewhere = clippedSomewhere || expectedClipped > 0;
    auto single = open(48000, layout.channels, layout.bits, layout.mask);
    EXPECT_EQ(clippedBy([&] { EXPECT_EQ(play(*single, data, {1}), expected); }), expectedClipped);
    // The sizes lie around the 500-frame block: 499 stays below it, 501 splits into 500 and 1. In
    // the three-channel layouts, 7 frames are 21 samples, so half a dither pair must carry over
    // into the next write.
    auto odd = open(48000, layout.channels, layout.bits, layout.mask);
    EXPECT_EQ(clippedBy([&] { EXPECT_EQ(play(*odd, data, {7, 499, 1, 501, 13}), expected); }),
              expectedClipped);
    auto inPlace = open(48000, layout.channels, layout.bits, layout.mask);
    EXPECT_EQ(play(*inPlace, data, {7, 499, 1, 501, 13}, true), expected);
    // Every kernel set this processor runs, byte for byte.
    for (const DspKernels* kernels : availableDspKernels()) {
      auto other = open(48000, layout.channels, layout.bits, layout.mask);
      other->useKernels(*kernels);
      EXPECT_EQ(clippedBy([&] {
                  EXPECT_EQ(play(*other, data, {7, 499, 1, 501, 13}), expected)
                      << simdLevelName(kernels->level);
                }),
                expectedClipped)
          << simdLevelName(kernels->level);
    }
  }
  // Without a layout that clips, the count comparisons above would hold trivially as zero against
  // zero.
  EXPECT_TRUE(clippedSomewhere);
}

TEST_F(StreamContextTest, EqualizerHistorySurvivesOffAndOn) {
  settings.eqEnabled = 1;
  settings.eqBands[0] = 12;
  settings.eqBands[5] = -7;
  auto context = open(48000, 2, 16, 0);
  const std::vector<uint8_t> data = pack(noise(480 * 2, 20000, 7), 16);
  play(*context, data, {480});
  // A copy, since later writes change the filter inside the context. The check after it makes sure
  // the filter has run, or comparing its history would prove nothing.
  const BandFilter kept = context->equalizer()->filter(1, 5);
  EXPECT_NE(kept.y1, 0.0f);
  settings.eqEnabled = 0;
  play(*context, data, {480});
  EXPECT_EQ(std::memcmp(&context->equalizer()->filter(1, 5), &kept, sizeof kept), 0);
  settings.eqEnabled = 1;
  play(*context, data, {480});
  // Switched on again, the filter must resume from the kept history and move on.
  EXPECT_NE(context->equalizer()->filter(1, 5).y1, kept.y1);
}

TEST_F(StreamContextTest, BandChangeTakesEffectAtTheNextWrite) {
  settings.eqEnabled = 1;
  auto context = open(48000, 2, 16, 0);
  const std::vector<uint8_t> data = pack(noise(480 * 2, 20000, 8), 16);
  play(*context, data, {480});
  settings.eqBands[3] = 9;
  // Tells the stream that eqBands changed. The next process call takes the new level into the
  // filters of both sides and clears the flag.
  context->eqDirty = 1;
  play(*context, data, {480});
  EXPECT_EQ(context->eqDirty.load(), 0u);
  EXPECT_EQ(context->equalizer()->filter(0, 3).level, 9.0f);
  EXPECT_EQ(context->equalizer()->filter(1, 3).level, 9.0f);
}

TEST_F(StreamContextTest, VolumeGainsScaleEachSide) {
  volume.left = 0.5f;
  volume.right = 0.25f;
  auto context = open(48000, 2, 16, 0);
  std::vector<int32_t> in(480 * 2);
  // 16000 becomes 8000 and 4000. The gains shrink the dither as well, from 2 steps to 1 and 0.5,
  // so a tolerance of 1 covers it together with the truncation.
  for (size_t i = 0; i < in.size(); ++i) in[i] = 16000;
  // The vector returned by play lives until the end of this statement, long enough for unpack to
  // copy from its data.
  const std::vector<int32_t> out = unpack(play(*context, pack(in, 16), {480}).data(), in.size(), 16);
  for (size_t f = 0; f < 480; ++f) {
    ASSERT_NEAR(out[2 * f], 8000, 1);
    ASSERT_NEAR(out[2 * f + 1], 4000, 1);
  }
}

// A buffer with room for fewer frames than the input holds gets whole frames only, the same
// ones a write of just those frames gives.
TEST_F(StreamContextTest, OnlyWholeFramesWithRoomAreWritten) {
  const std::vector<uint8_t> data = pack(noise(100 * 8, 8000, 13), 16);
  auto reference = open(48000, 8, 16, 0x63F);
  const std::vector<uint8_t> first40 = play(*reference, {data.begin(), data.begin() + 40 * 16}, {40});
  auto context = open(48000, 8, 16, 0x63F);
  // Room for 40 device frames and three bytes over, too few for another; those three must keep
  // their filler.
  std::vector<uint8_t> out(40 * 4 + 3, 0xEE);
  EXPECT_EQ(context->process(bytesOf(data), bytesOf(out)), 40u * 4);
  EXPECT_TRUE(std::equal(first40.begin(), first40.end(), out.begin()));
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 3, out.end()), std::vector<uint8_t>(3, 0xEE));

  StreamContext unformatted(host, PathGains{}, 1);
  EXPECT_EQ(unformatted.process(bytesOf(data), bytesOf(out)), 0u);
  // An eight-channel 16-bit frame has 16 bytes, so 15 bytes hold no whole frame.
  EXPECT_EQ(context->process(bytesOf(data, 0, 15), bytesOf(out)), 0u);  // less than a frame
}

TEST_F(StreamContextTest, FormatsTheFrameDoesNotConvertPassThrough) {
  struct Row {
    const char* name;
    WaveFormat format;
    uint32_t deviceFrameBytes;
  };
  WaveFormat wide = makePcmFormat(48000, 8, 32, 0x63F);
  WaveFormat mono = makePcmFormat(48000, 1, 16, 0);
  WaveFormat nine = makePcmFormat(48000, 9, 16, 0x7FF);
  // Three separate reasons to pass through: a sample width that is not converted, a device frame
  // too small for a stereo pair, and more channels than kMaxChannels.
  for (const Row& row : {Row{"32-bit", wide, 8}, Row{"mono device", mono, 2},
                         Row{"nine channels", nine, 4}}) {
    SCOPED_TRACE(row.name);
    auto context = std::make_unique<StreamContext>(host, PathGains{}, 1);
    context->setFormat(row.format, row.deviceFrameBytes);
    std::vector<uint8_t> data(row.format.nBlockAlign * 10u);
    // A step of 7 repeats only after 256 bytes, so a copy from a shifted position would not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    const std::vector<uint8_t> original = data;
    // Sizes are counted in device frames even though nothing is converted: in the 32-bit row, ten
    // client frames of 32 bytes yield the first 80 bytes. In place this copies bytes onto
    // themselves, which leaves the buffer as it was.
    EXPECT_EQ(context->process(bytesOf(data), bytesOf(data)), 10 * row.deviceFrameBytes);
    EXPECT_EQ(data, original);
    // Into a buffer of its own the bytes arrive as they are.
    std::vector<uint8_t> out(10 * row.deviceFrameBytes, 0xEE);
    EXPECT_EQ(context->process(bytesOf(data), bytesOf(out)), 10 * row.deviceFrameBytes);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), original.begin()));
  }
}

TEST_F(StreamContextTest, SameFormatAgainChangesNothing) {
  auto context = open(48000, 2, 16, 0);
  // auto makes a copy here; a reference would follow a redrawn table and the comparison could
  // never fail.
  const auto dither = context->dither();
  context->setFormat(makePcmFormat(48000, 2, 16, 0), 4);
  EXPECT_EQ(context->dither(), dither);
  context->setFormat(makePcmFormat(44100, 2, 16, 0), 4);
  EXPECT_EQ(context->crossfade().length, 22050u);
  // The step is per sample and a frame has two: 22050 frames are 44100 steps of 0.5 / 22050, which
  // add up to 1.
  EXPECT_FLOAT_EQ(context->crossfade().step, 0.5f / 22050);
}

TEST_F(StreamContextTest, ChannelMapAndLfe) {
  auto context = open(48000, 6, 16, 0x60F);
  const StreamContext::ChannelMap& map = context->channelMap();
  // Channels take the set mask bits from the lowest up, so the fifth channel of 0x60F is 0x200.
  // The LFE bit 0x8 comes fourth, at index 3, and is left out of the virtualizer's five channels.
  EXPECT_EQ(map.bits, (std::array<uint32_t, 8>{0x1, 0x2, 0x4, 0x8, 0x200, 0x400, 0, 0}));
  EXPECT_EQ(map.lfeIndex, 3);
  EXPECT_EQ(map.virtualizerChannels, 5u);
  EXPECT_EQ(map.channels, 6u);
  auto plain = open(48000, 2, 16, 0);
  EXPECT_EQ(plain->channelMap().mask, 0x3u);
  EXPECT_EQ(plain->channelMap().lfeIndex, -1);
}

// With Dolby on, the decoder takes the layouts it decodes and leaves the others to the
// virtualizer alone.
TEST_F(StreamContextTest, DecoderPathTakesOnlyItsLayouts) {
  settings.dolbyState = 1;
  struct Row {
    uint16_t channels;
    uint32_t mask;
    int32_t mode;
    bool decoded;
  };
  // The eight-channel row has a decoder that is ready yet must leave the output alone, while mode
  // 3 keeps the decoder from being ready at all.
  const Row rows[] = {{2, 0, 1, true}, {8, 0x63F, 1, false}, {2, 0, 3, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.channels << " channels, mode " << row.mode);
    const std::vector<uint8_t> data = pack(noise(1000 * row.channels, 12000, 11), 16);
    settings.pl2State = 0;
    auto plain = open(48000, row.channels, 16, row.mask);
    const std::vector<uint8_t> virtualized = play(*plain, data, {480});
    settings.pl2State = 1;
    settings.pl2Settings[0] = row.mode;
    auto context = open(48000, row.channels, 16, row.mask);
    EXPECT_EQ(context->decoderPath().ready(), row.mode != 3);
    EXPECT_EQ(play(*context, data, {480}) != virtualized, row.decoded);
  }
  // A settings change reconfigures the decoder at the next block.
  settings.pl2Settings[0] = 3;
  // Opened with mode 3 and pl2State still 1 from the loop, so the decoder starts out not ready and
  // the change below has something to turn on.
  auto context = open(48000, 2, 16, 0);
  EXPECT_FALSE(context->decoderPath().ready());
  settings.pl2Settings[0] = 1;
  context->pl2Dirty = 1;
  play(*context, pack(noise(480 * 2, 12000, 12), 16), {480});
  EXPECT_TRUE(context->decoderPath().ready());
  EXPECT_EQ(context->pl2Dirty.load(), 0u);
}

TEST_F(StreamContextTest, DetectionFeedsTheActivityWorker) {
  class CountingSink final : public EventSink {
   public:
    void raiseEvent(uint32_t, const void* payload, uint32_t, Originator) override {
      std::memcpy(&last, payload, sizeof last);
      ++count;
    }
    uint32_t last = 0;
    int count = 0;
  } sink;
  StreamLists streams;
  ChannelActivity activity(settings, streams, sink, clock);
  // Must come before open, because the context keeps its own copy of host.
  host.activity = &activity;
  auto context = open(48000, 6, 16, 0x3F);
  streams.active.add(context.get());
  std::vector<int32_t> in(480 * 6, 0);
  // Only channel 2 carries a signal, the third bit of mask 0x3F, hence the expected mask 0x4.
  for (size_t f = 0; f < 480; ++f) in[f * 6 + 2] = (f % 2) ? 900 : -900;
  play(*context, pack(in, 16), {480});
  play(*context, pack(in, 16), {480});
  EXPECT_EQ(context->detectedMask.load(), 0x4u);
  EXPECT_EQ(activity.pendingRecompute(), 1u);  // the same mask twice asks once
  activity.recompute();
  EXPECT_EQ(sink.count, 1);
  EXPECT_EQ(sink.last, 0x4u);
  // Takes the stream off the list while it still exists; context was declared last and is
  // destroyed before streams.
  streams.active.remove(context.get());
}

TEST_F(StreamContextTest, ProcessingAllocatesNothing) {
  settings.eqEnabled = 1;
  settings.dolbyState = 1;
  settings.eqBands[4] = 5;
  auto context = open(48000, 8, 24, 0x63F);
  std::vector<uint8_t> data = pack(noise(1200 * 8, 100000, 10), 24);
  std::vector<uint8_t> out(1200 * 6);
  // Changed after open, so the stream sees a switch and fades. The fade lasts 24000 frames and is
  // still running during both calls below.
  settings.dolbyState = 0;  // a crossfade runs too
  context->eqDirty = 1;
  // Starts once the stream and the buffers exist, as setting those up may allocate. The results
  // are stored first and checked later to keep the test framework's own allocations out of the
  // count.
  testing::AllocationScope scope;
  context->beginWrite();
  const uint32_t written = context->process(bytesOf(data), bytesOf(out));
  const uint32_t inPlace = context->process(bytesOf(data), bytesOf(data));
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(written, 1200u * 6);
  EXPECT_EQ(inPlace, 1200u * 6);
}

}  // namespace
}  // namespace quillon
