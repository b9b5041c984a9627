#include "driver/linux/speaker_test.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "testing/alloc_counter.h"

namespace quillon {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBurst = kRate * SpeakerTest::kBurstMs / 1000;
constexpr uint32_t kSlot = kRate * (SpeakerTest::kBurstMs + SpeakerTest::kGapMs) / 1000;
constexpr std::array<uint32_t, 8> k71 = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x200, 0x400};

// Interleaved 16-bit frames of `channels` channels, every value `fill`.
struct Pcm16 {
  Pcm16(uint32_t frames, uint32_t channels, int16_t fill = 0)
      : channels(channels), values(size_t(frames) * channels, fill) {}
  uint32_t frames() const { return uint32_t(values.size() / channels); }
  int16_t at(uint32_t frame, uint32_t channel) const { return values[size_t(frame) * channels + channel]; }
  // Frames [from, to) of the channel that differ from `fill`.
  uint32_t changed(uint32_t channel, uint32_t from, uint32_t to, int16_t fill = 0) const {
    uint32_t n = 0;
    for (uint32_t f = from; f < to; ++f) n += at(f, channel) != fill;
    return n;
  }
  uint32_t channels;
  std::vector<int16_t> values;
};

void mixInPieces(SpeakerTest& test, Pcm16& pcm, const uint32_t* bits, uint32_t piece = 480,
                 uint32_t from = 0) {
  for (uint32_t f = from; f < pcm.frames(); f += piece) {
    const uint32_t n = std::min(piece, pcm.frames() - f);
    test.mix(reinterpret_cast<uint8_t*>(&pcm.values[size_t(f) * pcm.channels]), n,
             pcm.channels * 2, pcm.channels, 16, bits, kRate);
  }
}

// One burst per position, in the order asked, each in its own slot and on its own channel;
// the fades start and end it near zero; then the test ends by itself.
TEST(SpeakerTest, PlaysEachPositionInTurnOnItsChannel) {
  SpeakerTest test;
  const uint32_t positions[] = {0x20, 0x1, 0x400};
  test.start(positions);
  Pcm16 pcm(3 * kSlot + kRate, 8);
  {
    testing::AllocationScope scope;
    mixInPieces(test, pcm, k71.data(), 333);
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_FALSE(test.active());
  const struct {
    uint32_t channel, slot;
  } expected[] = {{5, 0}, {0, 1}, {7, 2}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.channel);
    const uint32_t start = e.slot * kSlot;
    // Nearly every frame of the burst carries noise; none of the gap does.
    EXPECT_GT(pcm.changed(e.channel, start, start + kBurst), kBurst * 9 / 10);
    EXPECT_EQ(pcm.changed(e.channel, start + kBurst, start + kSlot), 0u);
    EXPECT_LE(std::abs(pcm.at(start, e.channel)), 1);
    EXPECT_LT(std::abs(pcm.at(start + kBurst - 1, e.channel)), 200);
    for (uint32_t other = 0; other < 8; ++other) {
      if (other == e.channel) continue;
      EXPECT_EQ(pcm.changed(other, start, start + kSlot), 0u) << other;
    }
  }
  int peak = 0;
  for (int16_t v : pcm.values) peak = std::max(peak, std::abs(int(v)));
  EXPECT_LE(peak, int(SpeakerTest::kPeak * 32768) + 1);
  EXPECT_GT(peak, int(SpeakerTest::kPeak * 32768 * 0.9));
  EXPECT_EQ(pcm.changed(0, 3 * kSlot, pcm.frames()) + pcm.changed(5, 3 * kSlot, pcm.frames()), 0u);
}

// The burst is added to what plays, at 16 and 24 bits, and clamps at full scale.
TEST(SpeakerTest, AddsToWhatPlays) {
  const uint32_t bits2[] = {0x1, 0x2};
  const uint32_t fl[] = {0x1};
  for (const uint32_t width : {16u, 24u}) {
    SCOPED_TRACE(width);
    const uint32_t bytes = width / 8;
    const int32_t full = width == 16 ? 32767 : 8388607;
    auto render = [&](int32_t left, int32_t right) {
      SpeakerTest test;
      test.start(fl);
      std::vector<uint8_t> data(size_t(kBurst) * 2 * bytes);
      for (uint32_t i = 0; i < 2 * kBurst; ++i) {
        const int32_t v = i % 2 ? right : left;
        std::memcpy(&data[size_t(i) * bytes], &v, bytes);  // little-endian
      }
      test.mix(data.data(), kBurst, 2 * bytes, 2, width, bits2, kRate);
      std::vector<int32_t> out(2 * kBurst);
      for (uint32_t i = 0; i < 2 * kBurst; ++i) {
        int32_t v = 0;
        std::memcpy(&v, &data[size_t(i) * bytes], bytes);
        out[i] = (v << (32 - width)) >> (32 - width);
      }
      return out;
    };
    const std::vector<int32_t> alone = render(0, 0);
    const std::vector<int32_t> playing = render(-1000, 777);
    const std::vector<int32_t> loud = render(full - 10, 0);
    uint32_t clamped = 0;
    for (uint32_t f = 0; f < kBurst; ++f) {
      ASSERT_EQ(playing[2 * f], alone[2 * f] - 1000) << f;
      ASSERT_EQ(playing[2 * f + 1], 777) << f;
      ASSERT_LE(loud[2 * f], full);
      clamped += loud[2 * f] == full;
    }
    EXPECT_GT(clamped, kBurst / 3);
  }
}

