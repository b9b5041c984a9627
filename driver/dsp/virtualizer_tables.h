// Per-rate coefficient records of the headphone virtualizer. The values are produced by
// virtualizer_tables_gen.py (see virtualizer_tables.cpp for how).
#pragma once

#include <cstdint>

namespace quillon::virtualizer {

inline constexpr int kLineCount = 4;
inline constexpr int kEarFilterCount = 7;
inline constexpr int kMaxLineWeights = 4;
inline constexpr int kMaxEarTaps = 42;
inline constexpr int kRateTableCount = 5;
inline constexpr uint32_t kMaxMemoryLength = 7155;

// One reverberation line: its delay in frames and the weights of the values from that
// delay on (their sum is the line's loop gain).
struct LineTable {
  uint32_t delay;
  uint32_t weightCount;
  float weights[kMaxLineWeights];
};

// Ear filters in this order: centre, front sum, front difference, side sum, side
// difference, surround sum, surround difference.
struct RateTable {
  uint32_t sampleRate;
  uint32_t rateCode;
  uint32_t memoryLength;
  LineTable lines[kLineCount];
  float highPass[5];  // c0..c4, halved: y = 2 * (c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2)
  uint32_t earTapCount[kEarFilterCount];
  float earTaps[kEarFilterCount][kMaxEarTaps];
  // Per ear (left, right): three-tap filters on the centre, front, side and surround
  // inputs, taps for the current value and the two before it.
  float threeTap[2][4][3];
};

extern const RateTable kRateTables[kRateTableCount];

}  // namespace quillon::virtualizer
