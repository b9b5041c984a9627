/*
 * Simulates a USB headset's audio driver that checks stream formats, records the bytes written to
 * it and keeps volume and mute levels. The constructor builds the device and stores a pointer to
 * the shared State in its extension, where the dispatch routines find it. Opening a pin adds a
 * record, writes append to that record, and property requests go through tables to the handlers.
 * The public methods read copies of this state under its mutex, and can hold writes pending until
 * they are released.
 */
#include "platform/winsim/usbaudio/usb_audio.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "platform/winsim/kernel/pnp.h"

namespace winsim {

// The mutex guards the pin records, levels, counters and held requests. config, link and lower are
// set up by the constructor, and handlers read them without the lock.
struct UsbAudioHeadset::State {
  UsbAudioConfig config;
  mutable std::mutex mutex;
  std::vector<UsbPinRecord> pins;
  // An index stays valid because pins only grows, whereas a pointer would be lost when the vector
  // reallocates.
  std::map<const FILE_OBJECT*, size_t> pinOf;  // pin files -> index in pins
  std::vector<LONG> volume;
  std::vector<uint32_t> mute;
  size_t volumeSets = 0;
  size_t refused = 0;
  std::vector<ULONG> codes;
  bool hold = false;
  std::vector<IRP*> held;
  UNICODE_STRING link{};
  DEVICE_OBJECT* lower = nullptr;
};

namespace {

using State = UsbAudioHeadset::State;

// The extension holds only a pointer to the State, which the headset object owns; hence the double
// dereference.
State& stateOf(DEVICE_OBJECT* device) { return **static_cast<State**>(device->DeviceExtension); }
State& stateOf(IRP* irp) { return stateOf(IoGetCurrentIrpStackLocation(irp)->DeviceObject); }

// Completes the request, so the caller must not touch irp afterwards. The status is returned from
// the argument for the same reason.
NTSTATUS finish(IRP* irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// available counts the wave format's bytes. The extensible form needs all 40 of them, since its
// SubFormat occupies bytes 24 to 39.
bool isPcm(const WAVEFORMATEX& w, const uint8_t* extensible, size_t available) {
  if (w.wFormatTag == WAVE_FORMAT_PCM) return true;
  if (w.wFormatTag != WAVE_FORMAT_EXTENSIBLE || available < sizeof(WAVEFORMATEXTENSIBLE)) return false;
  return loadRecord<WAVEFORMATEXTENSIBLE>(extensible).SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
}

// Whether the device plays this format: stereo PCM inside one of its ranges, consistent sizes.
bool plays(const State& s, const WAVEFORMATEX& w) {
  // For 48000 Hz, 16-bit stereo the block must be 2 * 16 / 8 = 4 bytes and the byte rate 48000 * 4
  // = 192000. Any other combination of these fields is refused, even when rate and depth lie in a
  // range.
  if (w.nChannels != 2 || w.wBitsPerSample == 0 || w.wBitsPerSample % 8) return false;
  if (w.nBlockAlign != 2 * w.wBitsPerSample / 8) return false;
  if (w.nAvgBytesPerSec != w.nSamplesPerSec * w.nBlockAlign) return false;
  for (const auto& r : s.config.ranges)
    if (w.nSamplesPerSec >= r.minRate && w.nSamplesPerSec <= r.maxRate &&
        w.wBitsPerSample >= r.minBits && w.wBitsPerSample <= r.maxBits)
      return true;
  return false;
}

// Reads a data format (KSDATAFORMAT + wave format) of `size` bytes; false when malformed.
bool readFormat(const uint8_t* p, size_t size, WAVEFORMATEXTENSIBLE* out) {
  // The smallest accepted format is 64 + 18 = 82 bytes.
  if (size < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) return false;
  const auto format = loadRecord<KSDATAFORMAT>(p);
  if (!(format.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) return false;
  // FormatSize is bounded on both sides: large enough for a plain wave format, and no larger than
  // the bytes present. Bytes beyond FormatSize are ignored.
  if (format.FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) || format.FormatSize > size) return false;
  const uint8_t* wave = p + sizeof(KSDATAFORMAT);
  const size_t waveBytes = format.FormatSize - sizeof(KSDATAFORMAT);
  *out = WAVEFORMATEXTENSIBLE{};
  // Copies at most 40 bytes over a zeroed record, so a plain 18-byte format leaves the extensible
  // fields zero and a longer one cannot overrun out.
  std::memcpy(out, wave, std::min(waveBytes, sizeof(WAVEFORMATEXTENSIBLE)));
  return isPcm(out->Format, wave, waveBytes);
}

// An empty name or \global opens the device without a pin record. A pin name carries a binary
// connect record and format, which must name the render pin and a playable format. Other names are
// not found.
NTSTATUS onCreate(DEVICE_OBJECT* device, IRP* irp) {
  State& s = stateOf(device);
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  const std::u16string_view name = view(file->FileName);
  if (name.empty() || name == u"\\global") return finish(irp, STATUS_SUCCESS);
  // The length test comes first so that the character at index 38, the backslash, can be read. The
  // prefix is compared without regard to case.
  if (name.size() > kKsStringPinLength && _wcsnicmp(name.data(), KSSTRING_Pin, kKsStringPinLength) == 0 &&
      name[kKsStringPinLength] == u'\\') {
    // What follows the backslash is raw record bytes stored two to a character, so the byte count
    // is twice the remaining length.
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data() + kKsStringPinLength + 1);
    const size_t size = (name.size() - kKsStringPinLength - 1) * 2;
    WAVEFORMATEXTENSIBLE format;
    // The size test must stay first: it keeps the later subtraction from wrapping and the record
    // reads inside the name.
    bool ok = size >= sizeof(KSPIN_CONNECT) &&
              loadRecord<KSPIN_CONNECT>(bytes).PinId == kUsbRenderPin &&
              readFormat(bytes + sizeof(KSPIN_CONNECT), size - sizeof(KSPIN_CONNECT), &format);
    std::lock_guard lock(s.mutex);
    // ok is tested before plays because format may be unset when parsing stopped early.
    if (!ok || !plays(s, format.Format)) {
      ++s.refused;
      return finish(irp, STATUS_NO_MATCH);
    }
    // The size before the push is the index of the new record: with two pins already recorded,
    // this file maps to index 2.
    s.pinOf[file] = s.pins.size();
    s.pins.push_back(UsbPinRecord{format, {}, 0, false});
    return finish(irp, STATUS_SUCCESS);
  }
  return finish(irp, STATUS_OBJECT_NAME_NOT_FOUND);
}

NTSTATUS onClose(DEVICE_OBJECT* device, IRP* irp) {
  State& s = stateOf(device);
  {
    std::lock_guard lock(s.mutex);
    auto it = s.pinOf.find(IoGetCurrentIrpStackLocation(irp)->FileObject);
    if (it != s.pinOf.end()) {
      // The record stays in pins, marked closed, so its format and received bytes can still be
      // inspected. Only the file's mapping goes, and a file that never was a pin simply closes.
      s.pins[it->second].closed = true;
      s.pinOf.erase(it);
    }
  }
  return finish(irp, STATUS_SUCCESS);
}

// The caller must hold s.mutex and use the pointer only while holding it, as another open can
// reallocate pins. Returns null when the request's file is not an open pin.
UsbPinRecord* pinOf(State& s, IRP* irp) {
  auto it = s.pinOf.find(IoGetCurrentIrpStackLocation(irp)->FileObject);
  return it == s.pinOf.end() ? nullptr : &s.pins[it->second];
}

// ---- Properties --------------------------------------------------------------------------

ULONG outputLength(IRP* irp) {
  return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}
ULONG inputLength(IRP* irp) {
  return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
}

// Answers a variable-size get: a size query, a short buffer or the data.
NTSTATUS answer(IRP* irp, void* data, const std::vector<uint8_t>& bytes) {
  const ULONG out = outputLength(irp);
  if (out == 0) {
    irp->IoStatus.Information = bytes.size();
    return STATUS_BUFFER_OVERFLOW;
  }
  if (out < bytes.size()) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(data, bytes.data(), bytes.size());
  irp->IoStatus.Information = bytes.size();
  return STATUS_SUCCESS;
}

NTSTATUS pinDataFlow(IRP* irp, KSIDENTIFIER* request, void* data) {
  const auto pin = loadRecord<KSP_PIN>(request);
  if (pin.PinId > kUsbCapturePin) return STATUS_INVALID_PARAMETER;
  // Direction is seen from the device: the render pin takes data in, the capture pin gives it out.
  storeRecord<ULONG>(data, pin.PinId == kUsbRenderPin ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT);
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

// Both pins report the same configured ranges. The list header's Size includes the header itself,
// so two ranges give 8 + 2 * 88 = 184 bytes.
NTSTATUS pinDataRanges(IRP* irp, KSIDENTIFIER* request, void* data) {
  const auto pin = loadRecord<KSP_PIN>(request);
  if (pin.PinId > kUsbCapturePin) return STATUS_INVALID_PARAMETER;
  const State& s = stateOf(irp);
  std::vector<uint8_t> bytes(sizeof(KSMULTIPLE_ITEM) + s.config.ranges.size() * sizeof(KSDATARANGE_AUDIO));
  storeRecord(bytes.data(), KSMULTIPLE_ITEM{static_cast<ULONG>(bytes.size()),
                                            static_cast<ULONG>(s.config.ranges.size())});
  for (size_t i = 0; i < s.config.ranges.size(); ++i) {
    const auto& r = s.config.ranges[i];
    KSDATARANGE_AUDIO range{};
    range.DataRange = {sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                       KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    range.MaximumChannels = r.maxChannels;
    range.MinimumBitsPerSample = r.minBits;
    range.MaximumBitsPerSample = r.maxBits;
    range.MinimumSampleFrequency = r.minRate;
    range.MaximumSampleFrequency = r.maxRate;
    storeRecord(bytes.data() + sizeof(KSMULTIPLE_ITEM) + i * sizeof(KSDATARANGE_AUDIO), range);
  }
  return answer(irp, data, bytes);
}

// The input is a KSP_PIN, a list header and the caller's ranges. The first of these that overlaps
// a configured range decides the answer: a plain stereo PCM format at the highest rate and depth
// both sides allow.
NTSTATUS pinDataIntersection(IRP* irp, KSIDENTIFIER* request, void* data) {
  const State& s = stateOf(irp);
  const auto* in = reinterpret_cast<const uint8_t*>(request);
  const ULONG inLength = inputLength(irp);
  const auto items = loadRecord<KSMULTIPLE_ITEM>(in + sizeof(KSP_PIN));
  // The subtraction cannot wrap, because the property table demands at least 32 + 8 = 40 input
  // bytes before this handler runs.
  if (items.Size < sizeof(KSMULTIPLE_ITEM) || items.Size > inLength - sizeof(KSP_PIN))
    return STATUS_INVALID_PARAMETER;
  const uint8_t* at = in + sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM);
  const uint8_t* end = in + sizeof(KSP_PIN) + items.Size;
  for (ULONG i = 0; i < items.Count; ++i) {
    // Count comes from the caller, so every step is checked against the end of the list. A Count
    // larger than the ranges supplied ends here as an invalid parameter.
    if (end - at < static_cast<ptrdiff_t>(sizeof(KSDATARANGE))) return STATUS_INVALID_PARAMETER;
    const auto range = loadRecord<KSDATARANGE>(at);
    if (range.FormatSize < sizeof(KSDATARANGE) || range.FormatSize > static_cast<size_t>(end - at))
      return STATUS_INVALID_PARAMETER;
    // 84 is the 64-byte header plus five 4-byte fields. The structure's own size is 88 with tail
    // padding, so callers that leave the padding out are accepted too.
    if (range.FormatSize >= 84 && range.MajorFormat == KSDATAFORMAT_TYPE_AUDIO &&
        range.SubFormat == KSDATAFORMAT_SUBTYPE_PCM &&
        range.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
      KSDATARANGE_AUDIO audio{};
      std::memcpy(&audio, at, 84);
      for (const auto& r : s.config.ranges) {
        // The lower of the two maxima must reach the higher of the two minima. A caller's 8000 to
        // 96000 against a device's 44100 to 48000 gives 48000, which passes; a caller's maximum of
        // 32000 falls below 44100 and the range is skipped.
        const ULONG rate = std::min(audio.MaximumSampleFrequency, r.maxRate);
        const ULONG bits = std::min(audio.MaximumBitsPerSample, r.maxBits);
        if (rate < std::max(audio.MinimumSampleFrequency, r.minRate)) continue;
        if (bits < std::max(audio.MinimumBitsPerSample, r.minBits)) continue;
        if (audio.MaximumChannels < 2) continue;
        std::vector<uint8_t> bytes(sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX));
        // For 24 bits the block is 2 * 24 / 8 = 6 bytes, so 48000 Hz gives a byte rate of 288000.
        const uint16_t block = static_cast<uint16_t>(2 * bits / 8);
        storeRecord(bytes.data(), KSDATAFORMAT{static_cast<ULONG>(bytes.size()), 0, block, 0,
                                               KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                                               KSDATAFORMAT_SPECIFIER_WAVEFORMATEX});
        storeRecord(bytes.data() + sizeof(KSDATAFORMAT),
                    WAVEFORMATEX{WAVE_FORMAT_PCM, 2, rate, rate * block, block,
                                 static_cast<uint16_t>(bits), 0});
        return answer(irp, data, bytes);
      }
    }
    // Ranges start on 8-byte boundaries, so a FormatSize of 84 advances by 88.
    at += (range.FormatSize + 7) & ~7u;
    // Rounding can step past an unpadded last range. Clamping keeps end - at from going negative.
    if (at > end) at = end;
  }
  return STATUS_NO_MATCH;
}

// This is a set request, so the new format arrives in the data buffer and outputLength gives its
// size. The pin's format is replaced only after every check passes; a refused one leaves the old
// format in force.
NTSTATUS connectionDataFormat(IRP* irp, KSIDENTIFIER*, void* data) {
  State& s = stateOf(irp);
  WAVEFORMATEXTENSIBLE format;
  if (!readFormat(static_cast<const uint8_t*>(data), outputLength(irp), &format)) return STATUS_NO_MATCH;
  std::lock_guard lock(s.mutex);
  UsbPinRecord* pin = pinOf(s, irp);
  if (!pin) return STATUS_INVALID_DEVICE_REQUEST;
  if (!plays(s, format.Format)) return STATUS_NO_MATCH;
  pin->format = format;
  return STATUS_SUCCESS;
}

NTSTATUS positionGet(IRP* irp, KSIDENTIFIER* request, void* data) {
  State& s = stateOf(irp);
  std::lock_guard lock(s.mutex);
  UsbPinRecord* pin = pinOf(s, irp);
  if (!pin) return STATUS_INVALID_DEVICE_REQUEST;
  // Play and write offsets are both the total bytes received: after two writes of 1920 bytes each
  // reads 3840.
  const KSAUDIO_POSITION position{pin->received.size(), pin->received.size()};
  // Two table entries share this handler, and the property identifier selects the record to
  // return. The timestamps in the longer record are constants, not clock readings.
  if (request->Id == KSPROPERTY_AUDIO_POSITIONEX) {
    KSAUDIO_POSITIONEX ex{10000000, 1, position, 2};
    storeRecord(data, ex);
    irp->IoStatus.Information = sizeof ex;
  } else {
    storeRecord(data, position);
    irp->IoStatus.Information = sizeof position;
  }
  return STATUS_SUCCESS;
}

// Accepted on an open pin but changes nothing; the reported position still follows the bytes
// received.
NTSTATUS positionSet(IRP* irp, KSIDENTIFIER*, void*) {
  State& s = stateOf(irp);
  std::lock_guard lock(s.mutex);
  return pinOf(s, irp) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
}

// Shared by the volume and mute handlers, which therefore answer on the same node. The channel it
// returns is below volumeChannels, the size the constructor gives both level vectors, so callers
// may index with it directly.
NTSTATUS volumeCheck(const State& s, KSIDENTIFIER* request, LONG* channel) {
  const auto p = loadRecord<KSNODEPROPERTY_AUDIO_CHANNEL>(request);
  if (static_cast<LONG>(p.NodeProperty.NodeId) != s.config.volumeNode) return STATUS_INVALID_DEVICE_REQUEST;
  if (p.Channel < 0 || static_cast<ULONG>(p.Channel) >= s.config.volumeChannels) return STATUS_INVALID_PARAMETER;
  *channel = p.Channel;
  return STATUS_SUCCESS;
}

NTSTATUS volumeGet(IRP* irp, KSIDENTIFIER* request, void* data) {
  State& s = stateOf(irp);
  LONG channel;
  if (NTSTATUS st = volumeCheck(s, request, &channel); !NT_SUCCESS(st)) return st;
  std::lock_guard lock(s.mutex);
  storeRecord<LONG>(data, s.volume[channel]);
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS volumeSet(IRP* irp, KSIDENTIFIER* request, void* data) {
  State& s = stateOf(irp);
  LONG channel;
  if (NTSTATUS st = volumeCheck(s, request, &channel); !NT_SUCCESS(st)) return st;
  // Out-of-range levels are limited rather than refused: with bounds of -6000 and 0, a request for
  // 500 stores 0.
  const LONG level = std::clamp(loadRecord<LONG>(data), s.config.volumeMinimum, s.config.volumeMaximum);
  std::lock_guard lock(s.mutex);
  s.volume[channel] = level;
  // Counts each accepted set, even one that leaves the level unchanged.
  ++s.volumeSets;
  return STATUS_SUCCESS;
}

NTSTATUS muteGet(IRP* irp, KSIDENTIFIER* request, void* data) {
  State& s = stateOf(irp);
  LONG channel;
  if (NTSTATUS st = volumeCheck(s, request, &channel); !NT_SUCCESS(st)) return st;
  std::lock_guard lock(s.mutex);
  storeRecord<uint32_t>(data, s.mute[channel]);
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS muteSet(IRP* irp, KSIDENTIFIER* request, void* data) {
  State& s = stateOf(irp);
  LONG channel;
  if (NTSTATUS st = volumeCheck(s, request, &channel); !NT_SUCCESS(st)) return st;
  std::lock_guard lock(s.mutex);
  // Any nonzero value is stored as 1, so setting 5 reads back as 1.
  s.mute[channel] = loadRecord<uint32_t>(data) ? 1 : 0;
  return STATUS_SUCCESS;
}

// The buffer size selects the answer. Exactly 4 bytes gets the access flags, less than a
// description is too small otherwise, and room for the description but not the members gets the
// description alone. Only a buffer of the full size receives the bounds.
NTSTATUS volumeSupport(IRP* irp, KSIDENTIFIER* request, void* data) {
  const State& s = stateOf(irp);
  const auto p = loadRecord<KSNODEPROPERTY>(request);
  if (static_cast<LONG>(p.NodeId) != s.config.volumeNode) return STATUS_INVALID_DEVICE_REQUEST;
  const ULONG access = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
  const bool perChannel = s.config.members == VolumeMembers::PerChannel;
  const ULONG memberSize = perChannel ? sizeof(KSPROPERTY_STEPPING_LONG) : sizeof(KSPROPERTY_BOUNDS_LONG);
  // With two channels, stepped members take 40 + 16 + 2 * 16 = 88 bytes and plain bounds 40 + 16 +
  // 2 * 8 = 72.
  const ULONG total = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                      s.config.volumeChannels * memberSize;
  const ULONG out = outputLength(irp);
  if (out == sizeof(ULONG)) {
    storeRecord(data, access);
    irp->IoStatus.Information = 4;
    return STATUS_SUCCESS;
  }
  if (out < sizeof(KSPROPERTY_DESCRIPTION)) return STATUS_BUFFER_TOO_SMALL;
  KSPROPERTY_DESCRIPTION description{};
  description.AccessFlags = access;
  // Gives the full size even when only the description fits, so the caller can learn how much to
  // allocate and ask again.
  description.DescriptionSize = total;
  description.PropTypeSet = {KSPROPTYPESETID_General, 0, 0};
  description.MembersListCount = 1;
  storeRecord(data, description);
  if (out < total) {
    irp->IoStatus.Information = sizeof description;
    return STATUS_SUCCESS;
  }
  auto* at = static_cast<uint8_t*>(data) + sizeof description;
  storeRecord(at, KSPROPERTY_MEMBERSHEADER{perChannel ? KSPROPERTY_MEMBER_STEPPEDRANGES : KSPROPERTY_MEMBER_RANGES,
                                           memberSize, s.config.volumeChannels,
                                           perChannel ? KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL
                                                      : KSPROPERTY_MEMBER_FLAG_DEFAULT});
  at += sizeof(KSPROPERTY_MEMBERSHEADER);
  // Both layouts hold one member per channel, all with the same limits. Only the stepped layout
  // carries the step.
  for (ULONG c = 0; c < s.config.volumeChannels; ++c, at += memberSize) {
    const KSPROPERTY_BOUNDS_LONG bounds{s.config.volumeMinimum, s.config.volumeMaximum};
    if (perChannel)
      storeRecord(at, KSPROPERTY_STEPPING_LONG{s.config.volumeStep, 0, bounds});
    else
      storeRecord(at, bounds);
  }
  irp->IoStatus.Information = total;
  return STATUS_SUCCESS;
}

NTSTATUS topologyNodes(IRP* irp, KSIDENTIFIER*, void* data) {
  const State& s = stateOf(irp);
  std::vector<uint8_t> bytes(sizeof(KSMULTIPLE_ITEM) + s.config.nodeCount * sizeof(GUID));
  storeRecord(bytes.data(), KSMULTIPLE_ITEM{static_cast<ULONG>(bytes.size()), s.config.nodeCount});
  for (ULONG i = 0; i < s.config.nodeCount; ++i) {
    // A node's type follows from its index. The supermix test comes first and wins if both
    // settings name one index; nodes matching neither are sums. Three nodes give 8 + 3 * 16 = 56
    // bytes.
    const GUID& type = static_cast<LONG>(i) == s.config.supermixNode ? KSNODETYPE_SUPERMIX
                       : static_cast<LONG>(i) == s.config.volumeNode ? KSNODETYPE_VOLUME
                                                                     : KSNODETYPE_SUM;
    storeRecord(bytes.data() + sizeof(KSMULTIPLE_ITEM) + i * sizeof(GUID), type);
  }
  return answer(irp, data, bytes);
}

// Each row holds the identifier, get handler, minimum input size, minimum data size, set handler
// and support handler. The handlers read their input records without checking its length, so the
// minimum input size must cover what they load.
const KSPROPERTY_ITEM kPinItems[] = {
    {KSPROPERTY_PIN_DATAFLOW, pinDataFlow, sizeof(KSP_PIN), sizeof(ULONG), nullptr, nullptr},
    {KSPROPERTY_PIN_DATARANGES, pinDataRanges, sizeof(KSP_PIN), 0, nullptr, nullptr},
    {KSPROPERTY_PIN_DATAINTERSECTION, pinDataIntersection, sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), 0, nullptr, nullptr},
};
// Without a get handler, the format can be set but not read back.
const KSPROPERTY_ITEM kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_DATAFORMAT, nullptr, sizeof(KSPROPERTY), sizeof(KSDATAFORMAT), connectionDataFormat, nullptr},
};
// Mute and volume need the longer request because it names a node and channel. Position requests
// need only the property, since the file identifies the pin.
const KSPROPERTY_ITEM kAudioItems[] = {
    {KSPROPERTY_AUDIO_MUTE, muteGet, sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), sizeof(ULONG), muteSet, nullptr},
    {KSPROPERTY_AUDIO_POSITION, positionGet, sizeof(KSPROPERTY), sizeof(KSAUDIO_POSITION), positionSet, nullptr},
    {KSPROPERTY_AUDIO_POSITIONEX, positionGet, sizeof(KSPROPERTY), sizeof(KSAUDIO_POSITIONEX), positionSet, nullptr},
    {KSPROPERTY_AUDIO_VOLUMELEVEL, volumeGet, sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), sizeof(LONG), volumeSet, volumeSupport},
};
const KSPROPERTY_ITEM kTopologyItems[] = {
    {KSPROPERTY_TOPOLOGY_NODES, topologyNodes, sizeof(KSPROPERTY), 0, nullptr, nullptr},
};
const KSPROPERTY_SET kPropertySets[] = {
    {&KSPROPSETID_Pin, ULONG{std::size(kPinItems)}, kPinItems},
    {&KSPROPSETID_Connection, ULONG{std::size(kConnectionItems)}, kConnectionItems},
    {&KSPROPSETID_Audio, ULONG{std::size(kAudioItems)}, kAudioItems},
    {&KSPROPSETID_Topology, ULONG{std::size(kTopologyItems)}, kTopologyItems},
};

