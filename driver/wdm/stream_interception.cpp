#include "driver/wdm/stream_interception.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace sonavex {

namespace {

constexpr ULONG kDataFormatBytes = sizeof(KSDATAFORMAT);
constexpr ULONG kWaveExBytes = sizeof(WAVEFORMATEX);
constexpr ULONG kExtensibleBytes = sizeof(WAVEFORMATEXTENSIBLE);
constexpr ULONG kAccessGetSetSupport = 0x203;

FilterDevice& deviceOf(IRP* irp) {
  return *FilterDevice::of(IoGetCurrentIrpStackLocation(irp)->DeviceObject);
}
FILE_OBJECT* fileOf(IRP* irp) { return IoGetCurrentIrpStackLocation(irp)->FileObject; }
ULONG inputLength(IRP* irp) {
  return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
}
ULONG outputLength(IRP* irp) {
  return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// ---- Contexts ----------------------------------------------------------------------------

InterceptedStream* newStream(FilterDevice& device) {
  if (System::current().faults().shouldFail(Fault::Pool)) return nullptr;
  const auto& row = device.core.row();
  return new (std::nothrow)
      InterceptedStream(device.streamHost(), quillon::PathGains::fromModel(row.gainMode, row.baseGain));
}

InterceptedStream* asStream(quillon::StreamEntry* entry) {
  return entry ? static_cast<InterceptedStream*>(entry) : nullptr;
}

// Runs fn on the active context of file while the active list's lock is held.
template <class Fn>
bool withActiveStream(FilterDevice& device, FILE_OBJECT* file, Fn&& fn) {
  std::lock_guard lock(device.core.streams.active.mutex());
  for (quillon::StreamEntry* entry : device.core.streams.active.entriesLocked()) {
    InterceptedStream* stream = asStream(entry);
    if (stream->owner == file) {
      fn(*stream);
      return true;
    }
  }
  return false;
}

InterceptedStream* findActive(FilterDevice& device, FILE_OBJECT* file) {
  InterceptedStream* found = nullptr;
  withActiveStream(device, file, [&](InterceptedStream& s) { found = &s; });
  return found;
}

// ---- Buffers -----------------------------------------------------------------------------

// Locks and maps a caller's buffer; the MDL is the caller's to release with unmapBuffer.
NTSTATUS mapBuffer(void* buffer, ULONG length, KPROCESSOR_MODE mode, MDL** mdl, uint8_t** mapped) {
  *mdl = IoAllocateMdl(buffer, length, false, false, nullptr);
  if (!*mdl) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = MmProbeAndLockPages(*mdl, mode, IoModifyAccess);
  if (!NT_SUCCESS(status)) {
    IoFreeMdl(*mdl);
    *mdl = nullptr;
    return status;
  }
  *mapped = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(*mdl, NormalPagePriority));
  if (!*mapped) {
    MmUnlockPages(*mdl);
    IoFreeMdl(*mdl);
    *mdl = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

void unmapBuffer(MDL* mdl) {
  if (!mdl) return;
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
}

// Maps each header's data for the processing frame.
class HeaderDataMapper final : public DataMapper {
 public:
  explicit HeaderDataMapper(KPROCESSOR_MODE mode) : mode_(mode) {}
  NTSTATUS map(const KSSTREAM_HEADER& header, uint8_t** data) override {
    return mapBuffer(header.Data, header.DataUsed, mode_, &mdl_, data);
  }
  void unmap() override {
    unmapBuffer(mdl_);
    mdl_ = nullptr;
  }

 private:
  KPROCESSOR_MODE mode_;
  MDL* mdl_ = nullptr;
};

}  // namespace

// ---- Formats -----------------------------------------------------------------------------

ParsedFormat parseDataFormat(const uint8_t* data, size_t size) {
  ParsedFormat parsed;
  if (!data || size < kDataFormatBytes) return parsed;
  const auto header = loadRecord<KSDATAFORMAT>(data);
  if (!(header.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) return parsed;
  parsed.kind = ParsedFormat::Malformed;
  parsed.formatSize = header.FormatSize;
  if (size < kDataFormatBytes + kWaveExBytes || header.FormatSize < kDataFormatBytes + kWaveExBytes ||
      header.FormatSize > size)
    return parsed;
  const auto wave = loadRecord<WAVEFORMATEX>(data + kDataFormatBytes);
  const bool extensible = wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  parsed.waveBytes = extensible ? kExtensibleBytes : kWaveExBytes;
  if (extensible && (header.FormatSize < kDataFormatBytes + kExtensibleBytes || wave.cbSize < 22))
    return parsed;
  std::memcpy(&parsed.wave, data + kDataFormatBytes, parsed.waveBytes);
  if (!extensible) parsed.wave.cbSize = 0;  // only the plain record counts
  if (static_cast<ULONG>(wave.wBitsPerSample) * wave.nChannels / 8 > wave.nBlockAlign) return parsed;
  parsed.kind = ParsedFormat::Wave;
  return parsed;
}

SavedFormat* rewriteForDevice(uint8_t* data, const ParsedFormat& format, ULONG* frameBytes) {
  auto* saved = static_cast<SavedFormat*>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(SavedFormat), poolTag("SvFm")));
  if (!saved) return nullptr;
  saved->formatSize = format.formatSize;
  std::memcpy(saved->wave, data + kDataFormatBytes, format.waveBytes);
  auto wave = loadRecord<WAVEFORMATEX>(data + kDataFormatBytes);
  if (wave.nChannels > 2) {
    wave.nChannels = 2;
    wave.nBlockAlign = static_cast<uint16_t>(wave.wBitsPerSample / 4);
    wave.nAvgBytesPerSec = static_cast<uint32_t>(wave.nBlockAlign) * wave.nSamplesPerSec;
    storeRecord(data + kDataFormatBytes, wave);
    // Only an extensible record has a channel mask and a 104-byte size to give.
    if (format.waveBytes == kExtensibleBytes) {
      storeRecord<uint32_t>(data + kDataFormatBytes + offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), 0x3);
      storeRecord<ULONG>(data, kDataFormatBytes + kExtensibleBytes);
    }
  }
  *frameBytes = wave.nBlockAlign;
  return saved;
}

