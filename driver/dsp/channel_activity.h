// Which speaker positions carry sound: per-stream detection on the writers' threads and a
// per-device worker that combines the streams, ages quiet ones out and announces changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "driver/core/driver_settings.h"
#include "driver/core/seams.h"
#include "driver/core/stream_lists.h"

namespace quillon {

// Position bits of the channels in `frames` interleaved frames (frameBytes apart) that hold
// a sample whose magnitude exceeds 1 (in 16- or 24-bit units). channelBits[i] is channel i's
// position bit; at most eight channels are looked at. Other sample widths give 0.
uint32_t detectChannels(const uint8_t* data, uint32_t frames, uint32_t frameBytes,
                        uint32_t channels, uint32_t bitsPerSample,
                        const uint32_t* channelBits) noexcept;

// Streams that wrote nothing for longer than this (100-ns units) lose their bits.
constexpr uint64_t kActivityIdleLimit = 30'000'000;

class ChannelActivity {
 public:
  // The worker sleeps without a deadline while no stream runs and no position is active:
  // with nothing playing it never wakes. While a stream runs it looks every `poll` for the
  // requests audio threads made (they never wake it), and the periodic timer runs while a
  // stream runs or the mask still has bits to age out.
  struct Options {
    // Without an internal timer the host (or a test) calls fireTimer() for every period.
    bool internalTimer = true;
    std::chrono::milliseconds period{3000};
    std::chrono::milliseconds poll{100};
    // Looks every `poll` even when no stream is said to run: for hosts whose writers are
    // not started and stopped through streamRunning().
    bool pollWhileIdle = false;
  };

  // All references must outlive the object; clock stamps the streams' lastWriteTime.
  ChannelActivity(DriverSettings& settings, StreamLists& streams, EventSink& events,
                  const SystemClock& clock, Options options);
  ChannelActivity(DriverSettings& settings, StreamLists& streams, EventSink& events,
                  const SystemClock& clock)
      : ChannelActivity(settings, streams, events, clock, Options{}) {}
  ~ChannelActivity();
  ChannelActivity(const ChannelActivity&) = delete;
  ChannelActivity& operator=(const ChannelActivity&) = delete;

  // Asks the worker to combine the streams again. Any thread, audio threads included: one
  // atomic increment, no lock, no system call; the worker notices within Options::poll.
  void requestRecompute() noexcept;
  // Same, and wakes the worker at once (control threads only: it takes a lock).
  void requestRecomputeNow();
  // A stream started (true) or stopped (false) delivering buffers; counted, so every start
  // needs its stop. Control threads only (takes a lock): wakes the worker so that it looks
  // for requests while streams run, and sleeps again once none runs and the mask is 0.
  void streamRunning(bool running);

  void startWorker();
  void stopWorker();
  // The periodic timer's signal.
  void fireTimer();

  // The worker's two jobs, public so a host without a worker (and tests) can run them.
  // recompute: OR the active streams' masks and announce a change.
  void recompute();
  // timerTick: age streams idle for more than kActivityIdleLimit, then recompute and announce
  // while still holding the stream list lock.
  void timerTick();

  uint32_t pendingRecompute() const { return pending_.load(std::memory_order_acquire); }
  // How often the worker has woken since it was made (for tests and measurements).
  uint64_t workerPasses() const { return passes_.load(std::memory_order_relaxed); }

 private:
  void run();
  uint32_t combineLocked() const;
  void announceIfChanged(uint32_t mask);

  DriverSettings& settings_;
  StreamLists& streams_;
  EventSink& events_;
  const SystemClock& clock_;
  const Options options_;

  std::atomic<uint32_t> pending_{0};
  std::atomic<uint64_t> passes_{0};
  std::mutex mutex_;  // guards the wake reasons below
  std::condition_variable wake_;
  bool stop_ = false;
  bool timerFired_ = false;
  bool wakeNow_ = false;
  uint32_t running_ = 0;       // streams started and not stopped
  uint64_t runningEpoch_ = 0;  // changes with every start and stop
  std::thread worker_;
};

}  // namespace quillon
