// The software volume law: levels in 1/65536 dB become linear output gains.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

constexpr int32_t kVolumeLevelMin = -0x600000;  // -96 dB
constexpr int32_t kVolumeLevelMax = 0;

// gain = 2^(dB / 10), dB = level / 65536, evaluated in double precision.
float volumeGainFromLevel(int32_t level) noexcept;

// Inverse of the law for an initial gain: 10 * log2(gain) dB in 1/65536 dB, truncated
// toward zero; a gain of 0 (or less) gives the most negative level.
int32_t volumeLevelFromGain(double gain) noexcept;

// The two output gains (left, right) the processing frame multiplies by. The host owns them
// and stores them from its control thread; the audio path reads each whole at every block.
struct OutputGains {
  std::atomic<float> left{1.0f};
  std::atomic<float> right{1.0f};
  static_assert(std::atomic<float>::is_always_lock_free);
};

}  // namespace quillon
