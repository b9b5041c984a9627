#include "driver/linux/test_support.h"
#include "driver/linux/render_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/alloc_counter.h"

namespace quillon {
namespace {

using testing::FixedClock;
using testing::NullStore;

struct Fixture {
  FixedClock clock;
  NullStore store;
  HeadsetDevice device{{"h", "h", "", "quillon_sonavex.h", 0, 0}, clock, store};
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
