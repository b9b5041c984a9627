// Wire format of the driver's control interface, shared by the driver and every client.
// All integers are little-endian; the records below are laid out exactly as they travel.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quillon {

static_assert(std::endian::native == std::endian::little,
              "records are copied to and from the wire as they lie in memory");

// ---- Request codes ---------------------------------------------------------------------------

constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x22;
constexpr uint32_t METHOD_BUFFERED = 0;
constexpr uint32_t FILE_ANY_ACCESS = 0;
constexpr uint32_t FILE_READ_ACCESS = 1;
constexpr uint32_t FILE_WRITE_ACCESS = 2;

constexpr uint32_t CTL_CODE(uint32_t deviceType, uint32_t function, uint32_t method,
                            uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

constexpr uint32_t getRequest(uint32_t function) {
  return CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_READ_ACCESS);
}
constexpr uint32_t setRequest(uint32_t function) {
  return CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_WRITE_ACCESS);
}

enum ControlCode : uint32_t {
  IOCTL_QUILLON_GET_DRIVER_VERSION = getRequest(3000),
  IOCTL_QUILLON_GET_INTERFACE_LINK = getRequest(3001),
  IOCTL_QUILLON_GET_DATA_FORMAT_RANGE = getRequest(3002),
  IOCTL_QUILLON_GET_CHANNEL_MASK = getRequest(3003),
  IOCTL_QUILLON_GET_EQ_STATE = getRequest(3004),
  IOCTL_QUILLON_GET_EQ_BANDS = getRequest(3005),
  IOCTL_QUILLON_GET_EQ_SINGLE_BAND = getRequest(3006),
  IOCTL_QUILLON_GET_DOLBY_STATE = getRequest(3007),
  IOCTL_QUILLON_GET_DOLBY_PL2_STATE = getRequest(3008),
  IOCTL_QUILLON_GET_DOLBY_PL2_SETTINGS = getRequest(3009),
  IOCTL_QUILLON_GET_DOLBY_PL2_AUTO = getRequest(3010),
  IOCTL_QUILLON_ENABLE_EQ = setRequest(3504),
  IOCTL_QUILLON_SET_EQ_BANDS = setRequest(3505),
  IOCTL_QUILLON_SET_EQ_SINGLE_BAND = setRequest(3506),
  IOCTL_QUILLON_SET_DOLBY_STATE = setRequest(3507),
  IOCTL_QUILLON_SET_DOLBY_PL2_STATE = setRequest(3508),
  IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS = setRequest(3509),
  IOCTL_QUILLON_SET_DOLBY_PL2_AUTO = setRequest(3510),
};

// The driver hands every code in [kFirstRoutedCode, kLastRoutedCode] to its request handler;
// codes above kLastGetCode are set requests.
constexpr uint32_t kFirstRoutedCode = 0x226EE0;
constexpr uint32_t kLastRoutedCode = 0x22BE80;
constexpr uint32_t kLastGetCode = 0x22B6AF;

constexpr bool isRoutedCode(uint32_t code) {
  return code >= kFirstRoutedCode && code <= kLastRoutedCode;
}
constexpr bool isSetCode(uint32_t code) { return code > kLastGetCode; }

// ---- Records ---------------------------------------------------------------------------------

constexpr uint32_t kEqBandCount = 10;
constexpr int32_t kEqLevelMin = -12;
constexpr int32_t kEqLevelMax = 12;

// Decoder settings: mode, then six decoder parameters by position.
struct _QuillonPL2Settings {
  int32_t mode = 1;
  int32_t param1 = 0;
  int32_t param2 = 7;
  int32_t param3 = 0;
  int32_t param4 = 1;
  int32_t param5 = 0;
  int32_t param6 = 0;

  friend bool operator==(const _QuillonPL2Settings&, const _QuillonPL2Settings&) = default;
};
static_assert(sizeof(_QuillonPL2Settings) == 28);
static_assert(offsetof(_QuillonPL2Settings, param6) == 24);

// The values each field of _QuillonPL2Settings means something for, in field order: mode
// 0 to 2, param1 0 to 7 (a width step), param2 0 to 15 (a balance step), param3 to param6
// switches. The record travels unchecked; clients and stored copies keep to these.
struct Pl2FieldRange {
  int32_t min;
  int32_t max;
};
constexpr Pl2FieldRange kPl2FieldRanges[7] = {{0, 2}, {0, 7}, {0, 15}, {0, 1},
                                              {0, 1}, {0, 1}, {0, 1}};
