#include "driver/dsp/stream_context.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "driver/dsp/channel_activity.h"
#include "driver/dsp/downmix.h"

namespace quillon {
namespace {

constexpr uint32_t kLfeBit = 0x8;

int32_t readSample(const uint8_t* p, uint32_t bytes) noexcept {
  if (bytes == 2) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
  }
  return static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                              (uint32_t(p[2]) << 24)) >> 8;
}

// x * scale truncated toward zero and clamped to the sample range.
int32_t toInteger(float x, float scale, float lo, float hi) noexcept {
  float v = x * scale;
  if (!(v >= lo)) v = lo;  // NaN too
  if (v > hi) v = hi;
  return static_cast<int32_t>(v);
}

}  // namespace

PathGains PathGains::fromModel(uint32_t gainMode, float baseGain) {
  PathGains g{baseGain, baseGain};
  if (gainMode == 1) g.virtualizerGain *= 2.0f;
  if (gainMode == 2) g.downmixGain *= 0.5f;
  return g;
}

StreamContext::StreamContext(const StreamHost& h, PathGains pathGains, uint32_t ditherSeed)
    : host(h),
      streamDolbyState(h.settings->dolbyState.load(std::memory_order_acquire)),
      gains(pathGains),
      noise(ditherSeed) {
  // Without memory for it the stream plays without an equalizer.
  try {
    equalizer = std::make_unique<EqualizerBank>();
  } catch (const std::bad_alloc&) {
  }
}

void StreamContext::setFormat(const WaveFormat& newFormat, uint32_t newDeviceFrameBytes) {
  const uint32_t compared =
      std::min<uint32_t>(kWaveFormatExSize + newFormat.cbSize, sizeof(WaveFormat));
  if (hasFormat && newFormat.cbSize == format.cbSize &&
      std::memcmp(&newFormat, &format, compared) == 0) {
    return;
  }
  hasFormat = true;
  format = newFormat;
  deviceFrameBytes = newDeviceFrameBytes;
  clientFrameBytes = format.nBlockAlign;
  const bool extensible = format.wFormatTag == kWaveFormatExtensible && format.cbSize >= 22;
  channelMask = extensible ? format.dwChannelMask : 0x3;
  if (!extensible) std::memset(reinterpret_cast<uint8_t*>(&format) + kWaveFormatExSize, 0,
                               sizeof(WaveFormat) - kWaveFormatExSize);
  if (!extensible) format.dwChannelMask = 0x3;
  const uint32_t rate = format.nSamplesPerSec;
  fadeLength = rate / 2;
  fadeStep = fadeLength ? static_cast<float>(0.5 / fadeLength) : 0.0f;

  if (equalizer) {
    eqDirty.exchange(0, std::memory_order_acquire);
    equalizer->setSampleRate(static_cast<int32_t>(rate));
    for (int b = 0; b < EqualizerBank::kBandCount; ++b) {
      equalizer->setBandLevel(b, host.settings->eqBands[b].load(std::memory_order_relaxed));
    }
  }

  const uint32_t nChannels = format.nChannels;
  channelBits.fill(0);
  lfeIndex = -1;
  uint32_t n = 0;
  for (uint32_t bit = 0; bit < 32 && n < std::min(nChannels, kMaxChannels); ++bit) {
    const uint32_t position = 1u << bit;
    if (!(channelMask & position)) continue;
    if (position == kLfeBit) lfeIndex = static_cast<int32_t>(n);
    channelBits[n++] = position;
  }

  rateSupported = Virtualizer::rateSupported(rate);
  virtualizerChannels = nChannels - ((channelMask & kLfeBit) && nChannels > 0 ? 1 : 0);
  virtualizer.setup(rate, virtualizerChannels);

  decoderSetup(*this);

  const uint32_t bits = format.wBitsPerSample;
  for (size_t i = 0; i < dither.size(); ++i) {
    float d = 0.0f;
    if (bits == 16) d = static_cast<float>(noise.next(3)) / 32768.0f;
    if (bits == 24) d = static_cast<float>(noise.next(5)) / 8388608.0f;
    dither[i] = (i % 2) ? -d : d;
  }

  // The frame converts 16- and 24-bit frames of one to eight channels whose device side is a
  // stereo frame no larger than the client's; anything else passes through untouched.
  const uint32_t bytes = bits / 8;
  const bool convertible = (bits == 16 || bits == 24) && nChannels >= 1 &&
                           nChannels <= kMaxChannels && clientFrameBytes >= nChannels * bytes &&
                           deviceFrameBytes >= 2 * bytes && deviceFrameBytes <= clientFrameBytes;
  channels = convertible ? nChannels : 0;
}