void restoreDataFormat(uint8_t* data, const ParsedFormat& format, SavedFormat* saved) {
  storeRecord<ULONG>(data, saved->formatSize);
  std::memcpy(data + kDataFormatBytes, saved->wave, format.waveBytes);
  ExFreePool(saved);
}

// ---- Opens and closes --------------------------------------------------------------------

NTSTATUS openStream(FilterDevice& device, IRP* irp) {
  FILE_OBJECT* file = fileOf(irp);
  char16_t* name = file->FileName.Buffer;
  const size_t characters = file->FileName.Length / 2;
  const std::u16string_view text(name, characters);
  const size_t slash = text.find(u'\\');
  uint8_t* connect = nullptr;
  size_t bytes = 0;
  if (slash != std::u16string_view::npos) {
    connect = reinterpret_cast<uint8_t*>(name + slash + 1);
    bytes = (characters - slash - 1) * 2;
  }
  ParsedFormat format;
  uint8_t* dataFormat = nullptr;
  if (connect && bytes >= sizeof(KSPIN_CONNECT)) {
    dataFormat = connect + sizeof(KSPIN_CONNECT);
    format = parseDataFormat(dataFormat, bytes - sizeof(KSPIN_CONNECT));
  }
  if (format.kind == ParsedFormat::Malformed) return completeRequest(irp, STATUS_INVALID_PARAMETER);

  SavedFormat* saved = nullptr;
  ULONG deviceFrameBytes = 0;
  if (format.kind == ParsedFormat::Wave) {
    saved = rewriteForDevice(dataFormat, format, &deviceFrameBytes);
    if (!saved) return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  NTSTATUS status = forwardAndWait(device, irp);
  const ULONG_PTR information = irp->IoStatus.Information;
  if (saved) restoreDataFormat(dataFormat, format, saved);

  if (NT_SUCCESS(status) && format.kind == ParsedFormat::Wave) {
    InterceptedStream* stream = asStream(device.core.streams.recycled.takeFirst());
    if (stream) {
      stream->owner = file;
      stream->lastWriteTime.store(0);
      stream->detectedMask.store(0);
      stream->resetting = false;
    } else if ((stream = newStream(device))) {
      stream->owner = file;
    }
    if (!stream) return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
    stream->setFormat(format.wave, deviceFrameBytes);
    device.core.streams.active.add(stream);
  }
  return completeRequest(irp, status, information);
}

void closeStream(FilterDevice& device, FILE_OBJECT* file) {
  InterceptedStream* stream = asStream(device.core.streams.active.takeIf(
      [file](quillon::StreamEntry* e) { return asStream(e)->owner == file; }));
  if (!stream) return;
  stream->owner = nullptr;
  if (!device.core.streams.recycled.addIfBelow(stream, kMaxRecycledStreams)) delete stream;
  device.activity.requestRecomputeNow();
}

void destroyStreams(FilterDevice& device) {
  for (quillon::StreamList* list : {&device.core.streams.active, &device.core.streams.recycled})
    for (quillon::StreamEntry* e : list->takeAll()) delete asStream(e);
}

// ---- Writes ------------------------------------------------------------------------------

namespace {

struct WriteRecord {
  FilterDevice* device;
  MDL* headersMdl;
  uint8_t* headers;
  ULONG length;
  ULONG count;
  ULONG single;
  ULONG* sizes;  // pool array when count > 1
};
static_assert(sizeof(WriteRecord) <= kSavedSizesEntryBytes);

ULONG* sizesOf(WriteRecord& r) { return r.count > 1 ? r.sizes : &r.single; }

// Writes the saved DataUsed values back into the headers.
void putSizesBack(WriteRecord& r) {
  ULONG at = 0;
  const ULONG* sizes = sizesOf(r);
  for (ULONG i = 0; i < r.count; ++i) {
    storeRecord<ULONG>(r.headers + at + offsetof(KSSTREAM_HEADER, DataUsed), sizes[i]);
    at += loadRecord<ULONG>(r.headers + at);
  }
}

void releaseRecord(WriteRecord* r) {
  unmapBuffer(r->headersMdl);
  if (r->count > 1 && r->sizes) ExFreePool(r->sizes);
  ExFreeToNPagedLookasideList(&r->device->savedSizes, r);
}

NTSTATUS writeCompleted(DEVICE_OBJECT*, IRP* irp, void* context) {
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  auto* record = static_cast<WriteRecord*>(context);
  FilterDevice* device = record->device;
  putSizesBack(*record);
  releaseRecord(record);
  IoReleaseRemoveLock(&device->removeLock, irp);  // the hold taken for the trip down
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS processHeaders(quillon::StreamContext& stream, uint8_t* headers, ULONG length,
                        ULONG headerCount, DataMapper& mapper) noexcept {
  stream.beginWrite();
  NTSTATUS status = STATUS_SUCCESS;
  ULONG offset = 0;
  for (ULONG i = 0; i < headerCount && length - offset >= sizeof(KSSTREAM_HEADER); ++i) {
    uint8_t* at = headers + offset;
    const auto header = loadRecord<KSSTREAM_HEADER>(at);
    if (header.DataUsed != 0) {
      uint8_t* data = nullptr;
      status = mapper.map(header, &data);
      if (NT_SUCCESS(status)) {
        const auto bytes = reinterpret_cast<std::byte*>(data);
        const ULONG used = stream.process({bytes, header.DataUsed}, {bytes, header.DataUsed});
        storeRecord<ULONG>(at + offsetof(KSSTREAM_HEADER, DataUsed), used);
        mapper.unmap();
      }
    }
    // A header shorter than the record would be walked again; the walk ends there.
    if (header.Size < sizeof(KSSTREAM_HEADER) || header.Size > length - offset) break;
    offset += header.Size;
  }
  return status;
}

NTSTATUS interceptWrite(FilterDevice& device, IRP* irp) {
  InterceptedStream* stream = findActive(device, fileOf(irp));
  if (!stream) return completeRequest(irp, STATUS_INVALID_DEVICE_STATE);
  auto* record = static_cast<WriteRecord*>(ExAllocateFromNPagedLookasideList(&device.savedSizes));
  if (!record) return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
  *record = WriteRecord{&device, nullptr, nullptr, outputLength(irp), 0, 0, nullptr};
  NTSTATUS status = STATUS_SUCCESS;
  if (record->length)
    status = mapBuffer(irp->UserBuffer, record->length, irp->RequestorMode, &record->headersMdl,
                       &record->headers);
  if (!NT_SUCCESS(status) || record->length == 0) {
    ExFreeToNPagedLookasideList(&device.savedSizes, record);
    return completeRequest(irp, status);
  }
  // Count the headers, walking them by their Size.
  for (ULONG at = 0; at < record->length;) {
    const ULONG size = record->length - at >= sizeof(KSSTREAM_HEADER) ? loadRecord<ULONG>(record->headers + at) : 0;
    if (size < sizeof(KSSTREAM_HEADER) || size > record->length - at) {
      releaseRecord(record);
      return completeRequest(irp, STATUS_INVALID_PARAMETER);
    }
    ++record->count;
    at += size;
  }
  if (record->count > 1) {
    record->sizes = static_cast<ULONG*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, record->count * sizeof(ULONG), poolTag("SvSz")));
    if (!record->sizes) {
      releaseRecord(record);
      return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
  }
  ULONG* sizes = sizesOf(*record);
  for (ULONG i = 0, at = 0; i < record->count; ++i) {
    sizes[i] = loadRecord<KSSTREAM_HEADER>(record->headers + at).DataUsed;
    at += loadRecord<ULONG>(record->headers + at);
  }

  HeaderDataMapper mapper(irp->RequestorMode);
  status = processHeaders(*stream, record->headers, record->length, record->count, mapper);
  if (!NT_SUCCESS(status)) {
    putSizesBack(*record);
    releaseRecord(record);
    return completeRequest(irp, status);
  }
  // The completion routine touches the device's free list: keep the device until it ran.
  status = IoAcquireRemoveLock(&device.removeLock, irp);
  if (!NT_SUCCESS(status)) {
    putSizesBack(*record);
    releaseRecord(record);
    return completeRequest(irp, status);
  }
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, writeCompleted, record, true, true, true);
  return IoCallDriver(device.lowerDevice, irp);
}

// ---- Reset -------------------------------------------------------------------------------

NTSTATUS interceptReset(FilterDevice& device, IRP* irp) {
  InterceptedStream* stream = findActive(device, fileOf(irp));
  if (!stream) return completeRequest(irp, STATUS_INVALID_DEVICE_STATE);
  const ULONG length = inputLength(irp);
  MDL* mdl = nullptr;
  uint8_t* input = nullptr;
  if (!NT_SUCCESS(mapBuffer(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.Type3InputBuffer,
                            length, irp->RequestorMode, &mdl, &input)))
    return completeRequest(irp, STATUS_UNSUCCESSFUL);
  ULONG value = 0;
  NTSTATUS status = STATUS_SUCCESS;
  switch (length) {
    case 1: value = input[0]; break;
    case 2: value = loadRecord<uint16_t>(input); break;
    case 4:
    case 8: value = loadRecord<ULONG>(input); break;
    default: status = STATUS_INVALID_BUFFER_SIZE; break;
  }
  unmapBuffer(mdl);
  if (NT_SUCCESS(status)) stream->resetting = value == KSRESET_BEGIN;
  return completeRequest(irp, status);
}

// ---- Properties --------------------------------------------------------------------------

namespace {

// Hands the request down unchanged (the dispatcher calls the lower driver).
NTSTATUS notMine(IRP* irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return STATUS_MORE_PROCESSING_REQUIRED;
}
NTSTATUS passDownHandler(IRP* irp, KSIDENTIFIER*, void*) { return notMine(irp); }

// Sends a property request of our own (or the caller's buffers) to the device for the same
// file object and waits for it.
IO_STATUS_BLOCK forwardProperty(IRP* irp, void* property, ULONG propertyLength, void* data,
                                ULONG dataLength) {
  FilterDevice& device = deviceOf(irp);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, false);
  IO_STATUS_BLOCK iosb;
  IRP* request = IoBuildDeviceIoControlRequest(IOCTL_KS_PROPERTY, device.lowerDevice, property,
                                               propertyLength, data, dataLength, false, &done, &iosb);
  if (!request) return {STATUS_INSUFFICIENT_RESOURCES, 0};
  IoGetNextIrpStackLocation(request)->FileObject = fileOf(irp);
  IoCallDriver(device.lowerDevice, request);
  KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);  // set at completion
  return iosb;
}

