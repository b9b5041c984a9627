/*
 * Converts volume levels to linear gains and back with stateless arithmetic, where 10 dB halves or
 * doubles the gain.
 */
#include "driver/core/volume_law.h"

#include <cmath>
#include <limits>

namespace quillon {

float volumeGainFromLevel(int32_t level) noexcept {
  const double dB = static_cast<double>(level) / 65536.0;
  return static_cast<float>(std::exp2(dB / 10.0));
}

int32_t volumeLevelFromGain(double gain) noexcept {
  // Written as a negated test so that NaN, which fails every comparison, also takes this exit.
  if (!(gain > 0.0)) return std::numeric_limits<int32_t>::min();
  const double level = 10.0 * std::log2(gain) * 65536.0;
  // Converting a double outside the int32_t range is undefined behaviour, so both ends are pinned
  // before the cast.
  if (level <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (level >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(level);
}

}  // namespace quillon
