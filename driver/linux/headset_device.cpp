/*
 * Ties one headset's core to its stored values and to the daemon's own requests. Construction sets
 * the model and volume, then restores the speaker mask and the driver settings. Loading and saving
 * share the table from storedSettings(), so names, field order and ranges agree, and
 * savedSettings_ holds the bytes against which saveSettings() detects a change. Speaker
 * configuration changes bypass that table and are written as soon as a request makes them.
 */
#include "driver/linux/headset_device.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "driver/core/volume_law.h"
#include "driver/linux/state_file.h"
#include "protocol/daemon_requests.h"

namespace quillon {

std::u16string hardwareIdOf(const HeadsetIdentity& identity) {
  if (identity.vendorId == 0 && identity.productId == 0) return {};
  return usbHardwareId(identity.vendorId, identity.productId);
}

namespace {

// One stored driver setting: its value name and its fields, each with its range.
struct StoredField {
  // Points into the live DriverSettings, so a table must not outlive the settings it was built
  // from.
  std::atomic<int32_t>* value;
  int32_t min, max;
};
struct StoredSetting {
  std::string_view name;
  const char* wanted;  // what a readable entry holds, in words
  std::vector<StoredField> fields;
};

// The order of the fields is the stored layout: field i occupies bytes 4 * i to 4 * i + 3.
// Reordering them would change the meaning of existing entries.
std::vector<StoredSetting> storedSettings(DriverSettings& s) {
  auto flag = [](std::atomic<int32_t>& v) { return std::vector<StoredField>{{&v, 0, 1}}; };
  std::vector<StoredField> bands, pl2;
  for (auto& band : s.eqBands) bands.push_back({&band, kEqLevelMin, kEqLevelMax});
  for (size_t i = 0; i < s.pl2Settings.size(); ++i) {
    pl2.push_back({&s.pl2Settings[i], kPl2FieldRanges[i].min, kPl2FieldRanges[i].max});
  }
  return {{kEqStateValue, "0 or 1", flag(s.eqEnabled)},
          {kEqBandsValue, "ten levels from -12 to 12", bands},
          {kDolbyStateValue, "0 or 1", flag(s.dolbyState)},
          {kPl2StateValue, "0 or 1", flag(s.pl2State)},
          {kPl2SettingsValue, "seven decoder fields within their ranges", pl2},
          {kPl2AutoValue, "0 or 1", flag(s.pl2Auto)}};
}

std::vector<uint8_t> encode(const StoredSetting& setting) {
  std::vector<uint8_t> bytes(4 * setting.fields.size());
  for (size_t i = 0; i < setting.fields.size(); ++i) {
    const int32_t v = setting.fields[i].value->load(std::memory_order_acquire);
    std::memcpy(&bytes[4 * i], &v, 4);
  }
  return bytes;
}

}  // namespace

HeadsetDevice::HeadsetDevice(HeadsetIdentity identity, const SystemClock& clock,
                             KeyValueStore& store, const Reporter& report)
    : core(clock, *this, store), identity_(std::move(identity)), store_(store) {
  // The model must be known before its initial volume can be applied. The stored levels load after
  // that, so the initial volume cannot overwrite them.
  core.identify(hardwareIdOf(identity_));
  core.applyInitialVolume();
  core.loadVolumeLevels();
  // A stored value that is not one of the supported masks leaves the default.
  std::vector<uint8_t> stored;
  if (store_.readValue(kSpeakerConfigValue, stored) && stored.size() == 4) {
    uint32_t mask;
    std::memcpy(&mask, stored.data(), 4);
    core.setSpeakerConfig(mask, SpeakerMasks::Endpoint);
  }
  loadSettings(report);
}

void HeadsetDevice::loadSettings(const Reporter& report) {
  for (const StoredSetting& setting : storedSettings(core.settings)) {
    std::vector<uint8_t> stored;
    if (store_.readValue(setting.name, stored)) {
      std::vector<int32_t> values(setting.fields.size());
      // The exact length is required before any copy, so no read runs past the entry: nine bands
      // are 36 bytes and fail against the 40 that ten need.
      bool readable = stored.size() == 4 * values.size();
      for (size_t i = 0; readable && i < values.size(); ++i) {
        std::memcpy(&values[i], &stored[4 * i], 4);
        readable = values[i] >= setting.fields[i].min && values[i] <= setting.fields[i].max;
      }
      if (readable) {
        // Values reach the settings only after every field has passed, so one bad band rejects the
        // whole entry instead of leaving it half applied.
        for (size_t i = 0; i < values.size(); ++i) setting.fields[i].value->store(values[i]);
      } else if (report) {
        report(identity_.instanceName + ": the stored " + std::string(setting.name) +
               " is not " + setting.wanted + "; it starts as the driver's default");
      }
    }
    // The baseline is what the settings hold now, not the bytes read. An unreadable entry
    // therefore stays in the store until its setting moves away from the default.
    savedSettings_[std::string(setting.name)] = encode(setting);
  }
}

void HeadsetDevice::saveSettings() {
  for (const StoredSetting& setting : storedSettings(core.settings)) {
    std::vector<uint8_t> bytes = encode(setting);
    auto& saved = savedSettings_[std::string(setting.name)];
    // The baseline advances only when the write succeeds, so a failed write is tried again at the
    // next save.
    if (bytes != saved && store_.writeBinary(setting.name, bytes)) saved = std::move(bytes);
  }
}

NTSTATUS HeadsetDevice::firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) {
  link.clear();
  if (interfaceClass == KSCATEGORY_AUDIO) {
    link = makeAudioInterfaceLink(
        {identity_.instanceName, identity_.virtualSinkName, identity_.sourceName});
  }
  return STATUS_SUCCESS;
}

