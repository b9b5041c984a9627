// One render stream of a headset: the driver's processing frame (a StreamContext in the
// headset's active stream list) fed straight from the host's buffers, which it never writes
// into. While the headset's speaker test plays, the frames go through scratch memory with
// the test's bursts added.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/dsp/stream_context.h"
#include "driver/linux/headset_device.h"

namespace quillon {

class RenderPath {
 public:
  // activity may be null. maxFrames bounds the pieces in which frames without room in the
  // output, or with the speaker test added, are processed (their memory is taken here).
  RenderPath(HeadsetDevice& device, ChannelActivity* activity, const SystemClock& clock,
             uint32_t maxFrames = 8192);
  ~RenderPath();
  RenderPath(const RenderPath&) = delete;
  RenderPath& operator=(const RenderPath&) = delete;

  // The client format: interleaved 16- or 24-bit PCM. Never while process() runs.
  void setFormat(uint32_t rate, uint32_t channels, uint32_t mask, uint32_t bits);
  bool hasFormat() const { return context_.hasFormat(); }
  uint32_t clientFrameBytes() const { return context_.clientFrameBytes(); }
  uint32_t deviceFrameBytes() const { return context_.deviceFrameBytes(); }

  // Processes the whole frames of in (inBytes) and writes the stereo device frames to out,
  // as many whole frames as outCapacity bytes hold (the others are processed and dropped, so
  // the stream's state follows its input). Returns the bytes written. Audio thread: allocates
  // nothing, takes no lock, makes no system call.
  uint32_t process(const uint8_t* in, uint32_t inBytes, uint8_t* out,
                   uint32_t outCapacity) noexcept;

  StreamContext& context() { return context_; }

  // The host started (true) or stopped (false) calling process(): the activity worker looks
  // for work only while a path runs, and onChange (if set) hears of it. Any thread but the
  // audio thread; a repeated state is ignored.
  void setRunning(bool running);
  bool running() const { return running_.load(std::memory_order_acquire); }
  // Set once, before the path runs.
  void onRunningChanged(std::function<void()> onChange) { onRunningChanged_ = std::move(onChange); }

 private:
  HeadsetDevice& device_;
  ChannelActivity* activity_;
  StreamContext context_;
  uint32_t maxFrames_;
  std::vector<std::byte> dropped_;  // where frames without room in the output go
  std::vector<uint8_t> mixed_;      // client frames with the speaker test added
  std::atomic<bool> running_{false};
  std::function<void()> onRunningChanged_;
};

}  // namespace quillon
