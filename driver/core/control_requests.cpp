/*
 * Answers control requests in place: one buffer brings the input and takes the output.
 * handleControlRequest checks the minimum size, then reads a setting or hands over to a method
 * that checks longer records itself. A set request compares the new value with the stored one, and
 * just a real change is stored and raised as an event, with the originator passed along. Changes
 * to EQ bands and PL2 settings also mark the streams dirty, after the new values are stored.
 * Settings are atomics, loaded with acquire order and stored with release order, so requests may
 * run on several threads.
 */
#include "driver/core/control_requests.h"

#include <cstring>

namespace quillon {

namespace {

// Copies the bytes because the buffer is not promised to be aligned for a 32-bit value.
int32_t readI32(const uint8_t* at) {
  int32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void writeI32(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof value); }

// Both ends of the range are allowed.
bool inLevelRange(int32_t level) { return level >= kEqLevelMin && level <= kEqLevelMax; }

// The 4 goes with an error status, for which SystemBuffer returns no bytes to the caller.
constexpr ControlResult kInvalid4{STATUS_INVALID_PARAMETER, 4};
constexpr ControlResult kTooSmall4{STATUS_BUFFER_TOO_SMALL, 4};

}  // namespace

ControlResult ControlRequestHandler::handleControlRequest(uint32_t code, uint8_t* buffer,
                                                          uint32_t inputLength,
                                                          uint32_t outputLength,
                                                          Originator originator) {
  const bool isSet = isSetCode(code);
  // Set codes need 4 input bytes and get codes 4 output bytes, so the cases below can move one
  // 32-bit value without a check of their own. This comes before the switch, so an unknown code
  // with too small a buffer also ends here.
  const bool guardOk =
      isSet ? (buffer != nullptr && inputLength >= 4) : (buffer != nullptr && outputLength >= 4);
  if (!guardOk) return {STATUS_BUFFER_TOO_SMALL, 0};

  // Get requests write whole fields with the settings' acquire loads.
  auto answer = [buffer](int32_t value) {
    writeI32(buffer, value);
    return ControlResult{STATUS_SUCCESS, 4};
  };
  constexpr auto acq = std::memory_order_acquire;

  switch (code) {
    case IOCTL_QUILLON_GET_DRIVER_VERSION:
      if (outputLength < kDriverVersionBytes) return {STATUS_BUFFER_OVERFLOW, 4};
      std::memcpy(buffer, kDriverVersion, kDriverVersionBytes);
      return {STATUS_SUCCESS, kDriverVersionBytes};
    case IOCTL_QUILLON_GET_INTERFACE_LINK:
      return getInterfaceLink(buffer, inputLength, outputLength);
    case IOCTL_QUILLON_GET_DATA_FORMAT_RANGE:
      return getDataFormatRange(buffer, outputLength);
    case IOCTL_QUILLON_GET_CHANNEL_MASK:
      return answer(static_cast<int32_t>(settings_.activeChannelMask.load(acq)));
    case IOCTL_QUILLON_GET_EQ_STATE:
      return answer(settings_.eqEnabled.load(acq));
    case IOCTL_QUILLON_GET_EQ_BANDS:
      if (outputLength < kEqBandCount * 4) return kTooSmall4;
      for (uint32_t i = 0; i < kEqBandCount; ++i)
        writeI32(buffer + 4 * i, settings_.eqBands[i].load(acq));
      return {STATUS_SUCCESS, kEqBandCount * 4};
    case IOCTL_QUILLON_GET_EQ_SINGLE_BAND: {
      // The index arrives in the buffer that will carry the answer. As an unsigned number, -1
      // becomes 4294967295, so one comparison rejects negative and too large indexes.
      const auto index = static_cast<uint32_t>(readI32(buffer));
      if (index >= kEqBandCount) return kInvalid4;
      return answer(settings_.eqBands[index].load(acq));
    }
    case IOCTL_QUILLON_GET_DOLBY_STATE:
      return answer(settings_.dolbyState.load(acq));
    case IOCTL_QUILLON_GET_DOLBY_PL2_STATE:
      return answer(settings_.pl2State.load(acq));
    case IOCTL_QUILLON_GET_DOLBY_PL2_SETTINGS: {
      if (outputLength < sizeof(_QuillonPL2Settings)) return kTooSmall4;
      // Copied to a local first, so the buffer receives one loaded set of values.
      const _QuillonPL2Settings stored = settings_.loadPl2Settings(acq);
      std::memcpy(buffer, &stored, sizeof stored);
      return {STATUS_SUCCESS, sizeof stored};
    }
    case IOCTL_QUILLON_GET_DOLBY_PL2_AUTO:
      return answer(settings_.pl2Auto.load(acq));
    case IOCTL_QUILLON_ENABLE_EQ:
      return setValue(settings_.eqEnabled, EQStateChanged, buffer, originator);
    case IOCTL_QUILLON_SET_EQ_BANDS:
      return setEqBands(buffer, inputLength, originator);
    case IOCTL_QUILLON_SET_EQ_SINGLE_BAND:
      return setEqSingleBand(buffer, inputLength, originator);
    case IOCTL_QUILLON_SET_DOLBY_STATE:
      return setValue(settings_.dolbyState, DolbyStateChanged, buffer, originator);
    case IOCTL_QUILLON_SET_DOLBY_PL2_STATE:
      return setValue(settings_.pl2State, PL2StateChanged, buffer, originator);
    case IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS:
      return setPl2Settings(buffer, inputLength, originator);
    case IOCTL_QUILLON_SET_DOLBY_PL2_AUTO:
      return setValue(settings_.pl2Auto, PL2AutoChanged, buffer, originator);
    default:
      return {STATUS_NOT_IMPLEMENTED, 4};
  }
}

ControlResult ControlRequestHandler::getInterfaceLink(uint8_t* buffer, uint32_t inputLength,
                                                      uint32_t outputLength) {
  if (inputLength < sizeof(GUID)) return kInvalid4;
  GUID interfaceClass;
  // The class is copied out first, because the link is later written over it in the same buffer.
  std::memcpy(&interfaceClass, buffer, sizeof interfaceClass);
  std::u16string link;
  const NTSTATUS status = links_.firstInterfaceLink(interfaceClass, link);
  if (!NT_SUCCESS(status)) return {status, 4};
  // A successful lookup may still find nothing; an empty link is reported as not found.
  if (link.empty()) return {STATUS_OBJECT_NAME_NOT_FOUND, 4};
  const auto bytes = static_cast<uint32_t>(link.size() * sizeof(char16_t));
  // Reports the size needed, so the caller can ask again with enough room: a link of 40 characters
  // needs 80 bytes. No terminator is added here.
  if (outputLength < bytes) return {STATUS_BUFFER_OVERFLOW, bytes};
  std::memcpy(buffer, link.data(), bytes);
  return {STATUS_SUCCESS, bytes};
}

ControlResult ControlRequestHandler::getDataFormatRange(uint8_t* buffer, uint32_t outputLength) {
  if (!settings_.supportedFormats) return {STATUS_INSUFFICIENT_RESOURCES, 4};
  // One snapshot serves both the size check and the copy, so the two can't disagree if the formats
  // change meanwhile.
  const _QuillonSupportedDataFormats record = settings_.supportedFormats->snapshot();
  if (outputLength < record.size) return {STATUS_BUFFER_OVERFLOW, record.size};
  std::memcpy(buffer, &record, sizeof record);
  return {STATUS_SUCCESS, record.size};
}

// Takes any 32-bit value without a range check. With 0 stored, setting 1 raises an event with
// payload 1; setting 1 again succeeds and raises nothing.
ControlResult ControlRequestHandler::setValue(std::atomic<int32_t>& field,
                                              QuillonDriverEvents event, const uint8_t* buffer,
                                              Originator originator) {
  const int32_t value = readI32(buffer);
  // One exchange compares and stores, so two equal requests racing raise one event.
  if (field.exchange(value, std::memory_order_acq_rel) != value)
    events_.raiseEvent(event, &value, sizeof value, originator);
  return {STATUS_SUCCESS, 4};
}

ControlResult ControlRequestHandler::setEqBands(const uint8_t* buffer, uint32_t inputLength,
                                                Originator originator) {
  constexpr uint32_t kBytes = kEqBandCount * 4;
  if (inputLength < kBytes) return kTooSmall4;
  std::array<int32_t, kEqBandCount> levels;
  std::memcpy(levels.data(), buffer, kBytes);

  // Levels equal to the stored ones succeed at once, before the range check.
  bool same = true;
  for (uint32_t i = 0; i < kEqBandCount; ++i)
    same = same && levels[i] == settings_.eqBands[i].load(std::memory_order_acquire);
  if (same) return {STATUS_SUCCESS, kBytes};
  // All levels are checked before the first is stored, so a refused request leaves every band as
  // it was.
  for (int32_t level : levels)
    if (!inLevelRange(level)) return {STATUS_INVALID_PARAMETER, kBytes};

  // Stored before the event and the dirty mark, so whoever reacts to either finds the new levels.
  for (uint32_t i = 0; i < kEqBandCount; ++i)
    settings_.eqBands[i].store(levels[i], std::memory_order_release);
  events_.raiseEvent(EQBandsChanged, levels.data(), kBytes, originator);
  streams_.raiseEqDirty();
  return {STATUS_SUCCESS, kBytes};
}

ControlResult ControlRequestHandler::setEqSingleBand(const uint8_t* buffer, uint32_t inputLength,
                                                     Originator originator) {
  // The input is the band index and then the level: 5 and 4 set band 5 to level 4.
  if (inputLength < 8) return kInvalid4;
  const auto index = static_cast<uint32_t>(readI32(buffer));
  const int32_t level = readI32(buffer + 4);
  if (index >= kEqBandCount) return kInvalid4;
  // An unchanged level reports 4 bytes and raises nothing; a change reports 8.
  if (level == settings_.eqBands[index].load(std::memory_order_acquire)) return {STATUS_SUCCESS, 4};
  if (!inLevelRange(level)) return kInvalid4;

  settings_.eqBands[index].store(level, std::memory_order_release);
  const int32_t payload[2] = {static_cast<int32_t>(index), level};
  events_.raiseEvent(EQBandChanged, payload, sizeof payload, originator);
  streams_.raiseEqDirty();
  return {STATUS_SUCCESS, 8};
}

ControlResult ControlRequestHandler::setPl2Settings(const uint8_t* buffer, uint32_t inputLength,
                                                    Originator originator) {
  constexpr uint32_t kBytes = sizeof(_QuillonPL2Settings);
  if (inputLength < kBytes) return kTooSmall4;
  _QuillonPL2Settings incoming;
  std::memcpy(&incoming, buffer, kBytes);
  // Equal settings succeed without an event or a dirty mark. New values are stored without a range
  // check.
  if (incoming == settings_.loadPl2Settings()) return {STATUS_SUCCESS, kBytes};

  // Walks the record as consecutive 32-bit fields starting at mode. The record's field order and
  // the order of pl2Settings must therefore match, and a change to one needs the same change in
  // the other.
  const int32_t* fields = &incoming.mode;
  for (size_t i = 0; i < settings_.pl2Settings.size(); ++i)
    settings_.pl2Settings[i].store(fields[i], std::memory_order_release);
  events_.raiseEvent(PL2SettingsChanged, &incoming, kBytes, originator);
  streams_.raisePl2Dirty();
  return {STATUS_SUCCESS, kBytes};
}

}  // namespace quillon
