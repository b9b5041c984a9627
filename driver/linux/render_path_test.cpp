#include "driver/linux/test_support.h"
#include "driver/linux/render_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "driver/core/test_read.h"
#include "driver/dsp/channel_activity.h"
#include "protocol/daemon_requests.h"
#include "testing/alloc_counter.h"

namespace quillon {
namespace {

using testing::FixedClock;
using testing::NullStore;

struct Fixture {
  FixedClock clock;
  NullStore store;
  HeadsetDevice device{{"h", "h", "", "quillon_sonavex.h", 0, 0, ""}, clock, store};
};

std::vector<uint8_t> tone16(uint32_t frames, uint32_t channels) {
  std::vector<uint8_t> bytes(frames * channels * 2);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      const int16_t v = static_cast<int16_t>(((f * 37 + c * 1001) % 2000) - 1000);
      std::memcpy(&bytes[(f * channels + c) * 2], &v, 2);
    }
  }
  return bytes;
}

// What the host gets back must not depend on how the stream is cut into buffers, nor on
// the piece size the path uses for buffers larger than its scratch memory.
TEST(RenderPath, OutputIsIndependentOfBufferSplits) {
  const std::vector<uint8_t> input = tone16(4800, 8);
  auto render = [&](uint32_t maxFrames, std::vector<uint32_t> splits) {
    Fixture f;
    f.device.core.settings.eqBands[3] = 6;
    RenderPath path(f.device, nullptr, f.clock, maxFrames);
    path.context().seedDither(7);
    path.setFormat(48000, 8, 0x63F, 16);
    std::vector<uint8_t> out(4800 * 4);
    uint32_t inAt = 0, outAt = 0, i = 0;
    while (inAt < input.size()) {
      const uint32_t frames = splits[i++ % splits.size()];
      const uint32_t bytes = std::min<uint32_t>(frames * 16, input.size() - inAt);
      outAt += path.process(input.data() + inAt, bytes, out.data() + outAt, out.size() - outAt);
      inAt += bytes;
    }
    EXPECT_EQ(outAt, out.size());
    return out;
  };
  const std::vector<uint8_t> whole = render(8192, {4800});
  EXPECT_EQ(render(8192, {480}), whole);
  EXPECT_EQ(render(8192, {1, 333, 1024}), whole);
  EXPECT_EQ(render(100, {4800}), whole);
}

