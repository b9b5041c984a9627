// The setup rule both setup steps share (the co-installer and quillon-setup): a headset is
// set to the largest speaker configuration its driver offers, at the highest sample width
// and rate the driver reports.
#pragma once

#include <optional>

#include "platform/win32/win32_types.h"
#include "protocol/control_protocol.h"

namespace quillon {

struct SpeakerFormat {
  win32::DWORD mask = 0;           // the largest of the record's masks, compared as numbers
  win32::WORD channels = 0;        // bits set in mask
  win32::WORD bitsPerSample = 0;   // the record's maxBitsPerSample; 0 when not yet known
  win32::DWORD sampleRate = 0;     // the record's maxSampleRate; 0 when not yet known
};

// Empty when the record's ranges are unusable (a maximum below its minimum). A record
// without masks gives mask 0. Only the first kSupportedMaskCount masks are read.
std::optional<SpeakerFormat> largestFormat(const _QuillonSupportedDataFormats& formats);

}  // namespace quillon
