// The driver's per-headset settings record. The audio path reads it without a lock: every
// field is one 32-bit value read and written whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "protocol/control_protocol.h"

namespace quillon {

// Formats record filled from the device's data ranges; each field is written whole.
struct SupportedFormats {
  std::atomic<uint32_t> maxChannels{0};
  std::atomic<uint32_t> minSampleRate{0};
  std::atomic<uint32_t> maxSampleRate{0};
  std::atomic<uint32_t> minBitsPerSample{0};
  std::atomic<uint32_t> maxBitsPerSample{0};

  // The record as it travels on the wire.
  _QuillonSupportedDataFormats snapshot() const;
};

struct DriverSettings {
  DriverSettings();

  std::atomic<int32_t> eqEnabled{1};
  std::array<std::atomic<int32_t>, kEqBandCount> eqBands{};
  std::atomic<int32_t> dolbyState{0};
  std::atomic<int32_t> pl2State{0};
  std::array<std::atomic<int32_t>, 7> pl2Settings{};  // _QuillonPL2Settings field by field
  std::atomic<int32_t> pl2Auto{0};
  std::atomic<uint32_t> activeChannelMask{0};
  std::atomic<uint32_t> speakerMask{0};
  std::atomic<uint32_t> speakerChannelCount{0};
  // Allocated with the device; null when that allocation failed.
  std::unique_ptr<SupportedFormats> supportedFormats;

  _QuillonPL2Settings loadPl2Settings(std::memory_order order = std::memory_order_acquire) const;
};

}  // namespace quillon
