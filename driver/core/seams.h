// Seams between the driver's plain cores and whatever hosts them (the simulated kernel or
// the Linux daemon).
#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

// Identifies the open control handle (its file object) that sent a request; null for
// events that no handle caused.
using Originator = const void*;

// Where events go: the device's event queue.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Copies payload (size bytes, at most 40); never blocks on a client.
  virtual void raiseEvent(uint32_t code, const void* payload, uint32_t size,
                          Originator originator) = 0;
};

// System time: UTC in 100-ns units since 1601-01-01.
class SystemClock {
 public:
  virtual ~SystemClock() = default;
  virtual uint64_t systemTime() const = 0;
};

// The real clock.
class WallClock final : public SystemClock {
 public:
  uint64_t systemTime() const override;
};


}  // namespace quillon
