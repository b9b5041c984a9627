// Clipping of a headset's output as the daemon reports it: the render paths count the samples
// they clamp, and a once-a-second look turns a count that grew into one event.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/core/seams.h"
#include "protocol/daemon_requests.h"

namespace quillon {

class ClippingWatch {
 public:
  // events receives the clipping events; it outlives the watch.
  explicit ClippingWatch(EventSink& events) : events_(events) {}
  ClippingWatch(const ClippingWatch&) = delete;
  ClippingWatch& operator=(const ClippingWatch&) = delete;

  // What the render paths add to (relaxed increments from the audio thread).
  std::atomic<uint64_t>& counter() { return counter_; }

  // The once-a-second look, on the control thread: when samples clipped since the previous
  // look, raises kSonavexdClippingEvent for every handle with what clipped since then.
  void tick();

  // The count so far and the last look's. Control thread.
  ClippingReport report() const;

 private:
  EventSink& events_;
  std::atomic<uint64_t> counter_{0};
  uint64_t seen_ = 0;
  uint64_t lastSecond_ = 0;
};

}  // namespace quillon
