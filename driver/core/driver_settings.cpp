/*
 * Converts between the atomic settings and the plain protocol structs one field at a time, so a
 * copy taken during a concurrent write can mix old and new values.
 */
#include "driver/core/driver_settings.h"

namespace quillon {

_QuillonSupportedDataFormats SupportedFormats::snapshot() const {
  _QuillonSupportedDataFormats record;
  record.maxChannels = maxChannels.load(std::memory_order_relaxed);
  record.minSampleRate = minSampleRate.load(std::memory_order_relaxed);
  record.maxSampleRate = maxSampleRate.load(std::memory_order_relaxed);
  record.minBitsPerSample = minBitsPerSample.load(std::memory_order_relaxed);
  record.maxBitsPerSample = maxBitsPerSample.load(std::memory_order_relaxed);
  return record;
}

DriverSettings::DriverSettings() : supportedFormats(std::make_unique<SupportedFormats>()) {
  const _QuillonPL2Settings defaults;
  // Index i of pl2Settings follows the struct's declaration order, starting at mode;
  // loadPl2Settings uses the same mapping, so both depend on seven consecutive int32_t fields.
  const int32_t* fields = &defaults.mode;
  for (size_t i = 0; i < pl2Settings.size(); ++i) pl2Settings[i].store(fields[i]);
}

_QuillonPL2Settings DriverSettings::loadPl2Settings(std::memory_order order) const {
  _QuillonPL2Settings out;
  int32_t* fields = &out.mode;
  for (size_t i = 0; i < pl2Settings.size(); ++i) fields[i] = pl2Settings[i].load(order);
  return out;
}

}  // namespace quillon