void StreamContext::checkDolbySwitch() noexcept {
  const int32_t state = host.settings->dolbyState.load(std::memory_order_acquire);
  if (state == streamDolbyState) return;
  // Only a change between off and on fades; a different non-zero value keeps the path.
  const bool fade = (state != 0) != (streamDolbyState != 0);
  streamDolbyState = state;
  if (fade) {
    fadeOutGain = 1.0f;
    fadeInGain = 0.0f;
    fadeRemaining = fadeLength;
  }
}

NTSTATUS StreamContext::processWrite(uint8_t* headers, uint32_t length, uint32_t headerCount,
                                     DataMapper& mapper) noexcept {
  lastWriteTime.store(host.clock->systemTime(), std::memory_order_relaxed);
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < headerCount && length - offset >= sizeof(StreamHeader); ++i) {
    auto* header = reinterpret_cast<StreamHeader*>(headers + offset);
    if (header->DataUsed != 0) {
      checkDolbySwitch();
      uint8_t* data = nullptr;
      status = mapper.map(*header, &data);
      if (NT_SUCCESS(status)) {
        header->DataUsed = processBuffer(data, header->DataUsed);
        mapper.unmap(*header);
      }
    }
    // A header shorter than the record would be walked again; the walk ends there.
    if (header->Size < sizeof(StreamHeader) || header->Size > length - offset) break;
    offset += header->Size;
  }
  return status;
}

void StreamContext::detectBuffer(const uint8_t* data, uint32_t frames) noexcept {
  const uint32_t bits = format.wBitsPerSample;
  const uint32_t bytes = std::max(bits / 8, 1u);
  const uint32_t n = std::min({uint32_t(format.nChannels), kMaxChannels, clientFrameBytes / bytes});
  const uint32_t mask = detectChannels(data, frames, clientFrameBytes, n, bits, channelBits.data());
  if (mask != detectedMask.load(std::memory_order_relaxed)) {
    detectedMask.store(mask, std::memory_order_relaxed);
    if (host.activity) host.activity->requestRecompute();
  }
}

void StreamContext::toFloat(const uint8_t* in, uint32_t frames) noexcept {
  const uint32_t count = frames * channels;
  noise.fillDecimal(ditherIndex_.data(), count);
  float* out = bufferA.data();
  const uint8_t* idx = ditherIndex_.data();
  if (format.wBitsPerSample == 16) {
    constexpr float kScale = 1.0f / 32768.0f;
    if (clientFrameBytes == channels * 2) {
      for (uint32_t i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, in + 2 * i, 2);
        out[i] = static_cast<float>(s) * kScale + dither[idx[i]];
      }
      return;
    }
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t i = f * channels + c;
        out[i] = static_cast<float>(readSample(in + f * clientFrameBytes + 2 * c, 2)) * kScale +
                 dither[idx[i]];
      }
    }
  } else {
    constexpr float kScale = 1.0f / 8388608.0f;
    if (clientFrameBytes == channels * 3 && count > 0) {
      // Four-byte loads (the top byte belongs to the next sample), except for the last
      // sample, which may end the buffer.
      for (uint32_t i = 0; i + 1 < count; ++i) {
        uint32_t word;
        std::memcpy(&word, in + 3 * i, 4);
        out[i] = static_cast<float>(static_cast<int32_t>(word << 8) >> 8) * kScale +
                 dither[idx[i]];
      }
      out[count - 1] =
          static_cast<float>(readSample(in + 3 * (count - 1), 3)) * kScale + dither[idx[count - 1]];
      return;
    }
    for (uint32_t f = 0; f < frames; ++f) {
      const uint8_t* frame = in + f * clientFrameBytes;
      for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t i = f * channels + c;
        out[i] = static_cast<float>(readSample(frame + 3 * c, 3)) * kScale + dither[idx[i]];
      }
    }
  }
}

