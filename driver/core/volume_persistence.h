// The software volume's persisted state: initial volume at add, stored levels at start, save
// after every accepted volume set. Storage is a key-value seam (the registry model on the
// simulated platform, a small file on Linux) holding "VolumeLevels" and "InitialVolumeLevel".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "driver/core/hardware_ids.h"
#include "driver/core/volume_law.h"

namespace quillon {

// The "Settings" values of one headset.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  // The value's data; false when it is missing or cannot be read.
  virtual bool readValue(std::string_view name, std::vector<uint8_t>& data) = 0;
  // Stores a binary value; false when it cannot be written.
  virtual bool writeBinary(std::string_view name, std::span<const uint8_t> data) = 0;
};

constexpr std::string_view kVolumeLevelsValue = "VolumeLevels";
constexpr std::string_view kInitialVolumeLevelValue = "InitialVolumeLevel";

// Levels in 1/65536 dB and the output gains the audio path multiplies by (left, right). The
// audio path reads each gain whole at every block; the control side writes them.
struct VolumeState {
  std::array<std::atomic<int32_t>, 2> levels{};
  OutputGains gains;  // what the processing frame reads

  std::atomic<float>& gain(uint32_t channel) { return channel == 0 ? gains.left : gains.right; }
  const std::atomic<float>& gain(uint32_t channel) const {
    return channel == 0 ? gains.left : gains.right;
  }
};

// At add: 1.0, or for a row with a volume node its initial volume, replaced by an
// "InitialVolumeLevel" of at most 4 bytes holding 0..100 percent. Sets both levels and gains.
void applyInitialVolume(VolumeState& volume, const HardwareIdRow& row, KeyValueStore& store);

// At start: up to 8 bytes of "VolumeLevels" replace the levels (longer data is refused),
// then both gains follow the levels. A missing value changes nothing.
void loadVolumeLevels(VolumeState& volume, KeyValueStore& store);

// After a volume set: writes both levels as 8 little-endian bytes; a failure is ignored.
void saveVolumeLevels(const VolumeState& volume, KeyValueStore& store);

// Stores one channel's level (0 left, 1 right; others are ignored), clamped to -96..0 dB, and
// the gain the law gives it. Nothing is saved.
void storeVolumeLevel(VolumeState& volume, uint32_t channel, int32_t level);

// A client's volume set on one channel: storeVolumeLevel, then both levels are saved.
void setVolumeLevel(VolumeState& volume, uint32_t channel, int32_t level, KeyValueStore& store);

}  // namespace quillon