// ---- Streaming ---------------------------------------------------------------------------

NTSTATUS writeStream(State& s, IRP* irp) {
  const ULONG length = outputLength(irp);
  auto* headers = static_cast<uint8_t*>(irp->UserBuffer);
  std::unique_lock lock(s.mutex);
  UsbPinRecord* pin = pinOf(s, irp);
  if (!pin) return finish(irp, STATUS_INVALID_DEVICE_REQUEST);
  for (ULONG at = 0; at < length;) {
    if (length - at < sizeof(KSSTREAM_HEADER)) return finish(irp, STATUS_INVALID_BUFFER_SIZE);
    const auto header = loadRecord<KSSTREAM_HEADER>(headers + at);
    // Size must cover a header and stay within the buffer. That makes the loop advance every time
    // and keeps length - at from wrapping.
    if (header.Size < sizeof(KSSTREAM_HEADER) || header.Size > length - at)
      return finish(irp, STATUS_INVALID_BUFFER_SIZE);
    // Data is not touched when a header carries no bytes.
    if (header.DataUsed) {
      const auto* bytes = static_cast<const uint8_t*>(header.Data);
      pin->received.insert(pin->received.end(), bytes, bytes + header.DataUsed);
    }
    at += header.Size;
  }
  ++pin->writes;
  if (s.hold) {
    // Marking and queuing both happen under the lock, so releaseWrites cannot complete the request
    // before it is marked pending. A request marked this way must be answered with STATUS_PENDING.
    IoMarkIrpPending(irp);
    s.held.push_back(irp);
    return STATUS_PENDING;
  }
  // Completion can run the sender's completion routine, which may send another write. The lock is
  // released first so that write can take it.
  lock.unlock();
  return finish(irp, STATUS_SUCCESS, length);
}