std::optional<ControlResult> HeadsetDevice::daemonRequest(uint32_t code, uint8_t* buffer,
                                                          uint32_t inputLength,
                                                          uint32_t outputLength) {
  if (code == IOCTL_SONAVEXD_GET_SPEAKER_CONFIG) {
    if (!buffer || outputLength < 4) return ControlResult{STATUS_BUFFER_TOO_SMALL, 0};
    const uint32_t mask = core.speakerConfig();
    std::memcpy(buffer, &mask, 4);
    return ControlResult{STATUS_SUCCESS, 4};
  }
  if (code == IOCTL_SONAVEXD_SET_SPEAKER_CONFIG) {
    if (!buffer || inputLength < 4) return ControlResult{STATUS_INVALID_PARAMETER, 0};
    uint32_t mask;
    std::memcpy(&mask, buffer, 4);
    const uint32_t before = core.speakerConfig();
    const NTSTATUS status = core.setSpeakerConfig(mask, SpeakerMasks::Endpoint);
    // Success alone does not mean a change: a mask of 0 succeeds and leaves the configuration as
    // it was. Comparing before and after avoids a needless write, and storing the value in force
    // avoids keeping that 0.
    if (const uint32_t now = core.speakerConfig(); status == STATUS_SUCCESS && now != before) {
      uint8_t bytes[4];
      std::memcpy(bytes, &now, 4);
      store_.writeBinary(kSpeakerConfigValue, bytes);
    }
    return ControlResult{status, 0};
  }
  if (code == IOCTL_SONAVEXD_TEST_SPEAKERS) return testSpeakers(buffer, inputLength);
  if (code == IOCTL_SONAVEXD_GET_CLIPPING) {
    if (!buffer || outputLength < sizeof(ClippingReport)) {
      return ControlResult{STATUS_BUFFER_TOO_SMALL, 0};
    }
    const ClippingReport report = clipping.report();
    std::memcpy(buffer, &report, sizeof report);
    return ControlResult{STATUS_SUCCESS, sizeof report};
  }
  return std::nullopt;
}

// Every check comes before start(), so a refused request leaves speakerTestMs_ at the length of
// the last accepted test.
ControlResult HeadsetDevice::testSpeakers(const uint8_t* buffer, uint32_t inputLength) {
  // A length of 0 needs no buffer and asks for every position; any other length must be whole
  // 32-bit masks, at most kMaxPositions of them.
  if (inputLength % 4 != 0 || inputLength > 4 * SpeakerTest::kMaxPositions ||
      (inputLength > 0 && !buffer)) {
    return {STATUS_INVALID_PARAMETER, 0};
  }
  if (core.settings.dolbyState.load(std::memory_order_acquire) == 0) {
    return {STATUS_INVALID_DEVICE_STATE, 0};
  }
  const uint32_t config = core.speakerConfig();
  std::array<uint32_t, SpeakerTest::kMaxPositions> positions{};
  uint32_t count = inputLength / 4;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(&positions[i], buffer + 4 * i, 4);
    // With a configuration of 0x3F, 0x3 fails for having two bits, 0 for having none and 0x200 for
    // lying outside it.
    if (std::popcount(positions[i]) != 1 || !(positions[i] & config)) {
      return {STATUS_INVALID_PARAMETER, 0};
    }
  }
  if (count == 0) {
    constexpr uint32_t kLowFrequency = 0x8;
    // For 0x3F this collects 0x1, 0x2, 0x4, 0x10 and 0x20, so count ends at 5. Shifting out the
    // top bit makes bit 0, which ends the loop when the array has not filled up first.
    for (uint32_t bit = 1; bit != 0 && count < positions.size(); bit <<= 1) {
      if ((config & bit) && bit != kLowFrequency) positions[count++] = bit;
    }
  }
  speakerTest.start(std::span(positions.data(), count));
  speakerTestMs_ = SpeakerTest::durationMs(count);
  return {STATUS_SUCCESS, 0};
}

void HeadsetDevice::setOfferedFormats(uint32_t rate, uint32_t minBits, uint32_t maxBits) {
  // The rate is both minimum and maximum, so the range offers a single rate.
  core.offerRenderRange({rate, rate, minBits, maxBits});
}

void HeadsetDevice::setVolumeFromSink(float left, float right) {
  core.setVolumeLevels(volumeLevelFromGain(left), volumeLevelFromGain(right));
}

}  // namespace quillon
