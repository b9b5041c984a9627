// Kernel-streaming interception: stream opens and closes, writes through the processing
// frame, resets, and the property table (formats, ranges, intersection, positions, speaker
// mask, supermix node, software volume).
#pragma once

#include <optional>

#include "driver/wdm/filter_device.h"

namespace sonavex {

// A pin open (create with the pin-create name). Completes the IRP.
NTSTATUS openStream(FilterDevice& device, IRP* irp);
// A stream handle's close: its context leaves the active list (recycled or freed).
void closeStream(FilterDevice& device, FILE_OBJECT* file);
// Frees every context (recycled and still active); at removal, when no request is in flight.
void destroyStreams(FilterDevice& device);

NTSTATUS interceptWrite(FilterDevice& device, IRP* irp);
NTSTATUS interceptReset(FilterDevice& device, IRP* irp);
NTSTATUS interceptProperty(FilterDevice& device, IRP* irp);

// The wave format inside a data format (KSDATAFORMAT followed by WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE) of `size` bytes.
struct ParsedFormat {
  enum Kind { None, Wave, Malformed } kind = None;
  ULONG formatSize = 0;   // the KSDATAFORMAT's FormatSize
  ULONG waveBytes = 0;    // 40 for an extensible format, else 18
  quillon::WaveFormat wave{};
};
// None: the Specifier is not WAVEFORMATEX (or the record is too short to tell). Malformed:
// sizes that do not hold the format they announce, or a block smaller than its samples.
ParsedFormat parseDataFormat(const uint8_t* data, size_t size);

// The caller's FormatSize and wave format, kept while the device sees the rewritten one.
struct SavedFormat {
  ULONG formatSize;
  uint8_t wave[sizeof(quillon::WaveFormat)];
};
// Saves the caller's bytes (pool memory; null when it cannot be had), then rewrites the data
// format in place for the stereo device. Returns the device's frame size through frameBytes.
SavedFormat* rewriteForDevice(uint8_t* data, const ParsedFormat& format, ULONG* frameBytes);
// Puts the caller's bytes back and frees the saved copy.
void restoreDataFormat(uint8_t* data, const ParsedFormat& format, SavedFormat* saved);

}  // namespace sonavex