NTSTATUS onDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
  State& s = stateOf(device);
  const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  {
    std::lock_guard lock(s.mutex);
    // Recorded before dispatch, so codes that end up refused are listed too.
    s.codes.push_back(code);
  }
  switch (code) {
    case IOCTL_KS_PROPERTY: {
      const NTSTATUS status =
          KsPropertyHandler(irp, ULONG{std::size(kPropertySets)}, kPropertySets);
      // KsPropertyHandler leaves the request uncompleted. Information is passed along because
      // finish would otherwise reset the handler's byte count to 0.
      return finish(irp, status, irp->IoStatus.Information);
    }
    case IOCTL_KS_WRITE_STREAM:
      return writeStream(s, irp);
    case IOCTL_KS_RESET_STATE:
      return finish(irp, STATUS_SUCCESS);
    default:
      return finish(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// Stops the completion from travelling further up, which hands the request back to onPnp to finish
// itself. The event lives on the stack of onPnp, so that routine has to wait for a pending request
// before returning.
NTSTATUS signalEvent(DEVICE_OBJECT*, IRP*, void* context) {
  KeSetEvent(static_cast<KEVENT*>(context), 0, false);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS onPnp(DEVICE_OBJECT* device, IRP* irp) {
  State& s = stateOf(device);
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  if (minor == IRP_MN_START_DEVICE) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    // The location is copied rather than skipped because a completion routine needs the next
    // location to itself.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, signalEvent, &done, true, true, true);
    // If the lower driver did not return pending, the completion routine has already run and there
    // is nothing to wait for.
    if (IoCallDriver(s.lower, irp) == STATUS_PENDING)
      KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    // The interface is enabled only once the device below has started, so nobody is told of a
    // device that failed to start.
    if (NT_SUCCESS(status)) IoSetDeviceInterfaceState(&s.link, true);
    return finish(irp, status);
  }
  if (minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_REMOVE_DEVICE) {
    // The interface is withdrawn before the removal goes down the stack.
    IoSetDeviceInterfaceState(&s.link, false);
    irp->IoStatus.Status = STATUS_SUCCESS;
  }
  IoSkipCurrentIrpStackLocation(irp);
  DEVICE_OBJECT* lower = s.lower;
  const NTSTATUS status = IoCallDriver(lower, irp);
  if (minor == IRP_MN_REMOVE_DEVICE) {
    // Detaching and deleting wait until the lower driver has handled the removal. The request may
    // be gone by then, so the result comes from the saved status.
    IoDetachDevice(lower);
    IoDeleteDevice(device);
  }
  return status;
}

NTSTATUS onPower(DEVICE_OBJECT* device, IRP* irp) {
  // Called while the current stack location is still this driver's, before it is skipped.
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(stateOf(device).lower, irp);
}

NTSTATUS onOther(DEVICE_OBJECT*, IRP* irp) { return finish(irp, STATUS_SUCCESS); }

NTSTATUS usbEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
  // The default goes in first; filling the table after the specific routines would overwrite them.
  for (auto& f : driver->MajorFunction) f = onOther;
  driver->MajorFunction[IRP_MJ_CREATE] = onCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = onClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = onDeviceControl;
  driver->MajorFunction[IRP_MJ_PNP] = onPnp;
  driver->MajorFunction[IRP_MJ_POWER] = onPower;
  return STATUS_SUCCESS;
}

}  // namespace