// The caller's request as it stands.
IO_STATUS_BLOCK forwardAsIs(IRP* irp, KSIDENTIFIER* request, void* data) {
  return forwardProperty(irp, request, inputLength(irp), data, outputLength(irp));
}

NTSTATUS finishWith(IRP* irp, IO_STATUS_BLOCK result) {
  irp->IoStatus.Information = result.Information;
  return result.Status;
}

// KSPROPERTY_PIN_DATAFLOW of the request's pin, asked of the device.
NTSTATUS pinDataFlow(IRP* irp, KSIDENTIFIER* request, ULONG* flow) {
  KSP_PIN ask = loadRecord<KSP_PIN>(request);
  ask.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET};
  *flow = 0;
  return forwardProperty(irp, &ask, sizeof ask, flow, sizeof *flow).Status;
}

bool isAudioPcmRange(const KSDATARANGE& range) {
  return range.MajorFormat == KSDATAFORMAT_TYPE_AUDIO && range.SubFormat == KSDATAFORMAT_SUBTYPE_PCM &&
         range.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
}

// Calls fn(offset) for every audio PCM range of a KSMULTIPLE_ITEM of `available` bytes,
// each a whole KSDATARANGE_AUDIO inside the list. Ranges are walked by FormatSize, 8-aligned.
template <class Fn>
void forEachAudioRange(uint8_t* list, size_t available, Fn&& fn) {
  if (available < sizeof(KSMULTIPLE_ITEM)) return;
  const auto items = loadRecord<KSMULTIPLE_ITEM>(list);
  const size_t end = std::min<size_t>(items.Size, available);
  size_t at = sizeof(KSMULTIPLE_ITEM);
  for (ULONG i = 0; i < items.Count && end >= at + sizeof(KSDATARANGE); ++i) {
    const auto range = loadRecord<KSDATARANGE>(list + at);
    if (range.FormatSize < sizeof(KSDATARANGE) || range.FormatSize > end - at) return;
    if (range.FormatSize >= offsetof(KSDATARANGE_AUDIO, MaximumSampleFrequency) + 4 && isAudioPcmRange(range))
      fn(at);
    at += (static_cast<size_t>(range.FormatSize) + 7) & ~size_t{7};
  }
}

