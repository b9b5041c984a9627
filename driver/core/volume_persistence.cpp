/*
 * Keeps each channel's level and linear gain in step, whether the value comes from a hardware row,
 * the store or a caller. applyInitialVolume sets the starting pair, and loadVolumeLevels must run
 * after it to let saved levels win. Later sets pass through storeVolumeLevel and are then saved
 * together.
 */
#include "driver/core/volume_persistence.h"

#include <algorithm>
#include <cstring>

#include "driver/core/volume_law.h"

namespace quillon {

void applyInitialVolume(VolumeState& volume, const HardwareIdRow& row, KeyValueStore& store) {
  float gain = 1.0f;
  if (row.volumeNode >= 0) {
    gain = row.initialVolume;
    std::vector<uint8_t> data;
    // The size limit keeps the copy inside the four bytes of percent.
    if (store.readValue(kInitialVolumeLevelValue, data) && data.size() <= 4) {
      uint32_t percent = 0;
      // Bytes that are not stored stay 0, so the single byte 50 reads as 50 percent on a
      // little-endian machine and empty data reads as 0.
      if (!data.empty()) std::memcpy(&percent, data.data(), data.size());
      if (percent <= 100) gain = static_cast<float>(percent / 100.0);
    }
  }
  // Percent is a linear gain, not a share of the dB range: 50 gives gain 0.5 and level -655360
  // (-10 dB).
  const int32_t level = volumeLevelFromGain(gain);
  for (int ch = 0; ch < 2; ++ch) {
    volume.levels[ch].store(level);
    volume.gain(ch).store(gain);
  }
}

void loadVolumeLevels(VolumeState& volume, KeyValueStore& store) {
  std::vector<uint8_t> data;
  if (!store.readValue(kVolumeLevelsValue, data) || data.size() > 8) return;
  // Starting from the current levels lets short data replace just a part: four bytes change the
  // left level and keep the right.
  int32_t levels[2] = {volume.levels[0].load(), volume.levels[1].load()};
  if (!data.empty()) std::memcpy(levels, data.data(), data.size());
  for (int ch = 0; ch < 2; ++ch) {
    volume.levels[ch].store(levels[ch]);
    volume.gain(ch).store(volumeGainFromLevel(levels[ch]));
  }
}

void saveVolumeLevels(const VolumeState& volume, KeyValueStore& store) {
  const int32_t levels[2] = {volume.levels[0].load(), volume.levels[1].load()};
  uint8_t bytes[8];
  std::memcpy(bytes, levels, sizeof bytes);
  store.writeBinary(kVolumeLevelsValue, bytes);
}

void storeVolumeLevel(VolumeState& volume, uint32_t channel, int32_t level) {
  if (channel > 1) return;
  level = std::clamp(level, kVolumeLevelMin, kVolumeLevelMax);
  volume.levels[channel].store(level);
  volume.gain(channel).store(volumeGainFromLevel(level));
}

void setVolumeLevel(VolumeState& volume, uint32_t channel, int32_t level, KeyValueStore& store) {
  // Repeats the check in storeVolumeLevel so that an ignored channel causes no write to the store
  // either.
  if (channel > 1) return;
  storeVolumeLevel(volume, channel, level);
  saveVolumeLevels(volume, store);
}

}  // namespace quillon