UsbAudioHeadset::UsbAudioHeadset(std::u16string instancePath, std::vector<std::u16string> hardwareIds,
                                 UsbAudioConfig config)
    : state_(std::make_shared<State>()) {
  FaultSuspension own;  // the device below the filter is not the driver under test
  state_->config = std::move(config);
  // Sized by the same channel count that volumeCheck tests against. Levels start at 0 and all
  // channels unmuted.
  state_->volume.assign(state_->config.volumeChannels, 0);
  state_->mute.assign(state_->config.volumeChannels, 0);
  driver_ = loadDriver(u"usbaudio", usbEntry);
  System& sys = System::current();
  physical_ = sys.pnp().createPhysicalDevice(std::move(instancePath), std::move(hardwareIds));
  IoCreateDevice(driver_.get(), sizeof(State*), nullptr, 0x2F, 0, false, &function_);
  *static_cast<State**>(function_->DeviceExtension) = state_.get();
  // The extension already points to the State here, because requests can reach the device once it
  // is attached.
  state_->lower = IoAttachDeviceToDeviceStack(function_, physical_);
  UNICODE_STRING reference;
  RtlInitUnicodeString(&reference, kUsbAudioReference);
  // Registration only creates the link; the interface stays disabled until onPnp handles the
  // start.
  IoRegisterDeviceInterface(physical_, &quillon::KSCATEGORY_AUDIO, &reference, &state_->link);
  // A driver has to clear this flag itself for devices created outside its entry routine.
  function_->Flags &= ~DO_DEVICE_INITIALIZING;
}

