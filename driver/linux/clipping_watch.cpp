/*
 * Compares a running count with its value at the previous look, keeps the difference for report()
 * and raises an event when it is not zero.
 */
#include "driver/linux/clipping_watch.h"

namespace quillon {

void ClippingWatch::tick() {
  const uint64_t now = counter_.load(std::memory_order_relaxed);
  lastSecond_ = now - seen_;
  seen_ = now;
  if (lastSecond_ == 0) return;
  const ClippingReport report{now, lastSecond_};
  events_.raiseEvent(kSonavexdClippingEvent, &report, sizeof report, nullptr);
}

ClippingReport ClippingWatch::report() const {
  return {counter_.load(std::memory_order_relaxed), lastSecond_};
}

}  // namespace quillon
