/*
 * Turns the host's Unix-based wall clock into 100-ns units since 1601; one second after the Unix
 * epoch adds 10000000, and any remainder is dropped.
 */
#include "driver/core/seams.h"

#include <chrono>

namespace quillon {

uint64_t WallClock::systemTime() const {
  // 100-ns intervals between 1601-01-01 and 1970-01-01.
  constexpr uint64_t kUnixEpochIn1601 = 116444736000000000ULL;
  const auto sinceUnix = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochIn1601 +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceUnix).count() / 100);
}

}  // namespace quillon