// The fields in order, for code that walks them.
constexpr int32_t _QuillonPL2Settings::* kPl2Fields[7] = {
    &_QuillonPL2Settings::mode,   &_QuillonPL2Settings::param1, &_QuillonPL2Settings::param2,
    &_QuillonPL2Settings::param3, &_QuillonPL2Settings::param4, &_QuillonPL2Settings::param5,
    &_QuillonPL2Settings::param6};
// The first field outside its range, or -1 when every one is within.
constexpr int pl2FieldOutOfRange(const _QuillonPL2Settings& s) {
  for (int i = 0; i < 7; ++i) {
    if (s.*kPl2Fields[i] < kPl2FieldRanges[i].min || s.*kPl2Fields[i] > kPl2FieldRanges[i].max) {
      return i;
    }
  }
  return -1;
}

constexpr uint32_t kSupportedMaskCount = 5;
constexpr uint32_t kSupportedMasks[kSupportedMaskCount] = {0x3, 0x3F, 0x60F, 0xFF, 0x63F};
// Quadraphonic (front and back pairs): an endpoint's speaker configuration beside the five.
constexpr uint32_t kQuadSpeakerMask = 0x33;

// Formats record as the driver sends it (48 bytes with its five masks).
struct _QuillonSupportedDataFormats {
  uint32_t size = sizeof(_QuillonSupportedDataFormats);
  uint32_t maxChannels = 0;
  uint32_t minSampleRate = 0;
  uint32_t maxSampleRate = 0;
  uint32_t minBitsPerSample = 0;
  uint32_t maxBitsPerSample = 0;
  uint32_t maskCount = kSupportedMaskCount;
  uint32_t masks[kSupportedMaskCount] = {0x3, 0x3F, 0x60F, 0xFF, 0x63F};
};
static_assert(sizeof(_QuillonSupportedDataFormats) == 48);
static_assert(offsetof(_QuillonSupportedDataFormats, maxChannels) == 4);
static_assert(offsetof(_QuillonSupportedDataFormats, minSampleRate) == 8);
static_assert(offsetof(_QuillonSupportedDataFormats, maxSampleRate) == 12);
static_assert(offsetof(_QuillonSupportedDataFormats, minBitsPerSample) == 16);
static_assert(offsetof(_QuillonSupportedDataFormats, maxBitsPerSample) == 20);
static_assert(offsetof(_QuillonSupportedDataFormats, maskCount) == 24);
static_assert(offsetof(_QuillonSupportedDataFormats, masks) == 28);

// ---- Events ----------------------------------------------------------------------------------

enum QuillonDriverEvents : uint32_t {
  ChannelMaskChanged = 0,
  EQStateChanged = 1,
  EQBandChanged = 2,
  EQBandsChanged = 3,
  DolbyStateChanged = 4,
  PL2StateChanged = 5,
  PL2SettingsChanged = 6,
  SpeakerConfigChanged = 7,
  PL2AutoChanged = 8,
};
constexpr uint32_t kEventCodeCount = 9;

// Header of one event record; the payload follows at offset 16 and the next record starts
// 16 + size bytes after this one.
struct EventRecordHeader {
  uint32_t code;
  uint32_t size;
  uint64_t time;  // UTC, 100-ns units since 1601-01-01
};
static_assert(sizeof(EventRecordHeader) == 16);
static_assert(offsetof(EventRecordHeader, size) == 4);
static_assert(offsetof(EventRecordHeader, time) == 8);

constexpr uint32_t kMaxEventPayload = 40;
constexpr uint32_t kMinReadLength = 128;

// ---- Interface classes -----------------------------------------------------------------------

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

constexpr GUID kControlInterfaceClass = {
    0xD75CC945, 0x5C6E, 0x4F51, {0x83, 0xEB, 0x62, 0xFC, 0x11, 0x7D, 0x78, 0x74}};
constexpr GUID KSCATEGORY_AUDIO = {
    0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// The driver's fixed version text, sent as UTF-16LE without a terminator.
constexpr char16_t kDriverVersion[] = u"1.0.0.30";
constexpr uint32_t kDriverVersionBytes = 16;
static_assert(sizeof(kDriverVersion) == kDriverVersionBytes + sizeof(char16_t));

}  // namespace quillon
