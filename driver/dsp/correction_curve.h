// Headphone correction curves as the ten bands of the equalizer: reading the two common text
// formats and fitting the bank's integer levels to the curve. Control-side code; allocates.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/dsp/equalizer_bank.h"

namespace quillon {

// A target response: gain in dB at each point of the log-frequency grid.
struct CorrectionCurve {
  std::vector<double> frequencyHz;  // ascending grid
  std::vector<double> gainDb;
  // True where only the curve's shape counts (a GraphicEQ line, often normalised to peak at
  // 0 dB): the fit then leaves the overall level to the volume.
  bool levelIsArbitrary = false;
};

// Reads a curve from text in either format:
// - "GraphicEQ: F1 G1; F2 G2; ..." (frequency in Hz, gain in dB), interpolated linearly in
//   log frequency and held flat beyond its ends;
// - parametric lines "Filter N: ON PK|LSC|HSC Fc F Hz Gain G dB Q Q" (OFF filters are skipped;
//   LS and HS are taken as LSC and HSC), evaluated at sampleRate.
// "Preamp: G dB" lines, blank lines and lines starting with '#' are accepted and ignored (the
// overall level is not the equalizer's to set). Returns the curve on the fit grid, or an error
// naming the line ("line 3: ...") in *error.
bool parseCorrectionCurve(std::string_view text, int32_t sampleRate, CorrectionCurve& curve,
                          std::string* error);

struct CorrectionFit {
  std::array<int32_t, EqualizerBank::kBandCount> levels{};  // -12..12
  double offsetDb = 0.0;    // overall level left to the volume (0 unless the level is free)
  double rmsErrorDb = 0.0;  // what remains, over the fit range
  double maxErrorDb = 0.0;
};

// Lowest and highest frequency of the fit; the grid has 48 points per octave between them and
// every point weighs the same.
inline constexpr double kFitLowestHz = 20.0;
inline constexpr double kFitHighestHz = 16000.0;

// The grid the curves are given on.
std::vector<double> correctionGrid();

// The ten integer levels whose combined response, with the bank's own filters at sampleRate,
// comes closest to the curve in the least-squares sense; with a free overall offset where the
// curve's level is arbitrary.
CorrectionFit fitCorrection(const CorrectionCurve& curve, int32_t sampleRate);

// Correction files are a few kilobytes; a larger file is not one.
inline constexpr int64_t kLargestCorrectionFile = 1 << 20;
// The rate the bands are fitted at when the headset's is not known.
inline constexpr int32_t kDefaultCorrectionRate = 48000;

// The rate a headset's correction is fitted at: its own, or the default when it has none (0).
constexpr int32_t correctionRate(int32_t headsetRate) {
  return headsetRate > 0 ? headsetRate : kDefaultCorrectionRate;
}

// An imported file's text (at most kLargestCorrectionFile bytes, which the reader checks)
// parsed as parseCorrectionCurve reads it and fitted at correctionRate(headsetRate). False
// with parseCorrectionCurve's error.
bool fitCorrectionText(std::string_view text, int32_t headsetRate, CorrectionFit& fit,
                       std::string* error);

// The bank's response in dB at frequencyHz for the given levels at sampleRate.
double bankResponseDb(const std::array<int32_t, EqualizerBank::kBandCount>& levels,
                      int32_t sampleRate, double frequencyHz);

}  // namespace quillon
