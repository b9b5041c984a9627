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

// Maps a write's data buffers for reading and writing and releases them again.
class DataMapper {
 public:
  virtual ~DataMapper() = default;
  // On success *data points at header.DataUsed bytes.
  virtual NTSTATUS map(const KSSTREAM_HEADER& header, uint8_t** data) = 0;
  virtual void unmap() = 0;
};

// The header walk of one write: stamps the stream's write time, then hands each header's data
// to the processing frame in place and stores the device's byte count in its DataUsed.
// headers holds headerCount headers within length bytes, walked by their Size. A header with
// no data is skipped; one whose data cannot be mapped keeps its DataUsed and its status. Returns
// the status of the last header processed.
NTSTATUS processHeaders(quillon::StreamContext& stream, uint8_t* headers, ULONG length,
                        ULONG headerCount, DataMapper& mapper) noexcept;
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
