/*
 * Finds the channels of a PCM buffer that rise above silence, and merges the masks found for each
 * stream into one device mask. Audio threads raise pending_ without a lock, while control threads
 * set the wake reasons under mutex_; run sleeps on both, then does its work with mutex_ released.
 * recompute and timerTick combine the masks under the stream list's lock and pass the result to
 * announceIfChanged, which raises an event only when the mask differs.
 */
#include "driver/dsp/channel_activity.h"


#include "driver/dsp/stream_format.h"
#include "protocol/control_protocol.h"

namespace quillon {

uint32_t detectChannels(const uint8_t* data, uint32_t frames, uint32_t frameBytes,
                        uint32_t channels, uint32_t bitsPerSample,
                        const uint32_t* channelBits) noexcept {
  if (bitsPerSample != 16 && bitsPerSample != 24) return 0;
  const uint32_t bytes = bitsPerSample / 8;
  // Bounds the reads of channelBits as well as the scan.
  if (channels > 8) channels = 8;
  uint32_t bits = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    const uint8_t* p = data + c * bytes;
    for (uint32_t i = 0; i < frames; ++i, p += frameBytes) {
      int32_t v = readPcmSample(p, bytes);
      // Values -1, 0 and 1 count as silence. The first louder sample settles the channel, so only
      // quiet channels are read to the end.
      if (v > 1 || v < -1) {
        bits |= channelBits[c];
        break;
      }
    }
  }
  return bits;
}

ChannelActivity::ChannelActivity(DriverSettings& settings, StreamLists& streams,
                                 EventSink& events, const SystemClock& clock, Options options)
    : settings_(settings), streams_(streams), events_(events), clock_(clock), options_(options) {}

ChannelActivity::~ChannelActivity() { stopWorker(); }

void ChannelActivity::requestRecompute() noexcept {
  // The release pairs with the acquire load in run, so a detectedMask stored before the request is
  // visible to the recompute that answers it.
  pending_.fetch_add(1, std::memory_order_release);
}

void ChannelActivity::requestRecomputeNow() {
  // The count goes up before wakeNow_ is set, so the woken worker finds the request.
  requestRecompute();
  std::lock_guard lock(mutex_);
  wakeNow_ = true;
  wake_.notify_one();
}

void ChannelActivity::streamRunning(bool running) {
  std::lock_guard lock(mutex_);
  if (running) {
    ++running_;
  } else if (running_ > 0) {
    --running_;
  }
  // The epoch moves on every call, even a stop that finds running_ at 0, so the worker wakes and
  // works out again how it should sleep.
  ++runningEpoch_;
  wake_.notify_one();
}

void ChannelActivity::fireTimer() {
  std::lock_guard lock(mutex_);
  timerFired_ = true;
  wake_.notify_one();
}

void ChannelActivity::startWorker() {
  if (worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // stopWorker leaves this flag true; without the reset a restarted worker would return after
    // its first wait.
    stop_ = false;
    timerFired_ = false;
  }
  worker_ = std::thread([this] { run(); });
}

void ChannelActivity::stopWorker() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_one();
  }
  // Joined with mutex_ released, because the worker needs that lock to leave its wait and see
  // stop_.
  worker_.join();
}

void ChannelActivity::run() {
  using Clock = std::chrono::steady_clock;
  bool timerArmed = false;
  Clock::time_point nextTick;
  for (;;) {
    bool tick = false;
    {
      std::unique_lock lock(mutex_);
      const bool polling = running_ > 0 || options_.pollWhileIdle;
      // A nonzero mask keeps the timer going after the last stream stops, so its bits can still
      // age out.
      const bool aging =
          running_ > 0 || settings_.activeChannelMask.load(std::memory_order_acquire) != 0;
      if (!options_.internalTimer || !aging) {
        timerArmed = false;
      } else if (!timerArmed) {
        timerArmed = true;
        nextTick = Clock::now() + options_.period;
      }
      // Requests from audio threads are looked for only while polling; asleep, the worker
      // answers them at its next wake-up.
      const uint64_t epoch = runningEpoch_;
      const auto woken = [&] {
        return stop_ || timerFired_ || wakeNow_ || runningEpoch_ != epoch ||
               (polling && pending_.load(std::memory_order_acquire) > 0);
      };
      if (polling || timerArmed) {
        // The maximum is just a starting value, since at least one of the two lines below lowers
        // it. With the default options the 100 ms poll usually comes before the 3 s tick.
        auto until = Clock::time_point::max();
        if (polling) until = Clock::now() + options_.poll;
        if (timerArmed && nextTick < until) until = nextTick;
        wake_.wait_until(lock, until, woken);
      } else {
        wake_.wait(lock, woken);
      }
      // A stop wins over outstanding requests, which stay counted in pending_ for a restarted
      // worker.
      if (stop_) return;
      wakeNow_ = false;
      passes_.fetch_add(1, std::memory_order_relaxed);
      if (timerArmed && Clock::now() >= nextTick) {
        timerFired_ = true;
        // Advancing from the planned time instead of the current one keeps late wake-ups from
        // stretching the average period.
        nextTick += options_.period;
      }
      tick = timerFired_;
      timerFired_ = false;
    }
    // One pass per outstanding request.
    while (pending_.load(std::memory_order_acquire) > 0) {
      recompute();
      // The count drops after the work, so a reading of 0 means the counted requests were
      // answered, and one that arrives during recompute gets a pass of its own.
      pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (tick) timerTick();
  }
}

// The caller must hold the active list's mutex. An empty list gives 0.
uint32_t ChannelActivity::combineLocked() const {
  uint32_t mask = 0;
  for (const StreamEntry* entry : streams_.active.entriesLocked()) {
    mask |= entry->detectedMask.load(std::memory_order_relaxed);
  }
  return mask;
}

void ChannelActivity::announceIfChanged(uint32_t mask) {
  if (mask == settings_.activeChannelMask.load(std::memory_order_relaxed)) return;
  // Stored before the event is raised, so a receiver that reads the settings finds the new mask.
  settings_.activeChannelMask.store(mask, std::memory_order_release);
  const struct {
    uint32_t activeChannelMask;
    int32_t dolbyState;
  } payload{mask, settings_.dolbyState.load(std::memory_order_acquire)};
  events_.raiseEvent(ChannelMaskChanged, &payload, sizeof payload, nullptr);
}

void ChannelActivity::recompute() {
  uint32_t mask;
  {
    std::lock_guard lock(streams_.active.mutex());
    mask = combineLocked();
  }
  announceIfChanged(mask);
}

void ChannelActivity::timerTick() {
  std::lock_guard lock(streams_.active.mutex());
  if (streams_.active.entriesLocked().empty() ||
      settings_.activeChannelMask.load(std::memory_order_relaxed) == 0) {
    return;
  }
  const uint64_t now = clock_.systemTime();
  bool cleared = false;
  for (StreamEntry* entry : streams_.active.entriesLocked()) {
    if (entry->detectedMask.load(std::memory_order_relaxed) == 0) continue;
    const uint64_t last = entry->lastWriteTime.load(std::memory_order_relaxed);
    // The first test protects the unsigned subtraction: a write stamped after now was read would
    // otherwise wrap to a huge idle time and clear a live stream.
    if (now > last && now - last > kActivityIdleLimit) {
      entry->detectedMask.store(0, std::memory_order_relaxed);
      cleared = true;
    }
  }
  // Events take the control-handle lock; the order stays stream list, then control handles.
  if (cleared) announceIfChanged(combineLocked());
}

}  // namespace quillon