UsbAudioHeadset::~UsbAudioHeadset() {
  // Completes writes still held, so their senders are not left waiting after the headset is gone.
  releaseWrites();
  RtlFreeUnicodeString(&state_->link);
}

std::u16string UsbAudioHeadset::audioInterface() const { return std::u16string(view(state_->link)); }

std::vector<UsbPinRecord> UsbAudioHeadset::pins() const {
  std::lock_guard lock(state_->mutex);
  return state_->pins;
}

std::vector<LONG> UsbAudioHeadset::volumeLevels() const {
  std::lock_guard lock(state_->mutex);
  return state_->volume;
}

std::vector<uint32_t> UsbAudioHeadset::muteStates() const {
  std::lock_guard lock(state_->mutex);
  return state_->mute;
}

size_t UsbAudioHeadset::volumeSets() const {
  std::lock_guard lock(state_->mutex);
  return state_->volumeSets;
}

size_t UsbAudioHeadset::opensRefused() const {
  std::lock_guard lock(state_->mutex);
  return state_->refused;
}

std::vector<ULONG> UsbAudioHeadset::controlCodesSeen() const {
  std::lock_guard lock(state_->mutex);
  return state_->codes;
}

// Affects later writes only. Turning it off leaves those already held pending until releaseWrites.
void UsbAudioHeadset::holdWrites(bool hold) {
  std::lock_guard lock(state_->mutex);
  state_->hold = hold;
}

