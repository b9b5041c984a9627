// Routing of a stream's block through the matrix decoder before the virtualizer.
#pragma once

#include <cstdint>

namespace quillon {

class StreamContext;

// Rebuilds the decoder configuration from the settings (clears pl2Dirty first) and sets or
// clears decoderReady. Called by setFormat and when pl2Dirty is found set.
void decoderSetup(StreamContext& context) noexcept;

// Decodes `frames` (<= 500) frames of the stream's channels in block and virtualizes the
// result as seven speakers, writing stereo in place, left times gainLeft and right times
// gainRight. Returns frames, or -1 when the source layout is not one the decoder takes (the
// caller then virtualizes the block directly). Audio thread; never allocates.
int32_t renderDecoded(StreamContext& context, float* block, uint32_t frames,
                      uint32_t channels, uint32_t detectedMask, float gainLeft,
                      float gainRight) noexcept;

}  // namespace quillon
