// Speaker configurations (channel masks) and their names: the one table every program reads
// a layout's name from or prints one with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "protocol/control_protocol.h"

namespace quillon {

struct SpeakerLayout {
  uint32_t mask;
  const char* word;   // on command lines: "5.1-side"
  const char* label;  // in sentences: "5.1 with side speakers"
};

inline constexpr SpeakerLayout kSpeakerLayouts[] = {
    {0x4, "mono", "mono"},
    {0x3, "stereo", "stereo"},
    {kQuadSpeakerMask, "quad", "quad"},
    {0x3F, "5.1", "5.1"},
    {0x60F, "5.1-side", "5.1 with side speakers"},
    {0xFF, "7.1-wide", "7.1 wide"},
    {0x63F, "7.1", "7.1"},
};

// One of the five configurations the driver takes (quadraphonic is an endpoint's only).
constexpr bool isSupportedSpeakerMask(uint32_t mask) {
  return std::find(std::begin(kSupportedMasks), std::end(kSupportedMasks), mask) !=
         std::end(kSupportedMasks);
}

// The row for a mask or a command-line word; null when there is none.
constexpr const SpeakerLayout* speakerLayout(uint32_t mask) {
  for (const SpeakerLayout& layout : kSpeakerLayouts)
    if (layout.mask == mask) return &layout;
  return nullptr;
}
constexpr const SpeakerLayout* speakerLayoutNamed(std::string_view word) {
  for (const SpeakerLayout& layout : kSpeakerLayouts)
    if (word == layout.word) return &layout;
  return nullptr;
}

// "0x63F".
inline std::string maskText(uint32_t mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", mask);
  return text;
}

// The layout's label, or the mask in hex when it has none.
inline std::string speakerLayoutLabel(uint32_t mask) {
  const SpeakerLayout* layout = speakerLayout(mask);
  return layout ? layout->label : maskText(mask);
}

}  // namespace quillon