size_t UsbAudioHeadset::heldWrites() const {
  std::lock_guard lock(state_->mutex);
  return state_->held.size();
}

void UsbAudioHeadset::releaseWrites() {
  std::vector<IRP*> held;
  {
    std::lock_guard lock(state_->mutex);
    // Swapping the list out under the lock means each request is completed once, even if two calls
    // overlap. Completion then runs unlocked, so its callbacks may send further writes.
    held.swap(state_->held);
  }
  for (IRP* irp : held) finish(irp, STATUS_SUCCESS, outputLength(irp));
}

// Builds the name that onCreate takes apart. The plain form holds 72 + 64 + 18 = 154 bytes, or 77
// characters after the 39 of prefix and backslash; the extensible form holds 176 bytes, or 88
// characters.
std::u16string pinCreateName(ULONG pinId, const WAVEFORMATEXTENSIBLE& format, bool extensible) {
  const size_t waveBytes = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
  std::vector<uint8_t> bytes(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) + waveBytes);
  KSPIN_CONNECT connect{};
  connect.PinId = pinId;
  storeRecord(bytes.data(), connect);
  KSDATAFORMAT dataFormat{static_cast<ULONG>(sizeof(KSDATAFORMAT) + waveBytes), 0,
                          format.Format.nBlockAlign, 0, KSDATAFORMAT_TYPE_AUDIO,
                          KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
  storeRecord(bytes.data() + sizeof(KSPIN_CONNECT), dataFormat);
  std::memcpy(bytes.data() + sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT), &format, waveBytes);
  // Bytes are packed two to a character, so an odd count would lose its last byte in the division
  // below. Both current forms are even.
  if (bytes.size() % 2) bytes.push_back(0);
  std::u16string name(KSSTRING_Pin);
  name.push_back(u'\\');
  const size_t at = name.size();
  name.resize(at + bytes.size() / 2);
  std::memcpy(name.data() + at, bytes.data(), bytes.size());
  return name;
}

// A mask of 0 gives the plain form. Any other mask gives the extensible one, whose cbSize of 22 is
// the 40-byte record less the 18-byte plain part. For 48000 Hz, 2 channels and 16 bits the block
// is 4 and the byte rate 192000.
WAVEFORMATEXTENSIBLE pcmFormat(ULONG rate, uint16_t channels, uint16_t bits, uint32_t mask) {
  WAVEFORMATEXTENSIBLE f{};
  const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
  f.Format = {mask ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM, channels, rate, rate * block, block, bits,
              static_cast<uint16_t>(mask ? 22 : 0)};
  if (mask) {
    f.Samples.wValidBitsPerSample = bits;
    f.dwChannelMask = mask;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  return f;
}

}  // namespace winsim