NTSTATUS dataRangesGet(IRP* irp, KSIDENTIFIER* request, void* data) {
  ULONG flow;
  if (NTSTATUS s = pinDataFlow(irp, request, &flow); !NT_SUCCESS(s)) return s;
  const IO_STATUS_BLOCK result = forwardAsIs(irp, request, data);
  if (!NT_SUCCESS(result.Status) || flow != KSPIN_DATAFLOW_IN) return finishWith(irp, result);
  auto* list = static_cast<uint8_t*>(data);
  const size_t available = std::min<size_t>(result.Information, outputLength(irp));
  if (available < sizeof(KSMULTIPLE_ITEM) || loadRecord<KSMULTIPLE_ITEM>(list).Size > available)
    return finishWith(irp, result);
  quillon::HeadsetCore& core = deviceOf(irp).core;
  forEachAudioRange(list, available, [&](size_t at) {
    auto range = loadRecord<KSDATARANGE_AUDIO>(list + at);
    range.MinimumSampleFrequency = core.offerRenderRange(
        {range.MinimumSampleFrequency, range.MaximumSampleFrequency, range.MinimumBitsPerSample,
         range.MaximumBitsPerSample});
    range.MaximumChannels = quillon::kOfferedChannels;
    std::memcpy(list + at + offsetof(KSDATARANGE_AUDIO, MaximumChannels), &range.MaximumChannels, 20);
  });
  return finishWith(irp, result);
}

