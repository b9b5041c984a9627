/*
 * Folds interleaved client frames to stereo inside the caller's own buffer. downmixToStereo picks
 * a mix instantiation by channel mask, mix walks the frames in an order that suits the in-place
 * write, and the row specialisation for that mask supplies the weighted left and right sums.
 * Values in a frame follow the order of the mask's set bits, so the same index can mean different
 * speakers under different masks. The sums are not limited: four inputs of 1.0 under 0x3F give
 * 3.707 before the gain.
 */
#include "driver/dsp/downmix.h"

#include <bit>

namespace quillon {
namespace {

constexpr double kCentre = 0.707;
constexpr double kSideNear = 0.871;
constexpr double kSideFar = 0.49;

struct Pair {
  double left;
  double right;
};

// One row per mask: the unscaled left and right of one frame, sums in double precision.
template <uint32_t Mask>
Pair row(const float* f) noexcept;

template <>
Pair row<0x3>(const float* f) noexcept { return {f[0], f[1]}; }
template <>
Pair row<0x4>(const float* f) noexcept { return {kCentre * f[0], kCentre * f[0]}; }
template <>
Pair row<0x7>(const float* f) noexcept {
  return {f[0] + kCentre * f[2], f[1] + kCentre * f[2]};
}
template <>
Pair row<0xB>(const float* f) noexcept {
  // Mask 0xB has no centre bit, so the third value is the low-frequency channel and enters at full
  // weight. The cast keeps the sum in double, as there is no double coefficient to promote it.
  return {double(f[0]) + f[2], double(f[1]) + f[2]};
}
template <>
Pair row<0xF>(const float* f) noexcept {
  return {f[0] + kCentre * f[2] + f[3], f[1] + kCentre * f[2] + f[3]};
}
template <>
Pair row<0x33>(const float* f) noexcept {
  return {double(f[0]) + f[2], double(f[1]) + f[3]};
}
// The low-frequency channel (ch2) enters each side twice.
template <>
Pair row<0x3B>(const float* f) noexcept {
  return {f[0] + kCentre * f[2] + f[3] + f[2], f[1] + kCentre * f[2] + f[4] + f[2]};
}
// 0x3F and 0x60F.
template <>
Pair row<0x3F>(const float* f) noexcept {
  return {f[0] + kCentre * f[2] + f[4] + f[3], f[1] + kCentre * f[2] + f[5] + f[3]};
}
// 0xFF and 0x63F.
template <>
Pair row<0xFF>(const float* f) noexcept {
  // Each side's two surrounds are folded and rounded to float first, then fed to both ears. With
  // f[4] = f[6] = 0.5 and the rest 0, sl is 0.707, giving about 0.616 left and 0.346 right.
  const float sl = static_cast<float>(kCentre * (double(f[4]) + f[6]));
  const float sr = static_cast<float>(kCentre * (double(f[5]) + f[7]));
  return {f[0] + kCentre * f[2] + kSideNear * sl + kSideFar * sr + f[3],
          f[1] + kCentre * f[2] + kSideNear * sr + kSideFar * sl + f[3]};
}
template <>
Pair row<0x107>(const float* f) noexcept {
  return {f[0] + kCentre * f[2] + kCentre * f[3], f[1] + kCentre * f[2] + kCentre * f[3]};
}

template <uint32_t Mask>
void mix(float* buffer, uint32_t frames, uint32_t channels, float gainLeft,
         float gainRight) noexcept {
  auto one = [&](uint32_t i) {
    // The whole frame is read before anything is stored, since the two outputs may overwrite this
    // frame's own inputs.
    const Pair p = row<Mask>(buffer + i * channels);
    const float l = static_cast<float>(p.left);
    const float r = static_cast<float>(p.right);
    buffer[2 * i] = l * gainLeft;
    buffer[2 * i + 1] = r * gainRight;
  };
  // Stereo out never overtakes the input when a frame has two or more values; a mono frame
  // is widened, so it runs from the end.
  if (channels >= 2) {
    for (uint32_t i = 0; i < frames; ++i) one(i);
  } else {
    // Frame i is read from index i and written to 2i and 2i + 1, so going forwards would destroy
    // frame 1 while writing frame 0. The buffer needs room for 2 * frames values.
    for (uint32_t i = frames; i-- > 0;) one(i);
  }
}

}  // namespace

// Looks at the mask alone, not the channel count. The list has to stay in step with the switch in
// downmixToStereo.
bool downmixHasRow(uint32_t mask) noexcept {
  switch (mask) {
    case 0x3: case 0x4: case 0x7: case 0xB: case 0xF: case 0x33: case 0x3B: case 0x3F:
    case 0x60F: case 0xFF: case 0x63F: case 0x107:
      return true;
    default:
      return false;
  }
}

void downmixToStereo(float* buffer, uint32_t frames, uint32_t channels, uint32_t mask,
                     float gainLeft, float gainRight) noexcept {
  // Mask 0 falls through to silence, which keeps a row from reading past its frame. Fewer bits
  // than channels is accepted: the extra trailing values are skipped.
  if (static_cast<uint32_t>(std::popcount(mask)) > channels) mask = 0;
  switch (mask) {
    case 0x3: return mix<0x3>(buffer, frames, channels, gainLeft, gainRight);
    case 0x4: return mix<0x4>(buffer, frames, channels, gainLeft, gainRight);
    case 0x7: return mix<0x7>(buffer, frames, channels, gainLeft, gainRight);
    case 0xB: return mix<0xB>(buffer, frames, channels, gainLeft, gainRight);
    case 0xF: return mix<0xF>(buffer, frames, channels, gainLeft, gainRight);
    case 0x33: return mix<0x33>(buffer, frames, channels, gainLeft, gainRight);
    case 0x3B: return mix<0x3B>(buffer, frames, channels, gainLeft, gainRight);
    case 0x3F: case 0x60F: return mix<0x3F>(buffer, frames, channels, gainLeft, gainRight);
    case 0xFF: case 0x63F: return mix<0xFF>(buffer, frames, channels, gainLeft, gainRight);
    case 0x107: return mix<0x107>(buffer, frames, channels, gainLeft, gainRight);
    default:
      for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = 0.0f;
  }
}

}  // namespace quillon
