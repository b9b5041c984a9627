// Kernel-streaming records in their published 64-bit layouts, the request codes and GUIDs
// the audio stack uses, and KsPropertyHandler's table-driven dispatch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winsim/kernel/io.h"
#include "protocol/control_protocol.h"

namespace winsim {

using quillon::GUID;

// ---- Request codes ---------------------------------------------------------------------------

constexpr ULONG IOCTL_KS_PROPERTY = 0x2F0003;
constexpr ULONG IOCTL_KS_WRITE_STREAM = 0x2F8013;
constexpr ULONG IOCTL_KS_READ_STREAM = 0x2F4017;
constexpr ULONG IOCTL_KS_RESET_STATE = 0x2F001B;
constexpr ULONG IOCTL_KS_HANDSHAKE = 0x2F001F;

// ---- GUIDs -----------------------------------------------------------------------------------

constexpr GUID KSPROPSETID_Connection = {0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSPROPSETID_Pin = {0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
constexpr GUID KSPROPSETID_Audio = {0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID KSPROPSETID_Topology = {0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSDATAFORMAT_TYPE_AUDIO = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID KSDATAFORMAT_SPECIFIER_NONE = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_SUPERMIX = {0x507AE360, 0xC554, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_VOLUME = {0x3A5ACC00, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_SUM = {0xDA441A60, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSPROPTYPESETID_General = {0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

// The name a pin open starts with, before its backslash and the binary connect record.
constexpr char16_t KSSTRING_Pin[] = u"{146F1A80-4791-11D0-A5D6-28DB04C10000}";
constexpr size_t kKsStringPinLength = 38;

// ---- Property identifiers and flags ---------------------------------------------------------

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

constexpr ULONG KSPROPERTY_CONNECTION_DATAFORMAT = 2;
constexpr ULONG KSPROPERTY_PIN_DATAFLOW = 2;
constexpr ULONG KSPROPERTY_PIN_DATARANGES = 3;
constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 4;
constexpr ULONG KSPROPERTY_AUDIO_MUTE = 2;
constexpr ULONG KSPROPERTY_AUDIO_CHANNEL_CONFIG = 3;
constexpr ULONG KSPROPERTY_AUDIO_VOLUMELEVEL = 4;
constexpr ULONG KSPROPERTY_AUDIO_POSITION = 5;
constexpr ULONG KSPROPERTY_AUDIO_POSITIONEX = 50;
constexpr ULONG KSPROPERTY_TOPOLOGY_NODES = 1;

constexpr ULONG KSPIN_DATAFLOW_IN = 1;
constexpr ULONG KSPIN_DATAFLOW_OUT = 2;
constexpr ULONG KSRESET_BEGIN = 0;
constexpr ULONG KSRESET_END = 1;

constexpr ULONG KSPROPERTY_MEMBER_RANGES = 1;
constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 2;
constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 0x1;
constexpr ULONG KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL = 0x2;
constexpr ULONG KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM = 0x4;

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// ---- Records ---------------------------------------------------------------------------------

struct alignas(8) KSIDENTIFIER {  // published as a union with a 64-bit member
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
static_assert(sizeof(KSPROPERTY) == 24);

struct KSP_PIN {
  KSPROPERTY Property;
  ULONG PinId;
  ULONG Reserved;
};
static_assert(sizeof(KSP_PIN) == 32);

struct KSNODEPROPERTY {
  KSPROPERTY Property;
  ULONG NodeId;
  ULONG Reserved;
};
static_assert(sizeof(KSNODEPROPERTY) == 32);
static_assert(offsetof(KSNODEPROPERTY, NodeId) == 24);

struct KSNODEPROPERTY_AUDIO_CHANNEL {
  KSNODEPROPERTY NodeProperty;
  LONG Channel;
  ULONG Reserved;
};
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40);
static_assert(offsetof(KSNODEPROPERTY_AUDIO_CHANNEL, Channel) == 32);

struct KSMULTIPLE_ITEM {
  ULONG Size;
  ULONG Count;
};
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);

struct KSPIN_MEDIUM {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};

struct KSPRIORITY {
  ULONG PriorityClass;
  ULONG PrioritySubClass;
};

struct KSPIN_CONNECT {
  KSPIN_MEDIUM Interface;
  KSPIN_MEDIUM Medium;
  ULONG PinId;
  HANDLE PinToHandle;
  KSPRIORITY Priority;
};
static_assert(sizeof(KSPIN_CONNECT) == 72, "64-bit layout");
static_assert(offsetof(KSPIN_CONNECT, Medium) == 24);
static_assert(offsetof(KSPIN_CONNECT, PinId) == 48);
static_assert(offsetof(KSPIN_CONNECT, PinToHandle) == 56);
static_assert(offsetof(KSPIN_CONNECT, Priority) == 64);

struct alignas(8) KSDATAFORMAT {  // published as a union with a 64-bit member
  ULONG FormatSize;
  ULONG Flags;
  ULONG SampleSize;
  ULONG Reserved;
  GUID MajorFormat;
  GUID SubFormat;
  GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
static_assert(sizeof(KSDATAFORMAT) == 64);
static_assert(offsetof(KSDATAFORMAT, MajorFormat) == 16);
static_assert(offsetof(KSDATAFORMAT, SubFormat) == 32);
static_assert(offsetof(KSDATAFORMAT, Specifier) == 48);

#pragma pack(push, 1)
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    uint16_t wValidBitsPerSample;
    uint16_t wSamplesPerBlock;
    uint16_t wReserved;
  } Samples;
  uint32_t dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);

// A data format is followed directly by its wave format (plain or extensible).
constexpr ULONG kDataFormatWaveSize = 64 + 18;           // FormatSize of the plain form
constexpr ULONG kDataFormatExtensibleSize = 64 + 40;     // 104

struct KSDATARANGE_AUDIO {
  KSDATARANGE DataRange;
  ULONG MaximumChannels;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
};
static_assert(sizeof(KSDATARANGE_AUDIO) == 88);  // 84 bytes of fields, 8-byte aligned
static_assert(offsetof(KSDATARANGE_AUDIO, MaximumChannels) == 64);
static_assert(offsetof(KSDATARANGE_AUDIO, MinimumSampleFrequency) == 76);

struct KSTIME {
  int64_t Time;
  ULONG Numerator;
  ULONG Denominator;
};

struct KSSTREAM_HEADER {
  ULONG Size;
  ULONG TypeSpecificFlags;
  KSTIME PresentationTime;
  int64_t Duration;
  ULONG FrameExtent;
  ULONG DataUsed;
  void* Data;
  ULONG OptionsFlags;
  ULONG Reserved;  // present on 64-bit
};
static_assert(sizeof(KSSTREAM_HEADER) == 56, "64-bit layout");
static_assert(offsetof(KSSTREAM_HEADER, FrameExtent) == 32);
static_assert(offsetof(KSSTREAM_HEADER, DataUsed) == 36);
static_assert(offsetof(KSSTREAM_HEADER, Data) == 40);

struct KSPROPERTY_DESCRIPTION {
  ULONG AccessFlags;
  ULONG DescriptionSize;
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);

struct KSPROPERTY_MEMBERSHEADER {
  ULONG MembersFlags;
  ULONG MembersSize;
  ULONG MembersCount;
  ULONG Flags;
};
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

struct KSPROPERTY_BOUNDS_LONG {
  LONG SignedMinimum;
  LONG SignedMaximum;
};

struct KSPROPERTY_STEPPING_LONG {
  ULONG SteppingDelta;
  ULONG Reserved;
  KSPROPERTY_BOUNDS_LONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);
static_assert(offsetof(KSPROPERTY_STEPPING_LONG, Bounds) == 8);

struct KSAUDIO_POSITION {
  uint64_t PlayOffset;
  uint64_t WriteOffset;
};
static_assert(sizeof(KSAUDIO_POSITION) == 16);

struct KSAUDIO_POSITIONEX {
  int64_t TimerFrequency;
  int64_t TimeStamp1;
  KSAUDIO_POSITION Position;
  int64_t TimeStamp2;
};
static_assert(sizeof(KSAUDIO_POSITIONEX) == 40);
static_assert(offsetof(KSAUDIO_POSITIONEX, Position) == 16);

// ---- Property dispatch -----------------------------------------------------------------------

using PFNKSHANDLER = NTSTATUS (*)(IRP* irp, KSIDENTIFIER* request, void* data);

struct KSPROPERTY_ITEM {
  ULONG PropertyId;
  PFNKSHANDLER GetPropertyHandler;
  ULONG MinProperty;
  ULONG MinData;
  PFNKSHANDLER SetPropertyHandler;
  PFNKSHANDLER SupportHandler;
};

struct KSPROPERTY_SET {
  const GUID* Set;
  ULONG PropertiesCount;
  const KSPROPERTY_ITEM* PropertyItem;
};

// Finds the request's set and item in the tables and calls its handler with the property
// (the request's input buffer) and the data (its output buffer), both used in place as a
// kernel caller sends them. Before a handler runs, Information is 0 and the sizes are checked:
//   input shorter than a KSPROPERTY or than the item's MinProperty: STATUS_INVALID_BUFFER_SIZE;
//   a get or set whose output is shorter than MinData: STATUS_BUFFER_OVERFLOW with
//   Information = MinData when the output is empty (a size query), else STATUS_BUFFER_TOO_SMALL;
//   a set or item not in the tables: STATUS_NOT_FOUND;
//   an item without a handler for the verb: STATUS_INVALID_DEVICE_REQUEST, except basic
//   support, which then reports the access flags (4 bytes) or a KSPROPERTY_DESCRIPTION.
// The IRP is neither completed nor passed on.
NTSTATUS KsPropertyHandler(IRP* irp, ULONG setsCount, const KSPROPERTY_SET* sets);

// Alignment-safe reads and writes of records inside callers' buffers.
template <class T>
T loadRecord(const void* p) {
  T value;
  __builtin_memcpy(&value, p, sizeof(T));
  return value;
}
template <class T>
void storeRecord(void* p, const T& value) {
  __builtin_memcpy(p, &value, sizeof(T));
}

}  // namespace winsim