// A new test replaces the one under way at once; an empty one stops it.
TEST(SpeakerTest, NewTestReplacesTheOneUnderWay) {
  SpeakerTest test;
  const uint32_t first[] = {0x1, 0x2};
  const uint32_t second[] = {0x4};
  Pcm16 pcm(2 * kSlot, 8);
  const uint32_t switchAt = 4800;
  test.start(first);
  test.mix(reinterpret_cast<uint8_t*>(pcm.values.data()), switchAt, 16, 8, 16, k71.data(), kRate);
  test.start(second);
  mixInPieces(test, pcm, k71.data(), 480, switchAt);
  EXPECT_GT(pcm.changed(0, 0, switchAt), switchAt * 9 / 10);
  EXPECT_EQ(pcm.changed(0, switchAt, pcm.frames()), 0u);
  EXPECT_EQ(pcm.changed(1, 0, pcm.frames()), 0u);
  // The new burst starts from its own beginning, faded in.
  EXPECT_LE(std::abs(pcm.at(switchAt, 2)), 1);
  EXPECT_GT(pcm.changed(2, switchAt, switchAt + kBurst), kBurst * 9 / 10);
  EXPECT_EQ(pcm.changed(2, switchAt + kBurst, pcm.frames()), 0u);
  EXPECT_FALSE(test.active());

  test.start(first);
  Pcm16 stopped(kSlot, 8);
  test.mix(reinterpret_cast<uint8_t*>(stopped.values.data()), 480, 16, 8, 16, k71.data(), kRate);
  test.start({});
  mixInPieces(test, stopped, k71.data(), 480, 480);
  EXPECT_EQ(stopped.changed(0, 480, kSlot), 0u);
  EXPECT_FALSE(test.active());
}

// A position the chain does not carry yet is waited for (the chain widens for the test);
// one that never comes is skipped after the wait.
TEST(SpeakerTest, WaitsForAPositionsChannelThenSkipsIt) {
  const uint32_t stereo[] = {0x1, 0x2};
  const uint32_t wait = kRate * SpeakerTest::kWaitMs / 1000;
  {
    SpeakerTest test;
    const uint32_t positions[] = {0x20, 0x2};
    test.start(positions);
    Pcm16 pcm(wait + kSlot, 2);
    mixInPieces(test, pcm, stereo, 480);
    EXPECT_EQ(pcm.changed(0, 0, pcm.frames()), 0u);
    EXPECT_EQ(pcm.changed(1, 0, wait), 0u);
    EXPECT_GT(pcm.changed(1, wait, wait + kBurst), kBurst * 9 / 10);
  }
  {
    SpeakerTest test;
    const uint32_t positions[] = {0x20};
    test.start(positions);
    Pcm16 narrow(4800, 2);
    mixInPieces(test, narrow, stereo, 480);
    Pcm16 wide(kSlot, 8);
    mixInPieces(test, wide, k71.data(), 480);
    EXPECT_EQ(narrow.changed(0, 0, 4800) + narrow.changed(1, 0, 4800), 0u);
    EXPECT_GT(wide.changed(5, 0, kBurst), kBurst * 9 / 10);
  }
}

// The control thread publishes tests while the audio thread mixes: the last one published
// plays whole (and under TSan, no field is shared without an atomic).
TEST(SpeakerTest, CommandsFromAnotherThreadArriveWhole) {
  SpeakerTest test;
  std::atomic<bool> done{false};
  std::thread control([&] {
    for (uint32_t i = 0; i < 2000; ++i) {
      const uint32_t positions[] = {k71[i % 8], k71[(i + 3) % 8], k71[(i + 5) % 8]};
      test.start(positions);
    }
    const uint32_t last[] = {0x400, 0x10};
    test.start(last);
    done.store(true);
  });
  // Per frame mixed, the channel that carried sound (-1: none).
  std::vector<int8_t> loud;
  auto mixPiece = [&] {
    Pcm16 piece(256, 8);
    test.mix(reinterpret_cast<uint8_t*>(piece.values.data()), 256, 16, 8, 16, k71.data(), kRate);
    for (uint32_t f = 0; f < 256; ++f) {
      int8_t channel = -1;
      for (uint32_t c = 0; c < 8; ++c) {
        if (piece.at(f, c) != 0) channel = static_cast<int8_t>(c);
      }
      loud.push_back(channel);
    }
  };
  while (!done.load()) mixPiece();
  control.join();
  while (test.active()) mixPiece();
  // The last sound is the end of the last test's second burst; its first lies a slot before.
  size_t end = loud.size();
  while (end > 0 && loud[end - 1] < 0) --end;
  ASSERT_GT(end, size_t(kSlot + kBurst / 2));
  EXPECT_EQ(loud[end - kBurst / 2], 4);
  EXPECT_EQ(loud[end - kSlot - kBurst / 2], 7);
}

}  // namespace
}  // namespace quillon