// The host says when the path runs: only then does the activity worker look for what the
// audio thread detected, and the host's listener hears of each change of state once.
TEST(RenderPath, RunningStateReachesTheActivityWorker) {
  Fixture f;
  HeadsetCore& core = f.device.core;
  ChannelActivity activity(core.settings, core.streams, core.events, f.clock);
  activity.startWorker();
  int changes = 0;
  {
    RenderPath path(f.device, &activity, f.clock);
    path.onRunningChanged([&] { ++changes; });
    path.setFormat(48000, 2, 0x3, 16);
    std::vector<uint8_t> in = tone16(480, 2), out(480 * 4);
    path.setRunning(true);
    path.setRunning(true);
    EXPECT_TRUE(path.running());
    EXPECT_EQ(changes, 1);
    path.process(in.data(), static_cast<uint32_t>(in.size()), out.data(), out.size());
    for (int i = 0; i < 500 && core.settings.activeChannelMask.load() != 0x3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(core.settings.activeChannelMask.load(), 0x3u);
    path.setRunning(false);
    EXPECT_FALSE(path.running());
    EXPECT_EQ(changes, 2);
    path.setRunning(true);
  }
  EXPECT_EQ(changes, 4) << "a path destroyed while running stops first";
  activity.stopWorker();
}

TEST(RenderPath, ProcessingAllocatesNothingAndHonoursTheOutputCapacity) {
  Fixture f;
  RenderPath path(f.device, nullptr, f.clock, 1024);
  EXPECT_EQ(f.device.core.streams.active.size(), 1u);
  path.setFormat(48000, 6, 0x3F, 24);
  EXPECT_EQ(path.clientFrameBytes(), 18u);
  EXPECT_EQ(path.deviceFrameBytes(), 6u);
  std::vector<uint8_t> in(2048 * 18, 0x11), out(2048 * 6);
  uint32_t full, capped, partial;
  {
    testing::AllocationScope scope;
    full = path.process(in.data(), static_cast<uint32_t>(in.size()), out.data(), out.size());
    capped = path.process(in.data(), static_cast<uint32_t>(in.size()), out.data(), 600);
    partial = path.process(in.data(), 17, out.data(), out.size());  // less than a frame
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_EQ(full, 2048u * 6);
  EXPECT_EQ(capped, 600u);
  EXPECT_EQ(partial, 0u);
}

// Samples the conversion clamps after the equalizer and the volume are counted, and the
// once-a-second look raises one clipping event for every handle while it happens.
TEST(RenderPath, ClippingAfterEqualizerAndVolumeRaisesTheEvent) {
  struct Row {
    const char* name;
    int32_t amplitude;    // of the white noise, in 16-bit steps
    int32_t bandLevel;    // on every band
    int32_t volumeDb;     // software volume on both sides
    bool clips;
  };
  const std::vector<Row> rows = {
      {"full-scale noise, +12 on every band", 32767, 12, 0, true},
      {"full-scale noise, +12 on every band, -6 dB", 32767, 12, -6, true},
      {"half-scale noise, flat", 16384, 0, 0, false},
      {"full-scale noise, flat, -6 dB", 32767, 0, -6, false},
      {"quarter-scale noise, +12 on every band, -6 dB", 8192, 12, -6, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.device.core.settings.eqEnabled = 1;
    for (auto& band : f.device.core.settings.eqBands) band = row.bandLevel;
    f.device.core.setVolumeLevels(row.volumeDb * 65536, row.volumeDb * 65536);
    RenderPath path(f.device, nullptr, f.clock);
    path.setFormat(48000, 2, 0x3, 16);
    int owner = 0;
    ASSERT_EQ(f.device.core.events.createHandle(&owner), STATUS_SUCCESS);
    testing::TestRead read(&owner, 1024);
    ASSERT_EQ(f.device.core.events.read(read), STATUS_PENDING);

    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> noise(-row.amplitude, row.amplitude);
    std::vector<uint8_t> in(48000 * 4), out(48000 * 4);
    for (size_t i = 0; i < in.size(); i += 2) {
      const int16_t v = static_cast<int16_t>(noise(rng));
      std::memcpy(&in[i], &v, 2);
    }
    path.process(in.data(), static_cast<uint32_t>(in.size()), out.data(), out.size());
    f.device.clipping.tick();
    const ClippingReport report = f.device.clipping.report();
    EXPECT_EQ(report.totalSamples > 0, row.clips);
    EXPECT_EQ(report.lastSecondSamples, report.totalSamples);
    ASSERT_EQ(read.completions.load(), row.clips ? 1 : 0);
    if (!row.clips) {
      read.cancel(f.device.core.events);
      continue;
    }
    const auto records = read.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, kSonavexdClippingEvent);
    ClippingReport sent;
    ASSERT_EQ(records[0].size, sizeof sent);
    std::memcpy(&sent, records[0].payload.data(), sizeof sent);
    EXPECT_EQ(sent.totalSamples, report.totalSamples);

    // A quiet second raises nothing and reports no clipping now.
    testing::TestRead next(&owner, 1024);
    ASSERT_EQ(f.device.core.events.read(next), STATUS_PENDING);
    f.device.clipping.tick();
    EXPECT_EQ(next.completions.load(), 0);
    EXPECT_EQ(f.device.clipping.report().lastSecondSamples, 0u);
    EXPECT_EQ(f.device.clipping.report().totalSamples, report.totalSamples);
    next.cancel(f.device.core.events);
  }
}

// The speaker test through the whole chain with the virtualizer on, in pieces larger than
// the path's scratch memory: front left is louder in the left ear; back right reaches the
// left ear later and quieter than the right one. The test ends by itself.
TEST(RenderPath, SpeakerTestPlacesEachBurst) {
  Fixture f;
  f.device.core.settings.dolbyState = 1;
  RenderPath path(f.device, nullptr, f.clock, 1024);
  path.setFormat(48000, 8, 0x63F, 16);
  const uint32_t positions[] = {0x1, 0x20};
  f.device.speakerTest.start(positions);
  const uint32_t slot = 48 * (SpeakerTest::kBurstMs + SpeakerTest::kGapMs);
  const uint32_t frames = 2 * slot + 4800;
  const std::vector<uint8_t> silence(size_t(frames) * 16, 0);
  std::vector<uint8_t> out(size_t(frames) * 4);
  {
    testing::AllocationScope scope;
    for (uint32_t done = 0; done < frames; done += 2048) {
      const uint32_t n = std::min(2048u, frames - done);
      EXPECT_EQ(path.process(silence.data() + size_t(done) * 16, n * 16,
                             out.data() + size_t(done) * 4, n * 4),
                n * 4);
    }
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_FALSE(f.device.speakerTest.active());
  auto sample = [&](uint32_t frame, int ear) {
    int16_t v;
    std::memcpy(&v, &out[size_t(frame) * 4 + 2 * ear], 2);
    return double(v);
  };
  auto energy = [&](int ear, uint32_t from, uint32_t to) {
    double sum = 0;
    for (uint32_t i = from; i < to; ++i) sum += sample(i, ear) * sample(i, ear);
    return sum;
  };
  // The lag (frames) of the left ear behind the right at the peak of their cross-correlation.
  auto lagOfLeft = [&](uint32_t from, uint32_t to) {
    int best = 0;
    double bestSum = -1;
    for (int lag = -48; lag <= 48; ++lag) {
      double sum = 0;
      for (uint32_t i = from + 48; i < to - 48; ++i) sum += sample(i + lag, 0) * sample(i, 1);
      if (sum > bestSum) {
        bestSum = sum;
        best = lag;
      }
    }
    return best;
  };
  const uint32_t burst = 48 * SpeakerTest::kBurstMs;
  const double flDb = 10 * std::log10(energy(0, 0, burst) / energy(1, 0, burst));
  const double brDb = 10 * std::log10(energy(0, slot, slot + burst) / energy(1, slot, slot + burst));
  const int brLag = lagOfLeft(slot, slot + burst);
  std::printf("front left: left ear %+.1f dB over the right; back right: left ear %+.1f dB, "
              "%d frames behind the right\n", flDb, brDb, brLag);
  EXPECT_GT(flDb, 3.0);
  EXPECT_LT(brDb, -3.0);
  EXPECT_GT(brLag, 0);
  EXPECT_GT(energy(1, slot, slot + burst), 1e3 * double(burst));  // heard at all
  EXPECT_LT(energy(0, frames - 2400, frames), 1e-3 * energy(0, 0, burst));  // and then over
}

TEST(RenderPath, WithoutAFormatNothingComesOut) {
  Fixture f;
  {
    RenderPath path(f.device, nullptr, f.clock);
    std::vector<uint8_t> in(1600), out(1600);
    EXPECT_EQ(path.process(in.data(), 1600, out.data(), 1600), 0u);
  }
  EXPECT_EQ(f.device.core.streams.active.size(), 0u);
}

}  // namespace
}  // namespace quillon
