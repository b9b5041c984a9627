// libFuzzer entry for headphone correction curves: the input is a curve file's text, parsed and
// fitted to the bands as a new profile is made from it. The rate the bands are fitted at
// follows the input's length, over the rates headsets run at.
#include <cmath>
#include <cstdlib>
#include <string>

#include "driver/dsp/correction_curve.h"

namespace {

using namespace quillon;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;  // larger files are refused unread
  static constexpr int32_t kRates[] = {48000, 44100, 96000, 32000, 192000};
  const int32_t rate = kRates[size % std::size(kRates)];
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A refused file leaves the curve alone and says why.
  CorrectionCurve curve;
  curve.frequencyHz = {1.0};
  curve.levelIsArbitrary = true;
  std::string error;
  if (!parseCorrectionCurve(text, rate, curve, &error)) {
    check(!error.empty());
    check(curve.frequencyHz == std::vector<double>{1.0} && curve.gainDb.empty() &&
          curve.levelIsArbitrary);
    return 0;
  }
  static const std::vector<double> grid = correctionGrid();
  check(curve.frequencyHz == grid && curve.gainDb.size() == grid.size());
  for (double gain : curve.gainDb) check(std::isfinite(gain));

  const CorrectionFit fit = fitCorrection(curve, rate);
  for (int32_t level : fit.levels) check(level >= -12 && level <= 12);
  check(std::isfinite(fit.offsetDb) && std::isfinite(fit.rmsErrorDb) && std::isfinite(fit.maxErrorDb));
  check(fit.rmsErrorDb >= 0.0 && fit.maxErrorDb >= fit.rmsErrorDb - 1e-9);
  if (!curve.levelIsArbitrary) check(fit.offsetDb == 0.0);
  return 0;
}
