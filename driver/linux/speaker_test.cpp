/*
 * Adds noise bursts to PCM frames, one speaker position after another. start publishes a list of
 * positions under a generation counter; mix first takes over a complete new list, then steps
 * through it. Its place is kept in index_, frame_ and waited_, so a slot can span many calls of
 * any length.
 */
#include "driver/linux/speaker_test.h"

#include <algorithm>
#include <random>

#include "driver/dsp/stream_format.h"

namespace quillon {

SpeakerTest::SpeakerTest() : burst_(size_t(kMaxRate) * kBurstMs / 1000) {
  std::mt19937 rng(0x5EED);
  std::uniform_real_distribution<float> noise(-kPeak, kPeak);
  for (float& v : burst_) v = noise(rng);
}

void SpeakerTest::start(std::span<const uint32_t> positions) {
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(positions.size(), kMaxPositions));
  // Each field is stored with release, so a reader that sees a new value also sees the odd
  // generation before it and reads the command again.
  const uint32_t g = generation_.load(std::memory_order_relaxed);
  generation_.store(g + 1, std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) positions_[i].store(positions[i], std::memory_order_release);
  count_.store(count, std::memory_order_release);
  generation_.store(g + 2, std::memory_order_release);
}

void SpeakerTest::takeCommand() noexcept {
  const uint32_t g = generation_.load(std::memory_order_acquire);
  // An odd generation means start is still writing. seen_ stays behind, so active() keeps
  // returning true and the next mix looks again.
  if (g == seen_ || (g & 1)) return;
  std::array<uint32_t, kMaxPositions> positions{};
  const uint32_t count = std::min(count_.load(std::memory_order_acquire), kMaxPositions);
  for (uint32_t i = 0; i < count; ++i) positions[i] = positions_[i].load(std::memory_order_acquire);
  // The copy went into locals, so dropping it leaves the test under way untouched.
  if (generation_.load(std::memory_order_relaxed) != g) return;  // rewritten meanwhile
  seen_ = g;
  playingPositions_ = positions;
  playingCount_ = count;
  playing_ = count > 0;
  index_ = 0;
  frame_ = 0;
  waited_ = 0;
}

void SpeakerTest::nextPosition() noexcept {
  frame_ = 0;
  waited_ = 0;
  if (++index_ >= playingCount_) playing_ = false;
}

void SpeakerTest::mix(uint8_t* data, uint32_t frames, uint32_t frameBytes, uint32_t channels,
                      uint32_t bits, const uint32_t* channelBits, uint32_t rate) noexcept {
  takeCommand();
  if (!playing_ || (bits != 16 && bits != 24) || rate == 0) return;
  // At 48000 Hz a burst is 14400 frames, a slot 24000 and a fade 480. The cap at burst_.size(),
  // 57600, keeps the noise index in range at rates above kMaxRate.
  const uint32_t burstFrames =
      std::min<uint32_t>(uint32_t(uint64_t(rate) * kBurstMs / 1000), uint32_t(burst_.size()));
  const uint32_t slotFrames = burstFrames + uint32_t(uint64_t(rate) * kGapMs / 1000);
  const uint32_t waitFrames = uint32_t(uint64_t(rate) * kWaitMs / 1000);
  const float fadeFrames = float(std::max<uint32_t>(rate * kFadeMs / 1000, 1));
  const uint32_t bytes = bits / 8;
  const float scale = bits == 16 ? 32768.0f : 8388608.0f;
  const int32_t hi = bits == 16 ? 32767 : 8388607;
  for (uint32_t f = 0; f < frames && playing_;) {
    int32_t channel = -1;
    for (uint32_t c = 0; c < channels; ++c) {
      if (channelBits[c] == playingPositions_[index_]) channel = static_cast<int32_t>(c);
    }
    if (channel < 0) {
      const uint32_t n = std::min(frames - f, waitFrames - waited_);
      waited_ += n;
      f += n;
      if (waited_ >= waitFrames) nextPosition();
      continue;
    }
    const uint32_t n = std::min(frames - f, slotFrames - frame_);
    // A piece that crosses the end of the burst is noisy only in its first part: at frame_ 14300
    // with n 333, 100 frames get noise.
    const uint32_t noisy = frame_ < burstFrames ? std::min(n, burstFrames - frame_) : 0;
    for (uint32_t i = 0; i < noisy; ++i) {
      const uint32_t at = frame_ + i;
      // With a 480-frame fade the gain is 0 at the first frame, 1 from frame 480, and 1/480 at the
      // last.
      const float envelope =
          std::min({1.0f, float(at) / fadeFrames, float(burstFrames - at) / fadeFrames});
      uint8_t* p = data + size_t(f + i) * frameBytes + size_t(channel) * bytes;
      int32_t v = readPcmSample(p, bytes);
      // Adding in 32 bits leaves room to clamp: at 16 bits 32757 + 8000 becomes 32767 instead of
      // wrapping to a negative sample.
      v = std::clamp(v + static_cast<int32_t>(burst_[at] * envelope * scale), -hi - 1, hi);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      if (bytes == 3) p[2] = static_cast<uint8_t>(v >> 16);
    }
    f += n;
    frame_ += n;
    if (frame_ >= slotFrames) nextPosition();
  }
}

}  // namespace quillon
