#include "driver/dsp/equalizer_bank.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillon {

EqualizerBank::EqualizerBank() {
  const float r = std::pow(static_cast<float>(kHighestCentreHz) / kLowestCentreHz,
                           1.0f / static_cast<float>(kBandCount - 1));
  const float g = std::pow(1.6f, 1.0f / static_cast<float>(kBandCount - 1));
  for (int c = 0; c < kChannelCount; ++c) {
    BandFilter* bands = &filters_[c * kBandCount];
    bands[0].centreHz = static_cast<float>(kLowestCentreHz);
    bands[0].bandwidthOctaves = 0.5f;
    for (int b = 1; b < kBandCount - 1; ++b) {
      bands[b].centreHz = bands[b - 1].centreHz * r;
      bands[b].bandwidthOctaves = bands[b - 1].bandwidthOctaves * g;
    }
    bands[kBandCount - 1].centreHz = static_cast<float>(kHighestCentreHz);
    bands[kBandCount - 1].bandwidthOctaves = 0.8f;
  }
}

void EqualizerBank::useKernels(const DspKernels& kernels) noexcept { kernels_ = &kernels; }

void EqualizerBank::computeCoefficients(BandFilter& f) {
  ++coefficientUpdates_;
  const float A = static_cast<float>(std::pow(10.0, static_cast<double>(f.level) / 80.0));
  const float w0 = static_cast<float>(2.0 * M_PI * f.centreHz / sampleRate_);
  const float s = std::sin(w0);
  const float c = std::cos(w0);
  float alpha = static_cast<float>(
      s * std::sinh(0.34657359027997264 * f.bandwidthOctaves * w0 / s));
  // w0 at (or rounding just past) Nyquist makes the sinh overflow: the band then passes its
  // input. The formula with alpha 0 would put both poles on the unit circle, where rounding
  // noise rings forever, so the pass is stored as the identity filter.
  // A level of 0 is the identity too. Storing it as such keeps the poles (close to z = 1 in
  // the low bands) from amplifying single-precision rounding of a flat bank.
  if (!std::isfinite(alpha) || A == 1.0f) {
    f.b0 = 1.0f;
    f.b1 = f.b2 = f.a1 = f.a2 = 0.0f;
    return;
  }
  const double a0 = 1.0 + static_cast<double>(alpha / A);
  f.b0 = static_cast<float>((1.0 + static_cast<double>(alpha * A)) / a0);
  f.b1 = f.a1 = static_cast<float>(-2.0 * c / a0);
  f.b2 = static_cast<float>((1.0 - static_cast<double>(alpha * A)) / a0);
  f.a2 = static_cast<float>((1.0 - static_cast<double>(alpha / A)) / a0);
}

void EqualizerBank::setSampleRate(int32_t rate) {
  if (rate == sampleRate_ || rate <= 0) return;
  sampleRate_ = rate;
  for (int b = 0; b < kBandCount; ++b) recomputeBand(b);
}

void EqualizerBank::recomputeBand(int band) {
  if (sampleRate_ <= 0) return;
  for (int c = 0; c < kChannelCount; ++c) computeCoefficients(filters_[c * kBandCount + band]);
}

void EqualizerBank::setBandLevel(int band, int32_t level) {
  if (band < 0 || band >= kBandCount) return;
  const float value = static_cast<float>(level);
  if (filters_[band].level == value) return;  // both ears always hold the same level
  for (int c = 0; c < kChannelCount; ++c) filters_[c * kBandCount + band].level = value;
  recomputeBand(band);
}

float EqualizerBank::processSample(float x, int channel) noexcept {
  return cascadeBands(&filters_[channel * kBandCount], x);
}

float cascadeBands(BandFilter* bands, float x) noexcept {
  for (int b = 0; b < EqualizerBank::kBandCount; ++b) {
    BandFilter& f = bands[b];
    const float y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    x = y;
  }
  return x;
}

void EqualizerBank::reset() noexcept {
  for (BandFilter& f : filters_) f.x1 = f.x2 = f.y1 = f.y2 = 0.0f;
}

void EqualizerBank::processStereo(float* samples, uint32_t frames) noexcept {
  kernels_->equalizerStereo(filters_.data(), samples, frames);
}

}  // namespace quillon
