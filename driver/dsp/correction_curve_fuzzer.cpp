// libFuzzer entry for headphone correction curves: the input is a curve file's text, parsed and
// fitted to the bands as a new profile is made from it. The rate the bands are fitted at
// follows the input's length, over the rates headsets run at.
#include <cmath>
#include <cstdlib>
#include <string>

#include "driver/dsp/correction_curve.h"
#include "testing/fuzz_support.h"

namespace {

using namespace quillon;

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
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(curve.frequencyHz == std::vector<double>{1.0} && curve.gainDb.empty() &&
          curve.levelIsArbitrary);
    return 0;
  }
  static const std::vector<double> grid = correctionGrid();
  FUZZ_CHECK(curve.frequencyHz == grid && curve.gainDb.size() == grid.size());
  for (double gain : curve.gainDb) FUZZ_CHECK(std::isfinite(gain));

  const CorrectionFit fit = fitCorrection(curve, rate);
  for (int32_t level : fit.levels) FUZZ_CHECK(level >= -12 && level <= 12);
  FUZZ_CHECK(std::isfinite(fit.offsetDb) && std::isfinite(fit.rmsErrorDb) && std::isfinite(fit.maxErrorDb));
  FUZZ_CHECK(fit.rmsErrorDb >= 0.0 && fit.maxErrorDb >= fit.rmsErrorDb - 1e-9);
  if (!curve.levelIsArbitrary) FUZZ_CHECK(fit.offsetDb == 0.0);
  return 0;
}