NTSTATUS dataIntersectionGet(IRP* irp, KSIDENTIFIER* request, void* data) {
  ULONG flow;
  if (NTSTATUS s = pinDataFlow(irp, request, &flow); !NT_SUCCESS(s)) return s;
  if (flow != KSPIN_DATAFLOW_IN) return notMine(irp);
  const ULONG out = outputLength(irp);
  if (out == 0) {
    irp->IoStatus.Information = kDataFormatBytes + kExtensibleBytes;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (out < kDataFormatBytes + kExtensibleBytes) return STATUS_INVALID_PARAMETER;
  const IO_STATUS_BLOCK result = forwardAsIs(irp, request, data);
  if (result.Status == STATUS_BUFFER_OVERFLOW || !NT_SUCCESS(result.Status)) return finishWith(irp, result);
  auto* format = static_cast<uint8_t*>(data);
  auto wave = loadRecord<WAVEFORMATEX>(format + kDataFormatBytes);
  if (wave.nSamplesPerSec < quillon::kMinimumSampleRate) {
    irp->IoStatus.Information = 0;
    return STATUS_NO_MATCH;
  }
  irp->IoStatus.Information = kDataFormatBytes + kExtensibleBytes;
  ULONG channels = 0;
  auto* in = reinterpret_cast<uint8_t*>(request);
  forEachAudioRange(in + sizeof(KSP_PIN), inputLength(irp) - sizeof(KSP_PIN), [&](size_t at) {
    const auto range = loadRecord<KSDATARANGE_AUDIO>(in + sizeof(KSP_PIN) + at);
    channels = std::max(channels, range.MaximumChannels);
  });
  uint32_t mask = 0;
  const auto& settings = deviceOf(irp).core.settings;
  if (channels >= 9) {
    const uint32_t count = settings.speakerChannelCount.load();
    if (count >= 1 && count <= 8) {
      channels = count;
      mask = settings.speakerMask.load();
    } else {
      channels = 8;
    }
  }
  if (channels > 2) {
    uint32_t channelMask = channels == 3 ? 0xB : channels == 6 ? 0x3F : 0x63F;
    if (channels != 3 && channels != 6) channels = 8;
    if (mask) channelMask = mask;
    WAVEFORMATEXTENSIBLE extensible{};
    extensible.Format = wave;
    extensible.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    extensible.Format.nChannels = static_cast<uint16_t>(channels);
    extensible.Format.cbSize = 22;
    extensible.Format.nBlockAlign = static_cast<uint16_t>(wave.wBitsPerSample * channels / 8);
    extensible.Format.nAvgBytesPerSec = wave.nSamplesPerSec * extensible.Format.nBlockAlign;
    extensible.Samples.wValidBitsPerSample = wave.wBitsPerSample;
    extensible.dwChannelMask = channelMask;
    extensible.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    storeRecord(format + kDataFormatBytes, extensible);
    storeRecord<ULONG>(format, kDataFormatBytes + kExtensibleBytes);
    storeRecord<ULONG>(format + offsetof(KSDATAFORMAT, SampleSize), extensible.Format.nBlockAlign);
  }
  return STATUS_SUCCESS;
}

NTSTATUS dataFormatSet(IRP* irp, KSIDENTIFIER* request, void* data) {
  auto* bytes = static_cast<uint8_t*>(data);
  const ParsedFormat format = parseDataFormat(bytes, outputLength(irp));
  if (format.kind == ParsedFormat::None) return notMine(irp);
  if (format.kind == ParsedFormat::Malformed) return STATUS_INVALID_PARAMETER;
  ULONG deviceFrameBytes = 0;
  SavedFormat* saved = rewriteForDevice(bytes, format, &deviceFrameBytes);
  if (!saved) return STATUS_INSUFFICIENT_RESOURCES;
  const IO_STATUS_BLOCK result = forwardAsIs(irp, request, data);
  restoreDataFormat(bytes, format, saved);
  if (NT_SUCCESS(result.Status)) {
    withActiveStream(deviceOf(irp), fileOf(irp),
                     [&](InterceptedStream& s) { s.setFormat(format.wave, deviceFrameBytes); });
  }
  irp->IoStatus.Information = 0;
  return result.Status;
}

// Positions: offsets at `at` in the data (0 for POSITION, 16 inside POSITIONEX).
size_t positionOffset(KSIDENTIFIER* request) {
  return request->Id == KSPROPERTY_AUDIO_POSITIONEX ? offsetof(KSAUDIO_POSITIONEX, Position) : 0;
}

NTSTATUS positionGet(IRP* irp, KSIDENTIFIER* request, void* data) {
  const IO_STATUS_BLOCK result = forwardAsIs(irp, request, data);
  if (!NT_SUCCESS(result.Status)) return finishWith(irp, result);
  FilterDevice& device = deviceOf(irp);
  auto* at = static_cast<uint8_t*>(data) + positionOffset(request);
  const bool found = withActiveStream(device, fileOf(irp), [&](InterceptedStream& s) {
    auto position = loadRecord<KSAUDIO_POSITION>(at);
    if (s.resetting) {
      position = {0, 0};
    } else {
      const uint64_t from = std::max<uint32_t>(s.deviceFrameBytes(), 1), to = s.clientFrameBytes();
      position.PlayOffset = position.PlayOffset / from * to;
      position.WriteOffset = position.WriteOffset / from * to;
    }
    storeRecord(at, position);
  });
  if (!found) return STATUS_INVALID_DEVICE_STATE;
  return finishWith(irp, result);
}

NTSTATUS positionSet(IRP* irp, KSIDENTIFIER* request, void* data) {
  if (outputLength(irp) == 0 || !data) return STATUS_INVALID_PARAMETER;
  const size_t size = request->Id == KSPROPERTY_AUDIO_POSITIONEX ? sizeof(KSAUDIO_POSITIONEX)
                                                                  : sizeof(KSAUDIO_POSITION);
  uint8_t copy[sizeof(KSAUDIO_POSITIONEX)];
  std::memcpy(copy, data, size);
  auto* at = copy + positionOffset(request);
  const bool found = withActiveStream(deviceOf(irp), fileOf(irp), [&](InterceptedStream& s) {
    auto position = loadRecord<KSAUDIO_POSITION>(at);
    const uint64_t to = s.deviceFrameBytes(), from = std::max<uint32_t>(s.clientFrameBytes(), 1);
    position.PlayOffset = position.PlayOffset / from * to;
    position.WriteOffset = position.WriteOffset / from * to;
    storeRecord(at, position);
  });
  if (!found) return STATUS_INVALID_DEVICE_STATE;
  return finishWith(irp, forwardProperty(irp, request, inputLength(irp), copy, static_cast<ULONG>(size)));
}

bool onSupermix(IRP* irp, KSIDENTIFIER* request) {
  const LONG node = deviceOf(irp).supermixNode.load();
  return node >= 0 && static_cast<LONG>(loadRecord<KSNODEPROPERTY>(request).NodeId) == node;
}

NTSTATUS channelConfigGet(IRP* irp, KSIDENTIFIER* request, void* data) {
  if (!onSupermix(irp, request)) return notMine(irp);
  irp->IoStatus.Information = 4;
  if (outputLength(irp) < 4) return STATUS_BUFFER_OVERFLOW;
  storeRecord<uint32_t>(data, deviceOf(irp).core.speakerConfig());
  return STATUS_SUCCESS;
}

NTSTATUS channelConfigSet(IRP* irp, KSIDENTIFIER* request, void* data) {
  if (!onSupermix(irp, request)) return notMine(irp);
  if (outputLength(irp) < 4 || !data) return STATUS_INVALID_PARAMETER;
  return deviceOf(irp).core.setSpeakerConfig(loadRecord<uint32_t>(data));
}

NTSTATUS channelConfigSupport(IRP* irp, KSIDENTIFIER* request, void* data) {
  if (!(request->Flags & KSPROPERTY_TYPE_TOPOLOGY) || !onSupermix(irp, request)) return notMine(irp);
  const ULONG out = outputLength(irp);
  if (out == sizeof(ULONG)) {
    storeRecord<ULONG>(data, kAccessGetSetSupport);
    irp->IoStatus.Information = 4;
    return STATUS_SUCCESS;
  }
  irp->IoStatus.Information = sizeof(KSPROPERTY_DESCRIPTION);
  if (out != sizeof(KSPROPERTY_DESCRIPTION)) return STATUS_BUFFER_TOO_SMALL;
  KSPROPERTY_DESCRIPTION description{};
  description.AccessFlags = kAccessGetSetSupport;
  description.DescriptionSize = sizeof description;
  storeRecord(data, description);
  return STATUS_SUCCESS;
}

// Software volume on the model's volume node.
bool onVolumeNode(IRP* irp, KSIDENTIFIER* request) {
  const LONG node = deviceOf(irp).core.row().volumeNode;
  return node >= 0 && static_cast<LONG>(loadRecord<KSNODEPROPERTY>(request).NodeId) == node;
}

NTSTATUS volumeChecks(IRP* irp, KSIDENTIFIER* request, void* data, LONG* channel) {
  if (outputLength(irp) < 4 || !data) return STATUS_INVALID_PARAMETER;
  *channel = loadRecord<KSNODEPROPERTY_AUDIO_CHANNEL>(request).Channel;
  if (*channel < 0 || static_cast<uint32_t>(*channel) >= deviceOf(irp).volumeChannels.load())
    return STATUS_INVALID_DEVICE_REQUEST;
  return STATUS_SUCCESS;
}

NTSTATUS volumeGet(IRP* irp, KSIDENTIFIER* request, void* data) {
  if (!onVolumeNode(irp, request)) return notMine(irp);
  LONG channel;
  if (NTSTATUS s = volumeChecks(irp, request, data, &channel); !NT_SUCCESS(s)) return s;
  storeRecord<LONG>(data, deviceOf(irp).core.volume.levels[channel >= 2 ? 0 : channel].load());
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS volumeSet(IRP* irp, KSIDENTIFIER* request, void* data) {
  if (!onVolumeNode(irp, request)) return notMine(irp);
  LONG channel;
  if (NTSTATUS s = volumeChecks(irp, request, data, &channel); !NT_SUCCESS(s)) return s;
  FilterDevice& device = deviceOf(irp);
  // The device stays at full scale; its answer does not matter.
  KSNODEPROPERTY_AUDIO_CHANNEL full = loadRecord<KSNODEPROPERTY_AUDIO_CHANNEL>(request);
  LONG maximum = device.deviceBounds[channel >= 2 ? 0 : channel][1].load();
  forwardProperty(irp, &full, sizeof full, &maximum, sizeof maximum);
  device.core.setVolumeLevel(static_cast<uint32_t>(channel), loadRecord<LONG>(data));
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS volumeSupport(IRP* irp, KSIDENTIFIER* request, void* data) {
  FilterDevice& device = deviceOf(irp);
  if (device.core.row().volumeNode < 0) return notMine(irp);
  const IO_STATUS_BLOCK result = forwardAsIs(irp, request, data);
  irp->IoStatus.Information = result.Information;
  const size_t available = std::min<size_t>(outputLength(irp), result.Information);
  constexpr size_t kHeaderAt = sizeof(KSPROPERTY_DESCRIPTION);
  constexpr size_t kMembersAt = kHeaderAt + sizeof(KSPROPERTY_MEMBERSHEADER);
  if (!NT_SUCCESS(result.Status) || outputLength(irp) <= kHeaderAt || available < kMembersAt)
    return result.Status;
  auto* bytes = static_cast<uint8_t*>(data);
  const auto header = loadRecord<KSPROPERTY_MEMBERSHEADER>(bytes + kHeaderAt);
  device.volumeChannels.store(header.MembersCount);
  if (!onVolumeNode(irp, request) || header.MembersCount == 0) return result.Status;
  const bool perChannel = header.Flags & KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL;
  if (!perChannel && !(header.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT)) return result.Status;
  const size_t entry = perChannel ? sizeof(KSPROPERTY_STEPPING_LONG) : sizeof(KSPROPERTY_BOUNDS_LONG);
  const size_t boundsAt = perChannel ? offsetof(KSPROPERTY_STEPPING_LONG, Bounds) : 0;
  for (ULONG i = 0; i < header.MembersCount; ++i) {
    uint8_t* member = bytes + kMembersAt + i * entry;
    if (member + entry > bytes + available) break;
    if (i < 2) {
      const auto bounds = loadRecord<KSPROPERTY_BOUNDS_LONG>(member + boundsAt);
      device.deviceBounds[i][0] = bounds.SignedMinimum;
      device.deviceBounds[i][1] = bounds.SignedMaximum;
    }
    if (perChannel) storeRecord<ULONG>(member, 0x10000);  // 1 dB steps
    storeRecord(member + boundsAt, KSPROPERTY_BOUNDS_LONG{quillon::kVolumeLevelMin, 0});
  }
  return result.Status;
}

NTSTATUS topologyNodesGet(IRP* irp, KSIDENTIFIER* request, void* data) {
  FilterDevice& device = deviceOf(irp);
  if (device.supermixNode.load() >= 0) return notMine(irp);
  const IO_STATUS_BLOCK result = forwardAsIs(irp, request, data);
  if (NT_SUCCESS(result.Status)) {
    const auto* list = static_cast<const uint8_t*>(data);
    const size_t available = std::min<size_t>(outputLength(irp), result.Information);
    if (available >= sizeof(KSMULTIPLE_ITEM)) {
      const ULONG count = loadRecord<KSMULTIPLE_ITEM>(list).Count;
      for (ULONG i = 0; i < count && sizeof(KSMULTIPLE_ITEM) + (i + 1) * sizeof(GUID) <= available; ++i) {
        if (loadRecord<GUID>(list + sizeof(KSMULTIPLE_ITEM) + i * sizeof(GUID)) == KSNODETYPE_SUPERMIX) {
          device.supermixNode.store(static_cast<LONG>(i));
          break;
        }
      }
    }
  }
  return finishWith(irp, result);
}

const KSPROPERTY_ITEM kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_DATAFORMAT, nullptr, 24, 64, dataFormatSet, passDownHandler},
};
const KSPROPERTY_ITEM kPinItems[] = {
    {KSPROPERTY_PIN_DATARANGES, dataRangesGet, 32, 0, nullptr, passDownHandler},
    {KSPROPERTY_PIN_DATAINTERSECTION, dataIntersectionGet, 40, 0, nullptr, passDownHandler},
};
const KSPROPERTY_ITEM kAudioItems[] = {
    {KSPROPERTY_AUDIO_POSITION, positionGet, 24, 16, positionSet, passDownHandler},
    {KSPROPERTY_AUDIO_POSITIONEX, positionGet, 24, 40, positionSet, passDownHandler},
    {KSPROPERTY_AUDIO_CHANNEL_CONFIG, channelConfigGet, 32, 4, channelConfigSet, channelConfigSupport},
    {KSPROPERTY_AUDIO_VOLUMELEVEL, volumeGet, 40, 4, volumeSet, volumeSupport},
};
const KSPROPERTY_ITEM kTopologyItems[] = {
    {KSPROPERTY_TOPOLOGY_NODES, topologyNodesGet, 24, 0, nullptr, passDownHandler},
};
const KSPROPERTY_SET kPropertySets[] = {
    {&KSPROPSETID_Connection, ULONG{std::size(kConnectionItems)}, kConnectionItems},
    {&KSPROPSETID_Pin, ULONG{std::size(kPinItems)}, kPinItems},
    {&KSPROPSETID_Audio, ULONG{std::size(kAudioItems)}, kAudioItems},
    {&KSPROPSETID_Topology, ULONG{std::size(kTopologyItems)}, kTopologyItems},
};

}  // namespace

NTSTATUS interceptProperty(FilterDevice& device, IRP* irp) {
  const NTSTATUS status = KsPropertyHandler(irp, ULONG{std::size(kPropertySets)}, kPropertySets);
  if (status == STATUS_NOT_FOUND) return passDown(device, irp);
  if (status == STATUS_MORE_PROCESSING_REQUIRED) return IoCallDriver(device.lowerDevice, irp);
  return completeRequest(irp, status, irp->IoStatus.Information);
}

}  // namespace sonavex
