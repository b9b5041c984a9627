// The speaker test: a short noise burst at one speaker position after another, added to the
// client's frames in front of the processing frame, so the virtualizer places it like any
// sound of that position, mixed with what plays. The burst is drawn once at creation; a test
// starts with a command published through a sequence lock of atomics, so the audio thread
// neither allocates nor locks for it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon {

class SpeakerTest {
 public:
  static constexpr uint32_t kMaxPositions = 8;
  static constexpr uint32_t kBurstMs = 300;  // noise, faded in and out over kFadeMs
  static constexpr uint32_t kFadeMs = 10;
  static constexpr uint32_t kGapMs = 200;    // silence after each burst
  static constexpr uint32_t kWaitMs = 500;   // longest wait for a position's channel
  static constexpr uint32_t kMaxRate = 192000;
  static constexpr float kPeak = 0.25f;  // -12 dBFS

  SpeakerTest();  // draws the burst (allocates)
  SpeakerTest(const SpeakerTest&) = delete;
  SpeakerTest& operator=(const SpeakerTest&) = delete;

  // How long a test of count positions plays, in milliseconds.
  static constexpr uint32_t durationMs(uint32_t count) { return count * (kBurstMs + kGapMs); }

  // Control thread (one at a time): plays a burst at each position (a speaker-position bit),
  // in this order, replacing a test under way. At most kMaxPositions are taken; none stops
  // the test.
  void start(std::span<const uint32_t> positions);

  // Audio thread: true while a test is due or under way.
  bool active() const noexcept {
    return playing_ || generation_.load(std::memory_order_acquire) != seen_;
  }

  // Audio thread: adds the test's next `frames` frames to interleaved 16- or 24-bit PCM
  // (frameBytes apart; `channels` channels whose speaker bits are channelBits) at `rate`.
  // A position that no channel carries is waited for up to kWaitMs (the chain may be
  // widening to it), then skipped. Never allocates, locks or blocks.
  void mix(uint8_t* data, uint32_t frames, uint32_t frameBytes, uint32_t channels,
           uint32_t bits, const uint32_t* channelBits, uint32_t rate) noexcept;

 private:
  // Takes a newly published command, if one is complete.
  void takeCommand() noexcept;
  void nextPosition() noexcept;

  std::vector<float> burst_;  // kMaxRate * kBurstMs / 1000 values of noise

  // The command, as a sequence lock: the generation is odd while it is written.
  std::array<std::atomic<uint32_t>, kMaxPositions> positions_{};
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> generation_{0};

  // Audio thread only.
  uint32_t seen_ = 0;
  bool playing_ = false;
  std::array<uint32_t, kMaxPositions> playingPositions_{};
  uint32_t playingCount_ = 0;
  uint32_t index_ = 0;   // position being played
  uint32_t frame_ = 0;   // frames of its slot played
  uint32_t waited_ = 0;  // frames waited for its channel
};

}  // namespace quillon
