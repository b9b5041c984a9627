/*
 * Runs a host's PCM buffers through the headset's StreamContext and keeps that context in the
 * device's list of active streams for as long as the path lives. A format has to be set before
 * process() yields anything; until then it returns 0. Running state is tracked apart from
 * processing and only notifies the activity worker and the callback.
 */
#include "driver/linux/render_path.h"

#include <algorithm>
#include <cstring>

#include "driver/dsp/channel_activity.h"

namespace quillon {

// At least one frame per piece, since a limit of 0 would keep the loop in process() from
// advancing. Both scratch buffers take their size from maxFrames_, so it must stay declared before
// them.
RenderPath::RenderPath(HeadsetDevice& device, ChannelActivity* activity, const SystemClock& clock,
                       uint32_t maxFrames)
    : device_(device),
      activity_(activity),
      context_(StreamHost{&device.core.settings, &device.core.volume.gains, &clock, activity,
                          &device.clipping.counter()},
               PathGains::fromModel(device.core.row().gainMode, device.core.row().baseGain)),
      maxFrames_(std::max(maxFrames, 1u)),
      dropped_(static_cast<size_t>(maxFrames_) * StreamContext::kMaxChannels * 4),
      mixed_(dropped_.size()) {
  device_.core.streams.active.add(&context_);
}

RenderPath::~RenderPath() {
  // Reports the stop if the host has not, so each start told to the worker gets its stop.
  setRunning(false);
  device_.core.streams.active.remove(&context_);
}

void RenderPath::setRunning(bool running) {
  // The exchange lets only the call that changes the state go on to notify.
  if (running_.exchange(running, std::memory_order_acq_rel) == running) return;
  if (activity_) activity_->streamRunning(running);
  if (onRunningChanged_) onRunningChanged_();
}

void RenderPath::setFormat(uint32_t rate, uint32_t channels, uint32_t mask, uint32_t bits) {
  const WaveFormat format =
      makePcmFormat(rate, static_cast<uint16_t>(channels), static_cast<uint16_t>(bits), mask);
  // Two output channels at the client's width: 4 bytes a frame at 16 bits, 6 at 24.
  context_.setFormat(format, 2 * bits / 8);
}

uint32_t RenderPath::process(const uint8_t* in, uint32_t inBytes, uint8_t* out,
                             uint32_t outCapacity) noexcept {
  const uint32_t clientFrame = context_.clientFrameBytes();
  const uint32_t deviceFrame = context_.deviceFrameBytes();
  if (!context_.hasFormat() || clientFrame == 0) return 0;
  const uint32_t frames = inBytes / clientFrame;
  const uint32_t fit = deviceFrame ? std::min(frames, outCapacity / deviceFrame) : frames;
  context_.beginWrite();
  SpeakerTest& test = device_.speakerTest;
  const bool testing = test.active() && size_t(clientFrame) * maxFrames_ <= mixed_.size();
  const StreamContext::ChannelMap& map = context_.channelMap();
  const uint32_t bits = context_.format().wBitsPerSample;
  const uint32_t rate = context_.format().nSamplesPerSec;
  uint32_t written = 0;
  for (uint32_t done = 0; done < frames;) {
    // A piece never straddles the end of the output: with 1000 frames and room for 600, the first
    // takes 600 and the next 400 go to dropped_. Only pieces that use scratch memory are capped.
    uint32_t n = done < fit ? fit - done : frames - done;
    if (testing || done >= fit) n = std::min(n, maxFrames_);
    const uint8_t* piece = in + size_t(done) * clientFrame;
    if (testing) {
      std::memcpy(mixed_.data(), piece, size_t(n) * clientFrame);
      test.mix(mixed_.data(), n, clientFrame, map.channels, bits, map.bits.data(), rate);
      piece = mixed_.data();
    }
    const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(piece),
                                           size_t(n) * clientFrame);
    if (done < fit) {
      written += static_cast<uint32_t>(context_.process(
          input, {reinterpret_cast<std::byte*>(out) + written, size_t(outCapacity) - written}));
    } else {
      context_.process(input, dropped_);
    }
    done += n;
  }
  return written;
}

}  // namespace quillon
