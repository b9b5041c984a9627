// The engine's thread: arrivals, removals and notifications run on it one job at a time.
#include <mutex>
#include <thread>

#include "platform/winsim/user/audio_engine.h"

namespace winsim {

// Only queues the job and returns; jobs run one at a time in the order they were posted.
void AudioEngine::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void AudioEngine::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    // A stop ends the loop only once the queue is empty, so jobs already posted still run.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    {
      std::lock_guard delivery(deliveryMutex_);
      job();
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void AudioEngine::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void AudioEngine::waitForDelivery() {
  // A job calling this already holds deliveryMutex_, and locking it twice on one thread would
  // deadlock.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  std::lock_guard delivery(deliveryMutex_);
}
}  // namespace winsim