void StreamContext::toDevice(const float* out, uint8_t* dst, uint32_t frames) noexcept {
  if (format.wBitsPerSample == 16) {
    for (uint32_t f = 0; f < frames; ++f, dst += deviceFrameBytes) {
      const int16_t s[2] = {
          static_cast<int16_t>(toInteger(out[2 * f], 32768.0f, -32768.0f, 32767.0f)),
          static_cast<int16_t>(toInteger(out[2 * f + 1], 32768.0f, -32768.0f, 32767.0f))};
      std::memcpy(dst, s, 4);
    }
    return;
  }
  for (uint32_t f = 0; f < frames; ++f, dst += deviceFrameBytes) {
    for (uint32_t c = 0; c < 2; ++c) {
      const int32_t v = toInteger(out[2 * f + c], 8388608.0f, -8388608.0f, 8388607.0f);
      dst[3 * c] = static_cast<uint8_t>(v);
      dst[3 * c + 1] = static_cast<uint8_t>(v >> 8);
      dst[3 * c + 2] = static_cast<uint8_t>(v >> 16);
    }
  }
}

void StreamContext::crossfade(float* newPath, const float* oldPath, uint32_t frames) noexcept {
  const uint32_t k = std::min(fadeRemaining, frames);
  for (uint32_t i = 0; i < 2 * k; ++i) {
    newPath[i] = newPath[i] * fadeInGain + oldPath[i] * fadeOutGain;
    fadeInGain += fadeStep;
    fadeOutGain -= fadeStep;
  }
  fadeRemaining -= k;
}

void StreamContext::runEqualizer(float* out, uint32_t frames) noexcept {
  if (!equalizer || host.settings->eqEnabled.load(std::memory_order_acquire) == 0) return;
  if (eqDirty.exchange(0, std::memory_order_acquire) != 0) {
    equalizer->setSampleRate(static_cast<int32_t>(format.nSamplesPerSec));
    for (int b = 0; b < EqualizerBank::kBandCount; ++b) {
      equalizer->setBandLevel(b, host.settings->eqBands[b].load(std::memory_order_relaxed));
    }
  }
  equalizer->processStereo(out, frames);
}

uint32_t StreamContext::processBuffer(uint8_t* data, uint32_t dataUsed) noexcept {
  if (!hasFormat || clientFrameBytes == 0) return dataUsed;
  const uint32_t frames = dataUsed / clientFrameBytes;
  detectBuffer(data, frames);
  if (channels == 0) return frames * deviceFrameBytes;

  const DriverSettings& settings = *host.settings;
  const uint32_t mask =
      static_cast<uint32_t>(std::popcount(channelMask)) <= channels ? channelMask : 0;
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t n = std::min(kBlockFrames, frames - done);
    const float volumeLeft = host.volume->left.load(std::memory_order_relaxed);
    const float volumeRight = host.volume->right.load(std::memory_order_relaxed);
    const bool surround = streamDolbyState != 0 && rateSupported;
    const bool fading = fadeRemaining > 0;
    // The downmix is needed unless the virtualizer alone is heard in this block.
    const bool needDownmix = !surround || fading;

    toFloat(data + done * clientFrameBytes, n);
    if (needDownmix) std::copy_n(bufferA.data(), n * channels, bufferB.data());

    if (!rateSupported) {
      std::fill_n(bufferA.data(), 2 * n, 0.0f);
    } else {
      const float left = gains.virtualizerGain * volumeLeft;
      const float right = gains.virtualizerGain * volumeRight;
      // A pending settings change may make an unready decoder ready, so it is looked at too.
      const bool decoded = settings.pl2State.load(std::memory_order_acquire) != 0 &&
                           (decoderReady || pl2Dirty.load(std::memory_order_relaxed) != 0) &&
                           renderDecoded(*this, bufferA.data(), n, channels,
                                         detectedMask.load(std::memory_order_relaxed), left,
                                         right) >= 0;
      if (!decoded) {
        virtualizer.render(bufferA.data(), bufferA.data(), n, channels, virtualizerChannels,
                           mask, left, right);
      }
    }
    if (needDownmix) {
      downmixToStereo(bufferB.data(), n, channels, mask, gains.downmixGain * volumeLeft,
                      gains.downmixGain * volumeRight);
    }

    float* out = surround ? bufferA.data() : bufferB.data();
    const float* old = !rateSupported ? bufferB.data() : surround ? bufferB.data() : bufferA.data();
    if (fading) crossfade(out, old, n);
    runEqualizer(out, n);
    toDevice(out, data + done * deviceFrameBytes, n);
    done += n;
  }
  return done * deviceFrameBytes;
}

}  // namespace quillon
