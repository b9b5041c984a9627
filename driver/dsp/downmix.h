// The plain stereo downmix of a client's channels.
#pragma once

#include <cstdint>

namespace quillon {

// True for the client channel masks the downmix table has a row for.
bool downmixHasRow(uint32_t mask) noexcept;

// Downmixes `frames` frames of `channels` interleaved values, in place, to interleaved stereo
// (2 values per frame from the start of buffer), left times gainLeft and right times
// gainRight. A mask without a row, or with more bits than `channels`, gives silence.
// Never allocates.
void downmixToStereo(float* buffer, uint32_t frames, uint32_t channels, uint32_t mask,
                     float gainLeft, float gainRight) noexcept;

}  // namespace quillon
