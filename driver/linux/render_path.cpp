#include "driver/linux/render_path.h"

#include <algorithm>

namespace quillon {

RenderPath::RenderPath(HeadsetDevice& device, ChannelActivity* activity, const SystemClock& clock,
                       uint32_t maxFrames)
    : device_(device),
      context_(StreamHost{&device.core.settings, &device.core.volume.gains, &clock, activity,
                          &device.clipping.counter()},
               PathGains::fromModel(device.core.row().gainMode, device.core.row().baseGain)),
      maxFrames_(std::max(maxFrames, 1u)),
      dropped_(static_cast<size_t>(maxFrames_) * StreamContext::kMaxChannels * 4) {
  device_.core.streams.active.add(&context_);
}

RenderPath::~RenderPath() { device_.core.streams.active.remove(&context_); }

void RenderPath::setFormat(uint32_t rate, uint32_t channels, uint32_t mask, uint32_t bits) {
  const WaveFormat format =
      makePcmFormat(rate, static_cast<uint16_t>(channels), static_cast<uint16_t>(bits), mask);
  context_.setFormat(format, 2 * bits / 8);
}

uint32_t RenderPath::process(const uint8_t* in, uint32_t inBytes, uint8_t* out,
                             uint32_t outCapacity) noexcept {
  const uint32_t clientFrame = context_.clientFrameBytes();
  const uint32_t deviceFrame = context_.deviceFrameBytes();
  if (!context_.hasFormat() || clientFrame == 0) return 0;
  const uint32_t frames = inBytes / clientFrame;
  const uint32_t fit = deviceFrame ? std::min(frames, outCapacity / deviceFrame) : frames;
  const auto* input = reinterpret_cast<const std::byte*>(in);
  context_.beginWrite();
  const uint32_t written = context_.process({input, size_t(fit) * clientFrame},
                                            {reinterpret_cast<std::byte*>(out), outCapacity});
  for (uint32_t done = fit; done < frames;) {
    const uint32_t n = std::min(frames - done, maxFrames_);
    context_.process({input + size_t(done) * clientFrame, size_t(n) * clientFrame}, dropped_);
    done += n;
  }
  return written;
}

}  // namespace quillon
