#include "driver/linux/render_path.h"

#include <algorithm>
#include <cstring>

namespace quillon {

RenderPath::RenderPath(HeadsetDevice& device, ChannelActivity* activity, const SystemClock& clock,
                       uint32_t maxFrames)
    : device_(device),
      context_(StreamHost{&device.core.settings, &device.core.volume.gains, &clock, activity},
               PathGains::fromModel(device.core.row().gainMode, device.core.row().baseGain)),
      scratch_(static_cast<size_t>(maxFrames) * StreamContext::kMaxChannels * 4),
      maxFrames_(maxFrames) {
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
  const uint32_t clientFrame = context_.clientFrameBytes;
  if (!context_.hasFormat || clientFrame == 0) return 0;
  uint32_t frames = inBytes / clientFrame;
  uint32_t written = 0;
  while (frames > 0) {
    const uint32_t n = std::min(frames, maxFrames_);
    std::memcpy(scratch_.data(), in, static_cast<size_t>(n) * clientFrame);
    StreamHeader header;
    header.DataUsed = n * clientFrame;
    header.FrameExtent = header.DataUsed;
    header.Data = scratch_.data();
    context_.processWrite(reinterpret_cast<uint8_t*>(&header), sizeof header, 1, mapper_);
    const uint32_t bytes = std::min(header.DataUsed, outCapacity - written);
    std::memcpy(out + written, scratch_.data(), bytes);
    written += bytes;
    in += static_cast<size_t>(n) * clientFrame;
    frames -= n;
  }
  return written;
}

}  // namespace quillon
