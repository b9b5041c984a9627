// Ten peaking filters per ear, cascaded, on the stereo signal that leaves the processing frame.
#pragma once

#include <array>
#include <cstdint>

#include "driver/dsp/kernels/dsp_kernels.h"

namespace quillon {

struct BandFilter {
  // Normalised coefficients.
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  // Last two inputs and outputs.
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  float centreHz = 0.0f;
  float bandwidthOctaves = 0.0f;
  float level = 0.0f;  // band level as a float, -12..+12
};

class EqualizerBank {
 public:
  static constexpr int kBandCount = 10;
  static constexpr int kChannelCount = 2;
  static constexpr int32_t kLowestCentreHz = 32;
  static constexpr int32_t kHighestCentreHz = 16000;

  // Builds the fixed band layout; levels and history start at 0, coefficients pass through
  // until a sample rate is set.
  EqualizerBank();

  // Recomputes every filter when rate differs from the current one.
  void setSampleRate(int32_t rate);
  // Stores level (-12..+12 by convention, not checked) for band on both channels and
  // recomputes that band; an unchanged level costs nothing, a band outside 0..9 is ignored.
  void setBandLevel(int band, int32_t level);

  // Plain reference path: x through the ten filters of channel, in band order.
  float processSample(float x, int channel) noexcept;
  // Runs `frames` interleaved stereo frames through the bank in place. Same arithmetic as
  // processSample, with the two ears and the ten bands computed side by side. Audio thread;
  // never allocates.
  void processStereo(float* samples, uint32_t frames) noexcept;

  // Runs processStereo on another kernel set than the chain's own (dspKernels()); the
  // results are identical. Control thread.
  void useKernels(const DspKernels& kernels) noexcept;
  const DspKernels& kernels() const { return *kernels_; }

  // Clears the filters' history; keeps levels and coefficients.
  void reset() noexcept;

  int32_t sampleRate() const { return sampleRate_; }
  const BandFilter& filter(int channel, int band) const {
    return filters_[channel * kBandCount + band];
  }
  // Coefficient computations since creation (one per filter and recomputation).
  uint64_t coefficientUpdates() const { return coefficientUpdates_; }

 private:
  void computeCoefficients(BandFilter& f);
  void recomputeBand(int band);

  // Channel-major: channel c, band b at c * kBandCount + b.
  std::array<BandFilter, kBandCount * kChannelCount> filters_;
  int32_t sampleRate_ = 0;
  uint64_t coefficientUpdates_ = 0;
  const DspKernels* kernels_ = &dspKernels();
};

// x through the ten filters at bands, in band order: the plain arithmetic of one ear.
float cascadeBands(BandFilter* bands, float x) noexcept;

}  // namespace quillon
