// Small fixtures for the daemon's tests and benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "driver/core/seams.h"
#include "driver/core/volume_persistence.h"

namespace quillon::testing {

// A store with nothing in it that accepts every write.
class NullStore : public KeyValueStore {
 public:
  bool readValue(std::string_view, std::vector<uint8_t>&) override { return false; }
  bool writeBinary(std::string_view, std::span<const uint8_t>) override { return true; }
};

// A clock that always reads the same time.
class FixedClock : public SystemClock {
 public:
  explicit FixedClock(uint64_t time = 133000000000000000ULL) : time_(time) {}
  uint64_t systemTime() const override { return time_; }

 private:
  uint64_t time_;
};

}  // namespace quillon::testing
